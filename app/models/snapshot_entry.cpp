/*
 * Writes a SnapshotEntry on one line, its path in quotes, followed by its generation time and
 * process count.
 */
#include "app/models/snapshot_entry.h"

#include <ostream>

namespace kestrune::app {

void PrintTo(const SnapshotEntry& entry, std::ostream* out) {
  *out << "SnapshotEntry{path=\"" << entry.path.toStdString()
       << "\", generatedAtUnixMs=" << entry.generatedAtUnixMs
       << ", processCount=" << entry.processCount << '}';
}

}  // namespace kestrune::app
