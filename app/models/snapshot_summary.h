#pragma once

#include <QByteArrayView>
#include <cstdint>

namespace kestrune::app {

// What the list of saved snapshots shows of one snapshot document.
struct SnapshotSummary {
  // The snapshot's generated-at time (meaningless when `hasError`).
  std::int64_t generatedAtUnixMs = 0;
  // Number of process records (0 when `hasError`).
  std::int64_t processCount = 0;
  // Whether the snapshot carries an error text: it reads as an empty snapshot of the reading time.
  bool hasError = false;
};

// Reads the summary of a snapshot document by the document's reading rules without building its
// records: the envelope's and the snapshot's own members are read and type-checked, the records are
// counted, their brackets paired and their strings closed (their members are checked when it is
// imported). Throws FormatError and TypeError as SnapshotDocument::fromText does.
SnapshotSummary readSnapshotSummary(QByteArrayView text);

}  // namespace kestrune::app
