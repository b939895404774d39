#pragma once

#include <QByteArrayView>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/models/snapshot_document.h"
#include "app/models/snapshot_document_reader.h"

namespace kestrune::app::fuzz {

// What the direct snapshot reader did with one text, judged against the JSON tree reader.
struct ReaderVerdict {
  // Whether the direct reader answered (it may give up on anything and leave the text to the tree).
  bool readDirectly = false;
  // The first way its answer differs from the tree's, or none when they agree.
  std::optional<std::string> difference;
};

// Two readings of a number agree when their bits do (so -0.0 differs from 0.0).
inline bool sameReading(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
bool sameReading(const T& a, const T& b) {
  return a == b;
}

// Names the first field in which two records differ, or none.
inline std::optional<std::string> recordDifference(const ProcessRecord& a, const ProcessRecord& b) {
  const std::pair<const char*, bool> fields[] = {
      {"pid", sameReading(a.pid, b.pid)},
      {"ppid", sameReading(a.ppid, b.ppid)},
      {"uid", sameReading(a.uid, b.uid)},
      {"user", sameReading(a.user, b.user)},
      {"status", sameReading(a.status, b.status)},
      {"rssBytes", sameReading(a.rssBytes, b.rssBytes)},
      {"virtualMemoryBytes", sameReading(a.virtualMemoryBytes, b.virtualMemoryBytes)},
      {"cpuTimeNanos", sameReading(a.cpuTimeNanos, b.cpuTimeNanos)},
      {"threadCount", sameReading(a.threadCount, b.threadCount)},
      {"openFileCount", sameReading(a.openFileCount, b.openFileCount)},
      {"nice", sameReading(a.nice, b.nice)},
      {"priority", sameReading(a.priority, b.priority)},
      {"cpuUsage", sameReading(a.cpuUsage, b.cpuUsage)},
      {"gpuUsage", sameReading(a.gpuUsage, b.gpuUsage)},
      {"networkInBytesPerSecond",
       sameReading(a.networkInBytesPerSecond, b.networkInBytesPerSecond)},
      {"networkOutBytesPerSecond",
       sameReading(a.networkOutBytesPerSecond, b.networkOutBytesPerSecond)},
      {"totalNetworkInBytes", sameReading(a.totalNetworkInBytes, b.totalNetworkInBytes)},
      {"totalNetworkOutBytes", sameReading(a.totalNetworkOutBytes, b.totalNetworkOutBytes)},
      {"treeCpuUsage", sameReading(a.treeCpuUsage, b.treeCpuUsage)},
      {"treeGpuUsage", sameReading(a.treeGpuUsage, b.treeGpuUsage)},
      {"treeRssBytes", sameReading(a.treeRssBytes, b.treeRssBytes)},
      {"treeNetworkInBytesPerSecond",
       sameReading(a.treeNetworkInBytesPerSecond, b.treeNetworkInBytesPerSecond)},
      {"treeNetworkOutBytesPerSecond",
       sameReading(a.treeNetworkOutBytesPerSecond, b.treeNetworkOutBytesPerSecond)},
      {"descendantCount", sameReading(a.descendantCount, b.descendantCount)},
      {"startTimeUnixMs", sameReading(a.startTimeUnixMs, b.startTimeUnixMs)},
      {"name", sameReading(a.name, b.name)},
      {"executablePath", sameReading(a.executablePath, b.executablePath)},
      {"commandLine", sameReading(a.commandLine, b.commandLine)},
      {"appBundlePath", sameReading(a.appBundlePath, b.appBundlePath)},
      {"iconUri", sameReading(a.iconUri, b.iconUri)},
  };
  for (const auto& [field, same] : fields) {
    if (!same) return std::string(field);
  }
  return std::nullopt;
}

// Reads `text` with the direct reader and with the JSON tree: whenever the direct reader answers it
// must give the tree's document, and it must not answer text the tree rejects.
inline ReaderVerdict judgeDirectReader(QByteArrayView text) {
  ReaderVerdict verdict;
  const std::int64_t readingFrom = currentUnixMs();
  const std::optional<SnapshotDocument> direct = readSnapshotDocumentDirectly(text);
  verdict.readDirectly = direct.has_value();
  std::optional<SnapshotDocument> tree;
  try {
    tree = SnapshotDocument::fromJson(nlohmann::ordered_json::parse(text.begin(), text.end()));
  } catch (const std::exception&) {
    if (direct) verdict.difference = "read text the tree rejects";
    return verdict;
  }
  if (!direct) return verdict;
  // Without a stored time both readers take the reading time, which may differ by a millisecond.
  const std::int64_t readingTo = currentUnixMs();
  const auto sameTime = [&](std::int64_t a, std::int64_t b) {
    const auto reading = [&](std::int64_t t) { return t >= readingFrom && t <= readingTo; };
    return a == b || (reading(a) && reading(b));
  };
  const auto differs = [&](const std::string& what) {
    verdict.difference = what;
    return verdict;
  };
  if (direct->schemaVersion != tree->schemaVersion) return differs("schemaVersion");
  if (direct->source != tree->source) return differs("source");
  if (!sameTime(direct->exportedAtUnixMs, tree->exportedAtUnixMs))
    return differs("exportedAtUnixMs");
  const ProcessSnapshot& a = *direct->snapshot;
  const ProcessSnapshot& b = *tree->snapshot;
  if (a.error != b.error) return differs("error");
  if (!sameTime(a.generatedAtUnixMs, b.generatedAtUnixMs)) return differs("generatedAtUnixMs");
  if (a.platform != b.platform) return differs("platform");
  if (a.processes.size() != b.processes.size()) return differs("process count");
  for (std::size_t i = 0; i < a.processes.size(); ++i) {
    if (auto field = recordDifference(*a.processes[i], *b.processes[i])) {
      return differs("process " + std::to_string(i) + ": " + *field);
    }
  }
  return verdict;
}

}  // namespace kestrune::app::fuzz
