#pragma once

// A large saved snapshot shaped like a busy machine's process list, written as a real snapshot
// file; the frame meter comes with it.

#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/models/process_snapshot.h"
#include "app/models/snapshot_document.h"
#include "app/tests/frame_meter.h"

namespace kestrune::app::testing {

// A snapshot of `count` processes: pid 1 with a few hundred services below it, and app subtrees
// down to depth 8 below those, every tenth name a helper's.
inline ProcessSnapshotPtr largeSnapshot(int count) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 1'700'000'000'000;
  snapshot->platform = QStringLiteral("macos");
  snapshot->processes.reserve(static_cast<std::size_t>(count));
  std::vector<int> depth;
  depth.reserve(static_cast<std::size_t>(count));
  std::uint64_t state = 88172645463325252ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < count; ++i) {
    auto record = std::make_shared<ProcessRecord>();
    record->pid = i + 1;
    int parent = -1;
    if (i > 0 && i < 400) {
      parent = 0;
    } else if (i >= 400) {
      parent = 1 + static_cast<int>(next() % static_cast<std::uint64_t>(i - 1));
      while (depth[static_cast<std::size_t>(parent)] >= 8) parent = 0;
    }
    record->ppid = parent < 0 ? 0 : parent + 1;
    depth.push_back(parent < 0 ? 0 : depth[static_cast<std::size_t>(parent)] + 1);
    record->uid = i < 400 ? 0 : 501;
    record->user = record->uid == 0 ? QStringLiteral("root") : QStringLiteral("developer");
    record->status = next() % 20 == 0 ? ProcessStatus::running : ProcessStatus::sleeping;
    record->rssBytes = static_cast<std::int64_t>(next() % 800'000'000);
    record->cpuUsage = next() % 4 == 0 ? static_cast<double>(next() % 3000) / 100.0 : 0.0;
    record->startTimeUnixMs = 1'699'000'000'000 + record->pid * 10;
    record->name = i % 10 == 0 ? QStringLiteral("Worker Helper (Renderer) %1").arg(i % 97)
                               : QStringLiteral("worker-%1").arg(i % 211);
    record->executablePath = QStringLiteral("/usr/local/bin/worker-%1").arg(i % 211);
    record->commandLine =
        record->executablePath + QStringLiteral(" --id=%1 --lang=en-US").arg(record->pid);
    record->treeCpuUsage = record->cpuUsage;
    record->treeRssBytes = record->rssBytes;
    snapshot->processes.push_back(std::move(record));
  }
  return snapshot;
}

// Writes `snapshot` as a saved snapshot document to `path`; returns whether it was written whole.
inline bool writeSnapshotFile(const QString& path, const ProcessSnapshotPtr& snapshot) {
  SnapshotDocument document;
  document.exportedAtUnixMs = snapshot->generatedAtUnixMs;
  document.snapshot = snapshot;
  const QByteArray text = document.toText();
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

}  // namespace kestrune::app::testing
