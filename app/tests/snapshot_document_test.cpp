/*
 * Tests how a snapshot document is written to and read from JSON text. The checks cover the exact
 * indented text of toText, round trips of every record member, and the lenient rules the reader
 * applies to missing, null, legacy, real-valued and out-of-range members. They also cover the
 * errors raised for wrong types, damaged text, non-objects and the depth and record limits, with
 * their English and German wording. sampleRecord gives a record full of awkward values that tests
 * copy before changing one member. randomSnapshot feeds a comparison of the direct writer with the
 * pretty-printed JSON tree.
 */
#include "app/models/snapshot_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "app/l10n/l10n.h"
#include "app/utils/errors.h"

namespace kestrune::app {
namespace {

using Json = nlohmann::ordered_json;

// Builds a record whose values stress the writer: int64 max memory, -0.0 whose sign must survive,
// the smallest subnormal, 1/3 needing sixteen digits, embedded quotes and a tab. The icon is left
// unset so it is written as null. Callers copy the pointee before editing, so every call starts
// from the same values.
ProcessRecordPtr sampleRecord() {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = 4711;
  r->ppid = 1;
  r->uid = 501;
  r->user = QStringLiteral("jürgen");
  r->status = ProcessStatus::sleeping;
  r->rssBytes = 123456789;
  r->virtualMemoryBytes = 9223372036854775807;
  r->cpuTimeNanos = 987654321;
  r->threadCount = 12;
  r->openFileCount = 40;
  r->nice = -5;
  r->priority = 31;
  r->cpuUsage = 12.5;
  r->gpuUsage = 0.0;
  r->networkInBytesPerSecond = 0.1;
  r->networkOutBytesPerSecond = 1e20;
  r->totalNetworkInBytes = 2048;
  r->totalNetworkOutBytes = 4096;
  r->treeCpuUsage = 100.0;
  // Written as "-0.0" in the expected text, and the round-trip test compares its sign bit
  // separately.
  r->treeGpuUsage = -0.0;
  r->treeRssBytes = 223456789;
  r->treeNetworkInBytesPerSecond = 1.0 / 3.0;
  r->treeNetworkOutBytesPerSecond = 5e-324;
  r->descendantCount = 3;
  r->startTimeUnixMs = 1700000000123;
  r->name = QStringLiteral("Straße \"quoted\"");
  r->executablePath = QStringLiteral("/usr/bin/worker");
  r->commandLine = QStringLiteral("worker --flag\tvalue");
  r->appBundlePath = QStringLiteral("/Applications/Worker.app");
  r->iconUri = std::nullopt;
  return r;
}

TEST(SnapshotDocumentWriteTest, ExactTextOfASmallDocument) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 1700000000000;
  snapshot->platform = QStringLiteral("macos");
  snapshot->processes = {sampleRecord()};
  SnapshotDocument document{1, 1700000000999, QStringLiteral("Kestrune"), snapshot};

  // Members appear in the writer's fixed order, not sorted. Integral doubles keep ".0" (12.5, 0.0,
  // 100.0), while 1e20 and 5e-324 take exponent form. Non-ASCII text stays raw UTF-8, the tab is
  // escaped as \t, indentation is two spaces, and there is no trailing newline.
  const char* expected = R"({
  "schema_version": 1,
  "exported_at_unix_ms": 1700000000999,
  "source": "Kestrune",
  "snapshot": {
    "generated_at_unix_ms": 1700000000000,
    "platform": "macos",
    "processes": [
      {
        "pid": 4711,
        "ppid": 1,
        "uid": 501,
        "user": "jürgen",
        "status": "sleeping",
        "rss_bytes": 123456789,
        "virtual_memory_bytes": 9223372036854775807,
        "cpu_time_nanos": 987654321,
        "thread_count": 12,
        "open_file_count": 40,
        "nice": -5,
        "priority": 31,
        "cpu_usage": 12.5,
        "gpu_usage": 0.0,
        "network_in_bytes_per_second": 0.1,
        "network_out_bytes_per_second": 1e+20,
        "total_network_in_bytes": 2048,
        "total_network_out_bytes": 4096,
        "tree_cpu_usage": 100.0,
        "tree_gpu_usage": -0.0,
        "tree_rss_bytes": 223456789,
        "tree_network_in_bytes_per_second": 0.3333333333333333,
        "tree_network_out_bytes_per_second": 5e-324,
        "descendant_count": 3,
        "start_time_unix_ms": 1700000000123,
        "name": "Straße \"quoted\"",
        "executable_path": "/usr/bin/worker",
        "command_line": "worker --flag\tvalue",
        "app_bundle_path": "/Applications/Worker.app",
        "icon_uri": null
      }
    ]
  }
})";
  // Comparing as std::string checks every byte, so any other escape, number spelling or spacing
  // fails the test.
  EXPECT_EQ(document.toText().toStdString(), std::string(expected));
}

TEST(SnapshotDocumentWriteTest, EmptyProcessListAndErrorMember) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 5;
  snapshot->platform = QStringLiteral("unknown");
  SnapshotDocument plain{1, 6, QStringLiteral("Kestrune"), snapshot};
  EXPECT_EQ(plain.toText().toStdString(), std::string(R"({
  "schema_version": 1,
  "exported_at_unix_ms": 6,
  "source": "Kestrune",
  "snapshot": {
    "generated_at_unix_ms": 5,
    "platform": "unknown",
    "processes": []
  }
})"));
  // The copy keeps the same time, platform and empty list and adds only an error. That gives four
  // members, with "error" placed after "processes", and it appears only when set.
  auto failed = std::make_shared<ProcessSnapshot>(*snapshot);
  failed->error = QStringLiteral("core unavailable");
  const auto json = toJson(*failed);
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(std::prev(json.end()).key(), "error");
}

// NaN and both infinities have no JSON spelling, so writing any of them must throw FormatError
// instead of producing text.
TEST(SnapshotDocumentWriteTest, NonFiniteRealRefusesToWrite) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    SCOPED_TRACE(value);
    auto record = std::make_shared<ProcessRecord>(*sampleRecord());
    record->treeNetworkOutBytesPerSecond = value;
    auto snapshot = std::make_shared<ProcessSnapshot>();
    snapshot->processes = {record};
    EXPECT_THROW(SnapshotDocument({1, 1, QStringLiteral("Kestrune"), snapshot}).toText(),
                 FormatError);
  }
}

TEST(SnapshotDocumentRoundTripTest, WrittenDocumentReadsBackFieldByField) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 1700000000000;
  snapshot->platform = QStringLiteral("macos");
  auto withIcon = std::make_shared<ProcessRecord>(*sampleRecord());
  withIcon->pid = 99;
  withIcon->iconUri = QStringLiteral("file:///tmp/process-icons/v1/abc.png");
  withIcon->status = ProcessStatus::zombie;
  snapshot->processes = {sampleRecord(), withIcon};
  // The second record differs in pid, status and a present icon, so both icon forms and a
  // non-default status go through the reader.
  const auto text = SnapshotDocument{1, 7, QStringLiteral("Kestrune"), snapshot}.toText();

  const auto read = SnapshotDocument::fromText(text);
  EXPECT_EQ(read.schemaVersion, 1);
  EXPECT_EQ(read.exportedAtUnixMs, 7);
  EXPECT_EQ(read.source, QStringLiteral("Kestrune"));
  EXPECT_EQ(read.snapshot->generatedAtUnixMs, 1700000000000);
  EXPECT_EQ(read.snapshot->platform, QStringLiteral("macos"));
  EXPECT_FALSE(read.snapshot->error.has_value());
  ASSERT_EQ(read.snapshot->processes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const ProcessRecord& a = *snapshot->processes[i];
    const ProcessRecord& b = *read.snapshot->processes[i];
    // Uses ProcessRecord's own equality, so a member that equality ignores would not be caught
    // here.
    EXPECT_EQ(a, b);
    // Equal doubles do not tell -0.0 from 0.0.
    EXPECT_EQ(std::signbit(a.treeGpuUsage), std::signbit(b.treeGpuUsage));
  }
  // A record always writes all 30 members, a missing icon as null.
  const auto record = toJson(*read.snapshot->processes[0]);
  EXPECT_EQ(record.size(), 30u);
  EXPECT_TRUE(record.at("icon_uri").is_null());
}

// When the snapshot carries an error, the reader keeps only that error. It drops the processes,
// resets the platform to "unknown" and replaces the written time (1) with the time of reading.
TEST(SnapshotDocumentReadTest, ErrorSnapshotReadsAsEmptySnapshotAtReadingTime) {
  auto failed = std::make_shared<ProcessSnapshot>();
  failed->generatedAtUnixMs = 1;
  failed->platform = QStringLiteral("macos");
  failed->processes = {sampleRecord()};
  failed->error = QStringLiteral("engine lock poisoned");
  // Taken before the read, so any time stamped during fromText is at least this value.
  const auto before = currentUnixMs();
  const auto read = SnapshotDocument::fromText(
      SnapshotDocument{1, 2, QStringLiteral("Kestrune"), failed}.toText());
  EXPECT_EQ(read.snapshot->error, QStringLiteral("engine lock poisoned"));
  EXPECT_TRUE(read.snapshot->processes.empty());
  EXPECT_EQ(read.snapshot->platform, QStringLiteral("unknown"));
  EXPECT_GE(read.snapshot->generatedAtUnixMs, before);
}

// One record-level case: a label for the trace, a JSON object fed straight to
// processRecordFromJson, and assertions on the result.
struct RecordCase {
  const char* name;
  const char* json;
  std::function<void(const ProcessRecord&)> check;
};

TEST(SnapshotDocumentReadTest, RecordReadingRules) {
  // Absent or null members take defaults ("Unknown" for the name, empty strings, zeros, no icon).
  // A tree_*_percent key is used only when the matching tree_*_usage key is missing or null. Reals
  // truncate toward zero (1.9 to 1, -2.7 to -2). Values beyond int64 clamp to its ends, and status
  // text must match a name exactly, as "Running" shows.
  const RecordCase cases[] = {
      {"only pid", R"({"pid": 12})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.pid, 12);
         EXPECT_EQ(r.name, QStringLiteral("Unknown"));
         EXPECT_EQ(r.status, ProcessStatus::unknown);
         EXPECT_EQ(r.user, QString());
         EXPECT_EQ(r.executablePath, QString());
         EXPECT_EQ(r.rssBytes, 0);
         EXPECT_EQ(r.cpuUsage, 0.0);
         EXPECT_FALSE(r.iconUri.has_value());
       }},
      {"legacy subtree cpu", R"({"tree_cpu_percent": 12.5, "tree_gpu_percent": 3})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.treeCpuUsage, 12.5);
         EXPECT_EQ(r.treeGpuUsage, 3.0);
       }},
      {"new key wins over legacy", R"({"tree_cpu_usage": 1.5, "tree_cpu_percent": 12.5})",
       [](const ProcessRecord& r) { EXPECT_EQ(r.treeCpuUsage, 1.5); }},
      {"null new key falls back to legacy", R"({"tree_cpu_usage": null, "tree_cpu_percent": 12.5})",
       [](const ProcessRecord& r) { EXPECT_EQ(r.treeCpuUsage, 12.5); }},
      {"real truncated toward zero", R"({"cpu_time_nanos": 1.9, "nice": -2.7})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.cpuTimeNanos, 1);
         EXPECT_EQ(r.nice, -2);
       }},
      {"out-of-range numbers clamp",
       R"({"rss_bytes": 18446744073709551615, "cpu_time_nanos": 1e300, "nice": -1e300})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.rssBytes, std::numeric_limits<std::int64_t>::max());
         EXPECT_EQ(r.cpuTimeNanos, std::numeric_limits<std::int64_t>::max());
         EXPECT_EQ(r.nice, std::numeric_limits<std::int64_t>::min());
       }},
      {"integer widened to real", R"({"cpu_usage": 7})",
       [](const ProcessRecord& r) { EXPECT_EQ(r.cpuUsage, 7.0); }},
      {"status names", R"({"status": "stopped"})",
       [](const ProcessRecord& r) { EXPECT_EQ(r.status, ProcessStatus::stopped); }},
      {"unknown status text", R"({"status": "Running"})",
       [](const ProcessRecord& r) { EXPECT_EQ(r.status, ProcessStatus::unknown); }},
      {"nulls read as absent", R"({"name": null, "icon_uri": null, "pid": null})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.name, QStringLiteral("Unknown"));
         EXPECT_FALSE(r.iconUri.has_value());
         EXPECT_EQ(r.pid, 0);
       }},
      {"icon while bundle set",
       R"({"app_bundle_path": "/A.app", "icon_uri": "file:///i.png", "x": [1]})",
       [](const ProcessRecord& r) {
         EXPECT_EQ(r.appBundlePath, QStringLiteral("/A.app"));
         EXPECT_EQ(r.iconUri, QStringLiteral("file:///i.png"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parses with nlohmann and reads the record directly, so these rules are checked without the
    // document reader or its limits.
    c.check(*processRecordFromJson(Json::parse(c.json)));
  }
}

TEST(SnapshotDocumentReadTest, DocumentReadingRules) {
  struct Case {
    const char* name;
    const char* json;
    std::size_t processes;
    std::int64_t generatedAt;
    const char* platform;
  };
  // At document level, non-object elements of processes are skipped (3 and "x" dropped, one record
  // kept). A schema_version other than 1 is read the same way, and a processes member that is not
  // an array gives an empty list. A non-string error is ignored, and real times truncate (12.9 to
  // 12).
  const Case cases[] = {
      {"mixed process elements", R"({"snapshot": {"processes": [3, {"pid": 1}, "x"]}})", 1, 0,
       "unknown"},
      {"schema 7 read like 1",
       R"({"schema_version": 7, "snapshot": {"generated_at_unix_ms": 9, "platform": "macos",
        "processes": [{"pid": 1}, {"pid": 2}]}})",
       2, 9, "macos"},
      {"processes not an array", R"({"snapshot": {"processes": {"pid": 1}}})", 0, 0, "unknown"},
      {"no snapshot", R"({})", 0, 0, "unknown"},
      {"null snapshot", R"({"snapshot": null})", 0, 0, "unknown"},
      {"non-string error ignored", R"({"snapshot": {"error": 5, "processes": [{}]}})", 1, 0,
       "unknown"},
      {"real times truncated",
       R"({"schema_version": 1.9, "snapshot": {"generated_at_unix_ms": 12.9}})", 0, 12, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = SnapshotDocument::fromText(QByteArray(c.json));
    EXPECT_EQ(document.snapshot->processes.size(), c.processes);
    EXPECT_EQ(document.snapshot->generatedAtUnixMs, c.generatedAt);
    EXPECT_EQ(document.snapshot->platform, QString::fromLatin1(c.platform));
    // Holds for every case, including the numeric error, which is dropped rather than refused.
    EXPECT_FALSE(document.snapshot->error.has_value());
  }
  // An empty object still yields schema 1, the default source and a positive export time rather
  // than 0.
  const auto defaults = SnapshotDocument::fromText(QByteArray("{}"));
  EXPECT_EQ(defaults.schemaVersion, 1);
  EXPECT_EQ(defaults.source, QStringLiteral("Kestrune"));
  EXPECT_GT(defaults.exportedAtUnixMs, 0);
}

TEST(SnapshotDocumentReadTest, WrongTypesFailTheWholeRead) {
  // Unlike null (read as absent) or a wrong element inside processes (skipped), a present member
  // of the wrong JSON type fails the whole read with TypeError. For example, "snapshot" may be
  // null but not an array.
  const char* cases[] = {
      R"({"schema_version": "1"})",
      R"({"exported_at_unix_ms": true})",
      R"({"source": 3})",
      R"({"snapshot": []})",
      R"({"snapshot": {"generated_at_unix_ms": "now"}})",
      R"({"snapshot": {"platform": 1}})",
      R"({"snapshot": {"processes": [{"pid": "12"}]}})",
      R"({"snapshot": {"processes": [{"name": 5}]}})",
      R"({"snapshot": {"processes": [{"status": 0}]}})",
      R"({"snapshot": {"processes": [{"cpu_usage": "high"}]}})",
      R"({"snapshot": {"processes": [{"icon_uri": false}]}})",
      R"({"snapshot": {"processes": [{"tree_cpu_percent": [1]}]}})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW(SnapshotDocument::fromText(QByteArray(json)), TypeError);
  }
}

TEST(SnapshotDocumentReadTest, DamagedTextNamesWhatAndWhereInBothLanguages) {
  struct Case {
    const char* name;
    QByteArray text;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"empty", "", "The snapshot file is damaged: it ends too early, at line 1, column 1.",
       "Die Schnappschussdatei ist beschädigt: Sie endet zu früh, in Zeile 1, Spalte 1."},
      {"cut off", "{\n  \"snapshot\": {\n    \"processes\": [",
       "The snapshot file is damaged: it ends too early, at line 3, column 19.",
       "Die Schnappschussdatei ist beschädigt: Sie endet zu früh, in Zeile 3, Spalte 19."},
      {"trailing comma", "{\"a\": 1,}",
       "The snapshot file is damaged: unexpected content at line 1, column 9.",
       "Die Schnappschussdatei ist beschädigt: Unerwarteter Inhalt in Zeile 1, Spalte 9."},
      {"bytes that are no UTF-8", "\xff\xfe{}",
       "The snapshot file is damaged: it holds invalid characters at line 1, column 1.",
       "Die Schnappschussdatei ist beschädigt: Sie enthält ungültige Zeichen in Zeile 1, Spalte "
       "1."},
      {"broken UTF-8 in a name", "{\n\"name\": \"\xc3\x28\"}",
       "The snapshot file is damaged: it holds invalid characters at line 2, column 11.",
       "Die Schnappschussdatei ist beschädigt: Sie enthält ungültige Zeichen in Zeile 2, Spalte "
       "11."},
      {"control character in a name", "{\"name\": \"a\x01\"}",
       "The snapshot file is damaged: it holds invalid characters at line 1, column 12.",
       "Die Schnappschussdatei ist beschädigt: Sie enthält ungültige Zeichen in Zeile 1, Spalte "
       "12."},
      {"number too large", "{\"snapshot\": {\n \"generated_at_unix_ms\": 1e400}}",
       "The snapshot file is damaged: the number at line 2, column 26 is too large.",
       "Die Schnappschussdatei ist beschädigt: Die Zahl in Zeile 2, Spalte 26 ist zu groß."},
      {"second document", "{} {}",
       "The snapshot file is damaged: unexpected content at line 1, column 4.",
       "Die Schnappschussdatei ist beschädigt: Unerwarteter Inhalt in Zeile 1, Spalte 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SnapshotDocument::fromText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const DamagedSnapshotError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.english));
      // damagedSnapshotText rebuilds the message for the requested language from the stored kind
      // and position, and its English form matches message().
      EXPECT_EQ(damagedSnapshotText(e, AppLocalization::english), QString::fromUtf8(c.english));
      EXPECT_EQ(damagedSnapshotText(e, AppLocalization::german), QString::fromUtf8(c.german));
      // The reader's own words stay available for the log.
      EXPECT_FALSE(e.detail().isEmpty());
    }
  }
}

TEST(SnapshotDocumentReadTest, TextThatIsNotAJsonObjectIsRejected) {
  // Valid JSON whose top level is not an object, null included, is refused before any member is
  // looked at.
  const char* notObject[] = {"[]", "3", "\"snapshot\"", "null"};
  for (const char* text : notObject) {
    SCOPED_TRACE(text);
    try {
      SnapshotDocument::fromText(QByteArray(text));
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Snapshot document must be a JSON object."));
    }
  }
}

// The document's own refusals, on reading and on writing, as the user reads them in either
// language; the English text is also the one the log keeps.
TEST(SnapshotDocumentReadTest, RefusalsNameTheirReasonInBothLanguages) {
  // Holds kMaxProcessRecords copies of "{}," plus a final "{}", so exactly one record past the
  // cap.
  const QByteArray flood = R"({"snapshot": {"processes": [)" +
                           QByteArray("{},").repeated(SnapshotDocument::kMaxProcessRecords) +
                           "{}]}}";
  // 300 nested arrays inside the object and processes levels is well past the 256-level limit.
  const QByteArray deep =
      R"({"snapshot": {"processes": [)" + QByteArray(300, '[') + QByteArray(300, ']') + "]}}";
  // Returns a closure that captures the text by value, so each case can run its read later inside
  // the try block.
  const auto read = [](QByteArray text) { return [text] { SnapshotDocument::fromText(text); }; };
  const auto writeWith = [](double value) {
    return [value] {
      auto record = std::make_shared<ProcessRecord>(*sampleRecord());
      record->treeNetworkOutBytesPerSecond = value;
      auto snapshot = std::make_shared<ProcessSnapshot>();
      snapshot->processes = {record};
      SnapshotDocument({1, 1, QStringLiteral("Kestrune"), snapshot}).toText();
    };
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"not an object", read("[]"), "Snapshot document must be a JSON object.",
       "Das Schnappschuss-Dokument muss ein JSON-Objekt sein."},
      {"too deep", read(deep), "Snapshot document is nested deeper than 256 levels.",
       "Das Schnappschuss-Dokument ist tiefer als 256 Ebenen verschachtelt."},
      {"too many records", read(flood), "Snapshot document holds more than 200000 process records.",
       "Das Schnappschuss-Dokument enthält mehr als 200000 Prozesseinträge."},
      {"a text for a number", read(R"({"snapshot": {"processes": [{"pid": "12"}]}})"),
       "Snapshot member \"pid\" must be a number, not string.",
       "Das Feld „pid“ des Schnappschusses muss eine Zahl sein, nicht vom JSON-Typ string."},
      {"a number for a text", read(R"({"snapshot": {"processes": [{"name": 5}]}})"),
       "Snapshot member \"name\" must be a string, not number.",
       "Das Feld „name“ des Schnappschusses muss ein Text sein, nicht vom JSON-Typ number."},
      {"a list for the snapshot", read(R"({"snapshot": []})"),
       "Snapshot member \"snapshot\" must be an object, not array.",
       "Das Feld „snapshot“ des Schnappschusses muss ein Objekt sein, nicht vom JSON-Typ array."},
      {"an endless number", writeWith(-std::numeric_limits<double>::infinity()),
       "Cannot write the non-finite number -inf of \"tree_network_out_bytes_per_second\" as JSON.",
       "Die nicht endliche Zahl -inf von „tree_network_out_bytes_per_second“ kann nicht als JSON "
       "geschrieben werden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      const std::exception_ptr error = std::current_exception();
      EXPECT_EQ(errorText(error), QString::fromUtf8(c.english));
      EXPECT_EQ(errorText(error, AppLocalization::english), QString::fromUtf8(c.english));
      EXPECT_EQ(errorText(error, AppLocalization::german), QString::fromUtf8(c.german));
    }
  }
}

}  // namespace
}  // namespace kestrune::app

namespace kestrune::app {
namespace {

// Random records with awkward texts and numbers, for comparing the direct writer with the JSON
// tree.
ProcessSnapshotPtr randomSnapshot(std::uint64_t seed, int count) {
  // Every value is drawn from a generator seeded with seed, in a fixed order, so each seed always
  // produces the same snapshot.
  std::mt19937_64 random(seed);
  // Reinterprets 64 random bits as a double, which reaches subnormals, huge exponents and both
  // signs. It redraws on NaN or infinity because toText refuses them.
  auto anyDouble = [&] {
    for (;;) {
      const std::uint64_t bits = random();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isfinite(value)) return value;
    }
  };
  // Signed zero, fractions inexact in binary, large and tiny magnitudes, the smallest subnormal
  // and the largest finite double.
  const double specials[] = {
      0.0, -0.0, 0.1, 1e15, 1e16, 123456789012345678.0, 1e-5, 1e-4, 5e-324, 1.7976931348623157e308};
  auto anyText = [&] {
    // Each piece is a zero-terminated UTF-16 string, so fromUtf16 without a length reads up to the
    // terminator. The set covers quote, backslash, slash, every short escape, other control
    // characters, DEL, multi-byte characters, a surrogate pair and U+2028.
    static const char16_t pieces[][8] = {u"a",  u"\"", u"\\",         u"/",    u"\b",    u"\f",
                                         u"\n", u"\r", u"\t",         u"\x01", u"\x1f",  u"\x7f",
                                         u"ä",  u"€",  u"\U0001F600", u" ",    u"\u2028"};
    QString text;
    // From 0 to 11 pieces, so empty strings occur too.
    const auto length = random() % 12;
    for (std::uint64_t i = 0; i < length; ++i)
      text += QString::fromUtf16(pieces[random() % std::size(pieces)]);
    return text;
  };
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = static_cast<std::int64_t>(random());
  snapshot->platform = anyText();
  // Odd seeds add an error, so the writer's optional error member is compared as well.
  if (seed % 2) snapshot->error = anyText();
  for (int i = 0; i < count; ++i) {
    auto r = std::make_shared<ProcessRecord>();
    r->pid = static_cast<std::int64_t>(random());
    // Negative ppid, int64 min uid and int64 max rss cover the integer extremes in the written
    // text.
    r->ppid = -static_cast<std::int64_t>(random() % 1000);
    r->uid = std::numeric_limits<std::int64_t>::min();
    r->user = anyText();
    r->status = static_cast<ProcessStatus>(random() % 5);
    r->rssBytes = std::numeric_limits<std::int64_t>::max();
    r->cpuUsage = anyDouble();
    r->gpuUsage = specials[random() % std::size(specials)];
    r->networkInBytesPerSecond = static_cast<double>(random() % 100000) / 100.0;
    r->treeCpuUsage = -anyDouble();
    r->treeNetworkOutBytesPerSecond = specials[random() % std::size(specials)];
    r->name = anyText();
    r->executablePath = anyText();
    r->commandLine = anyText();
    r->appBundlePath = anyText();
    // The icon is present about half the time, comparing both the null and the string form.
    if (random() % 2) r->iconUri = anyText();
    snapshot->processes.push_back(r);
  }
  return snapshot;
}

TEST(SnapshotDocumentWriteTest, DirectTextEqualsThePrettyPrintedTree) {
  // Forty seeds give schema versions from -19 to 20 and 0 to 4 records. ASSERT stops at the first
  // mismatch, so the trace names the seed to reproduce.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const SnapshotDocument document{static_cast<std::int64_t>(seed) - 20, 1700000000000,
                                    QStringLiteral("Kestrune"),
                                    randomSnapshot(seed, static_cast<int>(seed % 5))};
    // dump(2) is nlohmann's two-space indented output, so the direct writer must match the
    // library's escapes and number spelling for every value generated above.
    ASSERT_EQ(document.toText().toStdString(), document.toJson().dump(2));
  }
}

}  // namespace
}  // namespace kestrune::app
