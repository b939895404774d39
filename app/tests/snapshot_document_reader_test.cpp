#include "app/models/snapshot_document_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "app/models/snapshot_document.h"
#include "app/utils/errors.h"

namespace kestrune::app {
namespace {

using Json = nlohmann::ordered_json;

void expectSameRecord(const ProcessRecord& a, const ProcessRecord& b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  EXPECT_EQ(a.pid, b.pid);
  EXPECT_EQ(a.ppid, b.ppid);
  EXPECT_EQ(a.uid, b.uid);
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.rssBytes, b.rssBytes);
  EXPECT_EQ(a.virtualMemoryBytes, b.virtualMemoryBytes);
  EXPECT_EQ(a.cpuTimeNanos, b.cpuTimeNanos);
  EXPECT_EQ(a.threadCount, b.threadCount);
  EXPECT_EQ(a.openFileCount, b.openFileCount);
  EXPECT_EQ(a.nice, b.nice);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_TRUE(same(a.cpuUsage, b.cpuUsage));
  EXPECT_TRUE(same(a.gpuUsage, b.gpuUsage));
  EXPECT_TRUE(same(a.networkInBytesPerSecond, b.networkInBytesPerSecond));
  EXPECT_TRUE(same(a.networkOutBytesPerSecond, b.networkOutBytesPerSecond));
  EXPECT_EQ(a.totalNetworkInBytes, b.totalNetworkInBytes);
  EXPECT_EQ(a.totalNetworkOutBytes, b.totalNetworkOutBytes);
  EXPECT_TRUE(same(a.treeCpuUsage, b.treeCpuUsage));
  EXPECT_TRUE(same(a.treeGpuUsage, b.treeGpuUsage));
  EXPECT_EQ(a.treeRssBytes, b.treeRssBytes);
  EXPECT_TRUE(same(a.treeNetworkInBytesPerSecond, b.treeNetworkInBytesPerSecond));
  EXPECT_TRUE(same(a.treeNetworkOutBytesPerSecond, b.treeNetworkOutBytesPerSecond));
  EXPECT_EQ(a.descendantCount, b.descendantCount);
  EXPECT_EQ(a.startTimeUnixMs, b.startTimeUnixMs);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.executablePath, b.executablePath);
  EXPECT_EQ(a.commandLine, b.commandLine);
  EXPECT_EQ(a.appBundlePath, b.appBundlePath);
  EXPECT_EQ(a.iconUri, b.iconUri);
}

// The direct reader must give the tree's result whenever it answers, and must not answer text the
// tree rejects.
void expectSameAsTree(const QByteArray& text) {
  const auto direct = readSnapshotDocumentDirectly(text);
  std::optional<SnapshotDocument> tree;
  try {
    tree = SnapshotDocument::fromJson(Json::parse(text.begin(), text.end()));
  } catch (const std::exception&) {
    EXPECT_FALSE(direct.has_value()) << "read text the tree rejects";
    return;
  }
  if (!direct) return;
  EXPECT_EQ(direct->schemaVersion, tree->schemaVersion);
  EXPECT_EQ(direct->source, tree->source);
  const ProcessSnapshot& a = *direct->snapshot;
  const ProcessSnapshot& b = *tree->snapshot;
  EXPECT_EQ(a.error, b.error);
  // Without a stored time both take the reading time, which may differ by a millisecond.
  if (text.contains("exported_at_unix_ms")) {
    EXPECT_EQ(direct->exportedAtUnixMs, tree->exportedAtUnixMs);
  }
  if (!a.error) {
    EXPECT_EQ(a.generatedAtUnixMs, b.generatedAtUnixMs);
  }
  EXPECT_EQ(a.platform, b.platform);
  ASSERT_EQ(a.processes.size(), b.processes.size());
  for (std::size_t i = 0; i < a.processes.size(); ++i)
    expectSameRecord(*a.processes[i], *b.processes[i]);
}

TEST(SnapshotDocumentReaderTest, HandWrittenDocumentsReadLikeTheTree) {
  const char* cases[] = {
      R"({"schema_version": 1, "exported_at_unix_ms": 5, "source": "Other", "snapshot": {"generated_at_unix_ms": 9,
          "platform": "macos", "processes": [{"pid": 1, "name": "a\u00e4\ud83d\ude00\n\"", "status": "zombie",
          "cpu_usage": 1e2, "tree_cpu_percent": 3, "icon_uri": "file:///x"}, 5, "s", null, [], {}]}})",
      R"({"snapshot": {"error": "boom", "platform": "macos", "processes": [{"pid": 1}]}, "exported_at_unix_ms": 3})",
      R"({"snapshot": {"error": 7, "processes": [{"pid": -0, "nice": -12.9, "cpu_time_nanos": 1.9e3}]}})",
      R"({"snapshot": {"processes": [{"rss_bytes": 18446744073709551615, "cpu_time_nanos": 99999999999999999999999,
          "nice": -99999999999999999999, "uid": 1e300, "priority": -1e300}]}, "exported_at_unix_ms": 1})",
      R"({"snapshot": {"processes": [{"pid": 1, "pid": 2, "name": "x", "name": null, "tree_cpu_usage": null,
          "tree_cpu_percent": 2.5, "tree_gpu_usage": 1, "tree_gpu_percent": 9}]}, "exported_at_unix_ms": 1})",
      R"({"snapshot": {"processes": [{"pid": 1}], "processes": {"pid": 2}}, "exported_at_unix_ms": 1})",
      R"({"snapshot": {"error": "first", "error": null, "processes": [{"x": {"y": [1, {"z": true}]}}]},
          "exported_at_unix_ms": 1, "extra": [false, null, -1.5E-3]})",
      R"(  { "snapshot" : null , "exported_at_unix_ms" : 2 }  )",
      R"({"snapshot": {"processes": [{"cpu_usage": 0.1, "gpu_usage": 123456789012345678901234567890,
          "network_in_bytes_per_second": 5e-324, "network_out_bytes_per_second": 2.2250738585072014e-308}]},
          "exported_at_unix_ms": 1})",
      "\xEF\xBB\xBF{\"exported_at_unix_ms\": 1}",
      R"({"snapshot": {"processes": [{"cpu_usage": 1e400}]}})",
      R"({"snapshot": {"processes": [{"cpu_usage": 1e-400}]}, "exported_at_unix_ms": 1})",
      R"({"snapshot": {"processes": [{"name": "\ud800"}]}})",
      R"({"snapshot": {"processes": [{"name": "\udc00x"}]}})",
      R"({"snapshot": {"processes": [{"pid": 01}]}})",
      R"({"snapshot": {"processes": [{"pid": "1"}]}})",
      R"({"snapshot": {"error": "x", "platform": 5}, "exported_at_unix_ms": 1})",
      R"({"snapshot": {"processes": [{"pid": 1}]}} x)",
      R"({"a": [1, 2,]})",
      "{\"snapshot\": {\"platform\": \"tab\there\"}}",
      "{\"snapshot\": {\"platform\": \"\xC3\x28\"}}",
      "{\"snapshot\": {\"platform\": \"\x7F\"}, \"exported_at_unix_ms\": 1}",
      "[]",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    expectSameAsTree(QByteArray(text));
  }
}

TEST(SnapshotDocumentReaderTest, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
  auto nested = [](int depth, const char* open, const char* close) {
    QByteArray text = R"({"exported_at_unix_ms": 1, "x": )";
    return text + QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth) + "}";
  };
  // Within the limit the tree reads what the direct reader leaves to it (a byte-order mark here).
  const QByteArray allowed =
      "\xEF\xBB\xBF" + nested(SnapshotDocument::kMaxNestingDepth - 1, "[", "]");
  EXPECT_FALSE(readSnapshotDocumentDirectly(allowed).has_value());
  EXPECT_EQ(SnapshotDocument::fromText(allowed).exportedAtUnixMs, 1);
  // Far beyond it (a stack overflow for a recursive reader) the read fails with a clear error.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{R"({"a":)", "}"}}) {
    const QByteArray deep = nested(60000, open, close);
    EXPECT_FALSE(readSnapshotDocumentDirectly(deep).has_value());
    try {
      SnapshotDocument::fromText(deep);
      ADD_FAILURE() << "a document nested 60000 levels deep was read";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(),
                QStringLiteral("Snapshot document is nested deeper than 256 levels."));
    }
  }
}

TEST(SnapshotDocumentReaderTest, RecordsBeyondTheCapAreRefusedByEitherReader) {
  const auto cap = SnapshotDocument::kMaxProcessRecords;
  auto document = [](const char* start, std::int64_t records) {
    // Empty records: the cheapest flood a file can hold.
    return start + QByteArray(R"({"snapshot": {"processes": [)") +
           QByteArray("{},").repeated(records - 1) + "{}]}}";
  };
  // The direct reader refuses a flood; with a byte-order mark it reaches the tree, which refuses it
  // too.
  for (const char* start : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(std::strlen(start));
    EXPECT_THROW(SnapshotDocument::fromText(document(start, cap + 1)), FormatError);
  }
}

TEST(SnapshotDocumentReaderTest, DamagedWrittenDocumentsReadLikeTheTree) {
  std::mt19937_64 random(99);
  for (int round = 0; round < 300; ++round) {
    auto snapshot = std::make_shared<ProcessSnapshot>();
    snapshot->generatedAtUnixMs = static_cast<std::int64_t>(random() % 100000);
    snapshot->platform = QStringLiteral("macos");
    for (int i = 0; i < 3; ++i) {
      auto r = std::make_shared<ProcessRecord>();
      r->pid = static_cast<std::int64_t>(random() % 1000);
      r->name = QStringLiteral("n\"ä\\%1").arg(i);
      r->cpuUsage = static_cast<double>(random() % 10000) / 7.0;
      if (i == 1) r->iconUri = QStringLiteral("file:///i.png");
      snapshot->processes.push_back(r);
    }
    QByteArray text =
        SnapshotDocument{1, 1700000000000, QStringLiteral("Kestrune"), snapshot}.toText();
    // Damage it: change, drop or insert a few bytes, or cut it short.
    const int edits = static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const auto at = static_cast<qsizetype>(random() % static_cast<std::uint64_t>(text.size()));
      static const char alphabet[] = "{}[],:\"\\0123456789.eE-+ntfu \x01\xC3\xFF";
      switch (random() % 4) {
        case 0:
          text[at] = alphabet[random() % (sizeof alphabet - 1)];
          break;
        case 1:
          text.remove(at, 1);
          break;
        case 2:
          text.insert(at, alphabet[random() % (sizeof alphabet - 1)]);
          break;
        default:
          text.truncate(at);
          break;
      }
    }
    SCOPED_TRACE(text.toStdString());
    expectSameAsTree(text);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kestrune::app
