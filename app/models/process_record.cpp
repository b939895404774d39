/*
 * Prints a ProcessRecord as one line that names every field, for test failure messages. Text
 * fields are wrapped in double quotes, the status is written by its value name, and an absent icon
 * URI is written as none.
 */
#include "app/models/process_record.h"

#include <iomanip>
#include <ostream>

namespace kestrune::app {

void PrintTo(const ProcessRecord& record, std::ostream* out) {
  // Wraps a string in double quotes after converting it to UTF-8; inner quotes are written as they
  // are.
  auto text = [](const QString& value) { return '"' + value.toStdString() + '"'; };
  std::ostream& os = *out;
  // Seventeen significant digits print each double precisely enough to tell it from any other
  // double; the stream's previous precision is kept to be put back afterwards.
  const auto precision = os.precision(17);
  os << "ProcessRecord{pid=" << record.pid << ", ppid=" << record.ppid << ", uid=" << record.uid
     << ", user=" << text(record.user) << ", status=" << valueName(record.status).toStdString()
     << ", rssBytes=" << record.rssBytes << ", virtualMemoryBytes=" << record.virtualMemoryBytes
     << ", cpuTimeNanos=" << record.cpuTimeNanos << ", threadCount=" << record.threadCount
     << ", openFileCount=" << record.openFileCount << ", nice=" << record.nice
     << ", priority=" << record.priority << ", cpuUsage=" << record.cpuUsage
     << ", gpuUsage=" << record.gpuUsage
     << ", networkInBytesPerSecond=" << record.networkInBytesPerSecond
     << ", networkOutBytesPerSecond=" << record.networkOutBytesPerSecond
     << ", totalNetworkInBytes=" << record.totalNetworkInBytes
     << ", totalNetworkOutBytes=" << record.totalNetworkOutBytes
     << ", treeCpuUsage=" << record.treeCpuUsage << ", treeGpuUsage=" << record.treeGpuUsage
     << ", treeRssBytes=" << record.treeRssBytes
     << ", treeNetworkInBytesPerSecond=" << record.treeNetworkInBytesPerSecond
     << ", treeNetworkOutBytesPerSecond=" << record.treeNetworkOutBytesPerSecond
     << ", descendantCount=" << record.descendantCount
     << ", startTimeUnixMs=" << record.startTimeUnixMs << ", name=" << text(record.name)
     << ", executablePath=" << text(record.executablePath)
     << ", commandLine=" << text(record.commandLine)
     << ", appBundlePath=" << text(record.appBundlePath)
     << ", iconUri=" << (record.iconUri ? text(*record.iconUri) : std::string("none")) << '}';
  // Puts the caller's precision back so later output on the same stream is formatted as before.
  os.precision(precision);
}

}  // namespace kestrune::app
