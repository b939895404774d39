#include "app/models/snapshot_document_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>
#include <random>

#include "app/fuzz/snapshot_reader_oracle.h"
#include "app/models/snapshot_document.h"
#include "app/utils/errors.h"

namespace kestrune::app {
namespace {

// How a text must be read: straight by the direct reader, or by either reader (the direct one may
// leave it to the tree). A reader that always gave up would pass the comparison alone.
enum class Reading { direct, either };

// The direct reader must give the tree's result whenever it answers, must not answer text the tree
// rejects, and must answer when `reading` says so.
void expectSameAsTree(const QByteArray& text, Reading reading = Reading::either) {
  const fuzz::ReaderVerdict verdict = fuzz::judgeDirectReader(text);
  EXPECT_FALSE(verdict.difference.has_value()) << *verdict.difference;
  if (reading == Reading::direct) {
    EXPECT_TRUE(verdict.readDirectly) << "the direct reader gave up on a text it reads";
  }
}

TEST(SnapshotDocumentReaderTest, HandWrittenDocumentsReadLikeTheTree) {
  const struct {
    Reading reading;
    const char* text;
  } cases[] = {
      {Reading::direct,
       R"({"schema_version": 1, "exported_at_unix_ms": 5, "source": "Other", "snapshot": {"generated_at_unix_ms": 9,
          "platform": "macos", "processes": [{"pid": 1, "name": "a\u00e4\ud83d\ude00\n\"", "status": "zombie",
          "cpu_usage": 1e2, "tree_cpu_percent": 3, "icon_uri": "file:///x"}, 5, "s", null, [], {}]}})"},
      {Reading::direct,
       R"({"snapshot": {"error": "boom", "platform": "macos", "processes": [{"pid": 1}]}, "exported_at_unix_ms": 3})"},
      {Reading::direct,
       R"({"snapshot": {"error": 7, "processes": [{"pid": -0, "nice": -12.9, "cpu_time_nanos": 1.9e3}]}})"},
      {Reading::direct,
       R"({"snapshot": {"processes": [{"rss_bytes": 18446744073709551615, "cpu_time_nanos": 99999999999999999999999,
          "nice": -99999999999999999999, "uid": 1e300, "priority": -1e300}]}, "exported_at_unix_ms": 1})"},
      {Reading::direct,
       R"({"snapshot": {"processes": [{"pid": 1, "pid": 2, "name": "x", "name": null, "tree_cpu_usage": null,
          "tree_cpu_percent": 2.5, "tree_gpu_usage": 1, "tree_gpu_percent": 9}]}, "exported_at_unix_ms": 1})"},
      {Reading::direct,
       R"({"snapshot": {"processes": [{"pid": 1}], "processes": {"pid": 2}}, "exported_at_unix_ms": 1})"},
      {Reading::direct,
       R"({"snapshot": {"error": "first", "error": null, "processes": [{"x": {"y": [1, {"z": true}]}}]},
          "exported_at_unix_ms": 1, "extra": [false, null, -1.5E-3]})"},
      {Reading::direct, R"(  { "snapshot" : null , "exported_at_unix_ms" : 2 }  )"},
      {Reading::direct,
       R"({"snapshot": {"processes": [{"cpu_usage": 0.1, "gpu_usage": 123456789012345678901234567890,
          "network_in_bytes_per_second": 5e-324, "network_out_bytes_per_second": 2.2250738585072014e-308}]},
          "exported_at_unix_ms": 1})"},
      {Reading::either, "\xEF\xBB\xBF{\"exported_at_unix_ms\": 1}"},
      {Reading::either, R"({"snapshot": {"processes": [{"cpu_usage": 1e400}]}})"},
      {Reading::either,
       R"({"snapshot": {"processes": [{"cpu_usage": 1e-400}]}, "exported_at_unix_ms": 1})"},
      {Reading::either, R"({"snapshot": {"processes": [{"name": "\ud800"}]}})"},
      {Reading::either, R"({"snapshot": {"processes": [{"name": "\udc00x"}]}})"},
      {Reading::either, R"({"snapshot": {"processes": [{"pid": 01}]}})"},
      {Reading::either, R"({"snapshot": {"processes": [{"pid": "1"}]}})"},
      {Reading::either, R"({"snapshot": {"error": "x", "platform": 5}, "exported_at_unix_ms": 1})"},
      {Reading::either, R"({"snapshot": {"processes": [{"pid": 1}]}} x)"},
      {Reading::either, R"({"a": [1, 2,]})"},
      {Reading::either, "{\"snapshot\": {\"platform\": \"tab\there\"}}"},
      {Reading::either, "{\"snapshot\": {\"platform\": \"\xC3\x28\"}}"},
      {Reading::direct, "{\"snapshot\": {\"platform\": \"\x7F\"}, \"exported_at_unix_ms\": 1}"},
      {Reading::either, "[]"},
      {Reading::either, ""},
  };
  for (const auto& [reading, text] : cases) {
    SCOPED_TRACE(text);
    expectSameAsTree(QByteArray(text), reading);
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
    // What the writer wrote, the direct reader reads.
    expectSameAsTree(text, edits == 0 ? Reading::direct : Reading::either);
    if (HasFailure()) return;
  }
}

// The fuzzer's corpus: its seeds (*.json) are documents the direct reader reads; inputs the fuzzer
// found are kept beside them under their hashes.
TEST(SnapshotDocumentReaderTest, FuzzCorpusReadsLikeTheTree) {
  const QDir corpus(QStringLiteral(KESTRUNE_SNAPSHOT_FUZZ_CORPUS_DIR));
  const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QFile file(corpus.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    expectSameAsTree(file.readAll(),
                     name.endsWith(QStringLiteral(".json")) ? Reading::direct : Reading::either);
  }
}

}  // namespace
}  // namespace kestrune::app
