/*
 * Tests the bridge client against the fake core. Each test sets the bytes the core replies with
 * and calls CoreLib. It then checks the decoded value or failure text, along with the function id
 * and argument bytes the core recorded. Further tests drive the wire decoders directly through
 * ReplyReader, with and without a SnapshotTextMemo. They check that remembered records and texts
 * are handed back only when their bytes stayed the same, and that damaged replies fail with a
 * BridgeError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "app/bridge/core_lib.h"
#include "app/bridge/core_wire.h"
#include "core_test_support.h"
#include "test_support.h"
#include "utf8.h"

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::FakeCore;
using testing::successReply;
using testing::waitFor;

// A client of its own over the stand-in core.
class BridgeClientTest : public ::testing::Test {
 protected:
  // A CoreLib may be initialised only once, so each test gets a fresh one that is initialised
  // here.
  void SetUp() override { lib.init(FakeCore::path()); }

  // Declared ahead of lib, so lib is destroyed first.
  FakeCore core;
  CoreLib lib;
};

// Fixes the generation time and platform so that only the records vary between tests.
wire::ProcessSnapshotDto snapshotDto(std::vector<wire::ProcessRecordDto> records) {
  wire::ProcessSnapshotDto snapshot;
  snapshot.generated_at_unix_ms = 1700000000000ull;
  snapshot.platform = "macos";
  snapshot.processes = std::move(records);
  return snapshot;
}

// Returns a snapshot reply whose one record has a text replaced by `text` bytes (length included).
std::vector<std::uint8_t> snapshotWithUser(const std::vector<std::uint8_t>& userField) {
  // Writes a leading zero byte, generation time 5, the platform and a record count of 1. It then
  // writes pid 1, ppid 0 and uid 0, and the user field exactly as given. The caller supplies the
  // length prefix too: {2, 0, 0, 0, 0xC3, 0x28} is a little-endian length of 2 followed by two
  // bytes. The reply ends after that field, so each case must fail at the user text or earlier.
  wire::WireWriter out;
  out.put_u8(0);
  out.put_u64(5);
  out.put_string("macos");
  out.put_count(1);
  out.put_i32(1);
  out.put_i32(0);
  out.put_u32(0);
  out.put_raw(userField.data(), userField.size());
  return out.to_vector();
}

TEST_F(BridgeClientTest, SnapshotReplyDecodesEveryFieldAndKeepsUnsignedValuesWhole) {
  auto reply =
      successReply(snapshotDto({testing::sampleRecordDto(), testing::sampleRecordDto(43)}));
  reply.push_back(0xAB);  // Bytes after a complete value are ignored.
  core.reply(reply);
  // The reply was set before the call, so the decoded value is exactly the sample records built
  // above.
  const auto snapshot = await(lib.collectProcessSnapshot(1000));
  EXPECT_EQ(snapshot.generatedAtUnixMs, 1700000000000ull);
  EXPECT_EQ(snapshot.platform, QStringLiteral("macos"));
  ASSERT_EQ(snapshot.processes.size(), 2u);
  const auto& r = snapshot.processes[0];
  EXPECT_EQ(r.pid, 42);
  // 4294967295 is the largest 32-bit value, which must not read as -1.
  EXPECT_EQ(r.uid, 4294967295);
  EXPECT_EQ(r.user, QStringLiteral("jürgen"));
  EXPECT_EQ(r.status, ProcessStatusDto::stopped);
  EXPECT_EQ(r.rssBytes, std::numeric_limits<std::uint64_t>::max());
  // 2^63: the top bit of the 64-bit field must survive decoding.
  EXPECT_EQ(r.virtualMemoryBytes, 9223372036854775808ull);
  EXPECT_EQ(r.nice, -20);
  EXPECT_EQ(r.cpuUsage, 12.5);
  EXPECT_EQ(r.treeRssBytes, 1ull << 40);
  EXPECT_EQ(r.startTimeUnixMs, 1700000000123ull);
  EXPECT_EQ(r.name, QStringLiteral("Worker ✓"));
  EXPECT_EQ(r.commandLine, QStringLiteral("worker --flag"));
  EXPECT_FALSE(r.iconUri.has_value());
  EXPECT_EQ(snapshot.processes[1].pid, 43);

  // The snapshot call is function 1.
  const auto [id, arguments] = core.lastCall();
  EXPECT_EQ(id, 1);
  // The 1000 passed in travels as eight little-endian bytes: 0x03E8 is E8 03 followed by six
  // zeros.
  EXPECT_EQ(arguments, (std::vector<std::uint8_t>{0xE8, 0x03, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BridgeClientTest, ArgumentsAreWrittenInWireOrder) {
  struct Case {
    const char* name;
    std::function<void(CoreLib&)> call;
    std::int32_t id;
    std::vector<std::uint8_t> bytes;
  };
  // Detail is function 6: the pid as four bytes, then the second argument as eight, with 256 as 00
  // 01. A pid of 0x100000002 keeps only its low 32 bits, 2. Signal is function 9: -1 as FF FF FF
  // FF, then 2 as eight bytes, then the signal's index 2 as four, 16 bytes in all. The icon cache
  // call is function 2: a 0x01 byte, then the UTF-8 length 7 in four bytes, then the text, where ä
  // takes two bytes after the five ASCII bytes.
  const Case cases[] = {
      {"detail",
       [](CoreLib& c) { (void)c.inspectProcessDetail(7, 256); },
       6,
       {0x07, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0}},
      {"detail keeps the low 32 bits of the pid",
       [](CoreLib& c) { (void)c.inspectProcessDetail(0x100000002LL, 1); },
       6,
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"signal",
       [](CoreLib& c) { (void)c.sendProcessSignal(-1, 2, ProcessSignalDto::suspend); },
       9,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0}},
      {"icon cache",
       [](CoreLib& c) { (void)c.configureProcessIconCache(QStringLiteral("/tmp/ä")); },
       2,
       {0x01, 0x07, 0, 0, 0, '/', 't', 'm', 'p', '/', 0xC3, 0xA4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(lib);
    const auto [id, bytes] = core.lastCall();
    // lastCall reads only the newest call, so each case is checked right after making its own
    // call.
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(bytes, c.bytes);
  }
  testing::spin(20);
}

TEST_F(BridgeClientTest, MalformedSnapshotRepliesFailTheCall) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    const char* messagePart;
  };
  // The offset's first terms count the leading byte, the 8-byte time, "macos" with its 4-byte
  // length, and the 4-byte record count. The whole offset is 45, since "jürgen" is 7 bytes in
  // UTF-8.
  auto badStatus = successReply(snapshotDto({testing::sampleRecordDto()}));
  // The status index follows pid, ppid, uid (12 bytes) and the user text (4 + 7 bytes).
  badStatus[1 + 8 + 4 + 5 + 4 + 12 + 4 + 7] = 5;
  auto truncated = successReply(snapshotDto({testing::sampleRecordDto()}));
  // Dropping the last 3 bytes leaves the final field incomplete.
  truncated.resize(truncated.size() - 3);
  // C3 needs a continuation byte, but 0x28 is not one. A C0 lead is always overlong. ED A0 80
  // encodes a surrogate. FF FF FF FF reads as length -1. 00 00 00 10 is a little-endian length of
  // 0x10000000 with no bytes behind it. The huge count is the largest 32-bit value with no record
  // bytes after it.
  const Case cases[] = {
      {"invalid UTF-8", snapshotWithUser({2, 0, 0, 0, 0xC3, 0x28}), "not well-formed UTF-8"},
      {"overlong UTF-8", snapshotWithUser({2, 0, 0, 0, 0xC0, 0xAF}), "not well-formed UTF-8"},
      {"surrogate in UTF-8", snapshotWithUser({3, 0, 0, 0, 0xED, 0xA0, 0x80}),
       "not well-formed UTF-8"},
      {"negative text length", snapshotWithUser({0xFF, 0xFF, 0xFF, 0xFF}), "negative length"},
      {"text longer than the reply", snapshotWithUser({0x00, 0x00, 0x00, 0x10}), "ended early"},
      {"status index 5", badStatus, "unknown process status index 5"},
      {"truncated reply", truncated, "ended early"},
      {"empty reply", {}, "ended early"},
      {"huge record count",
       [] {
         wire::WireWriter out;
         out.put_u8(0);
         out.put_u64(1);
         out.put_string("macos");
         out.put_i32(2147483647);
         return out.to_vector();
       }(),
       "ended early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.reply(c.reply);
    auto call = lib.collectProcessSnapshot(1000);
    ASSERT_TRUE(waitFor(call));
    // takeResult rethrows the call's failure, which must be a BridgeError.
    EXPECT_THROW(async::takeResult(call), BridgeError);
    // The message part alone is checked, and the full text is printed when it is missing.
    EXPECT_TRUE(failureText(call).contains(QString::fromLatin1(c.messagePart)))
        << failureText(call).toStdString();
  }
}

// Successive snapshots: a process whose texts are unchanged gets the very strings it had (one copy
// for both), changed texts are read anew, and bytes that are not UTF-8 are refused even where a
// remembered text would read the same in Latin-1.
TEST_F(BridgeClientTest, UnchangedTextsAreSharedWithThePreviousSnapshotAndStillChecked) {
  auto first = testing::sampleRecordDto(7);
  first.command_line = "worker --flag";
  // \xc3\xa9 is é in UTF-8, a non-ASCII text the memo must still share.
  first.app_bundle_path = "/Applications/Caf\xc3\xa9.app";
  first.icon_uri = "file:///tmp/icon.png";
  core.reply(successReply(snapshotDto({first, testing::sampleRecordDto(8)})));
  const auto before = await(lib.collectProcessSnapshot(1000));

  auto changed = first;
  changed.command_line = "worker --flag --other";
  changed.icon_uri = std::nullopt;
  core.reply(successReply(snapshotDto({changed, testing::sampleRecordDto(8)})));
  const auto after = await(lib.collectProcessSnapshot(1000));
  ASSERT_EQ(after.processes.size(), 2u);
  const auto& was = before.processes[0];
  const auto& now = after.processes[0];
  // Equal data pointers mean the very same string storage, not just equal text.
  EXPECT_EQ(now.user.constData(), was.user.constData()) << "non-ASCII text, unchanged";
  EXPECT_EQ(now.executablePath.constData(), was.executablePath.constData());
  EXPECT_EQ(now.appBundlePath.constData(), was.appBundlePath.constData());
  EXPECT_EQ(now.appBundlePath, QStringLiteral("/Applications/Café.app"));
  EXPECT_EQ(now.commandLine, QStringLiteral("worker --flag --other"));
  EXPECT_FALSE(now.iconUri.has_value());
  // The second process is unchanged in every field, so its name is shared too.
  EXPECT_EQ(after.processes[1].name.constData(), before.processes[1].name.constData());

  // Another process with the same pid (a new start time) has nothing to share.
  auto reused = first;
  // Same pid, new start time: the memo must treat it as another process.
  reused.start_time_unix_ms += 1;
  core.reply(successReply(snapshotDto({reused})));
  const auto third = await(lib.collectProcessSnapshot(1000));
  // The text is equal but freshly read, so its storage differs.
  EXPECT_NE(third.processes[0].executablePath.constData(), was.executablePath.constData());
  EXPECT_EQ(third.processes[0].executablePath, was.executablePath);

  // "é" is remembered for this process; its lone Latin-1 byte is not UTF-8.
  auto latin1 = reused;
  // \xe9 alone is é in Latin-1, but it is an incomplete UTF-8 sequence.
  latin1.app_bundle_path = "/Applications/Caf\xe9.app";
  core.reply(successReply(snapshotDto({latin1})));
  auto refused = lib.collectProcessSnapshot(1000);
  ASSERT_TRUE(waitFor(refused));
  // The remembered UTF-8 é must not make the lone byte pass as the same text.
  EXPECT_TRUE(failureText(refused).contains(QStringLiteral("not well-formed UTF-8")))
      << failureText(refused).toStdString();

  // The refused reply left the remembered texts as they were.
  core.reply(successReply(snapshotDto({reused})));
  const auto fourth = await(lib.collectProcessSnapshot(1000));
  // Sharing with the third snapshot shows the refused reply did not change the memo.
  EXPECT_EQ(fourth.processes[0].appBundlePath.constData(),
            third.processes[0].appBundlePath.constData());
}

TEST_F(BridgeClientTest, NonPositiveCountsReadAsEmptyLists) {
  wire::WireWriter out;
  out.put_u8(0);
  out.put_u64(9);
  out.put_string("macos");
  // -5 records with no record bytes after the count. The decoder reads this as an empty list
  // rather than failing.
  out.put_i32(-5);
  core.reply(out.to_vector());
  EXPECT_TRUE(await(lib.collectProcessSnapshot(1)).processes.empty());
}

TEST_F(BridgeClientTest, ReplyActionsFailAsTheyShould) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool detail;  // Function 6 has no error decoder; function 1 does.
    const char* text;
  };
  // The first byte is the action the failure text names, as 7 and 200 show. The hex dump for a
  // detail call is frame_error("x") itself: 01, the length 1 as four bytes, then 78 for x. A
  // snapshot call decodes the same frame's text, and {2} alone is a closed stream.
  const Case cases[] = {
      {"error text of a snapshot",
       testing::bytesOf(wire::frame_error("process tree engine lock poisoned")), false,
       "process tree engine lock poisoned"},
      {"error to a detail call", testing::bytesOf(wire::frame_error("x")), true,
       "An error arrived that nothing can decode: 01 01 00 00 00 78"},
      {"closed stream", {2}, false, "The core closed the stream."},
      {"failure inside the core",
       testing::bytesOf(wire::frame_failure("failed to fill whole buffer")), false,
       "The core failed: failed to fill whole buffer"},
      {"unknown action", {7, 1, 2}, false, "Unsupported message (action=7)"},
      {"unknown action on detail", {200}, true, "Unsupported message (action=200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.reply(c.reply);
    QString text;
    if (c.detail) {
      auto call = lib.inspectProcessDetail(1, 1);
      ASSERT_TRUE(waitFor(call));
      text = failureText(call);
    } else {
      auto call = lib.collectProcessSnapshot(1);
      ASSERT_TRUE(waitFor(call));
      text = failureText(call);
    }
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
  // An error answering a signal call arrives as a CoreError carrying the core's text unchanged,
  // not as a bridge failure.
  core.reply(testing::bytesOf(wire::frame_error("process is no longer running")));
  auto signal = lib.sendProcessSignal(1, 1, ProcessSignalDto::kill);
  ASSERT_TRUE(waitFor(signal));
  EXPECT_THROW(async::takeResult(signal), CoreError);
  EXPECT_EQ(failureText(signal), QStringLiteral("process is no longer running"));
}

TEST_F(BridgeClientTest, DetailSectionsDecodeAndAnUnknownTagFails) {
  wire::ProcessDetailDto detail;
  // 18446744073709551615 is the largest 64-bit value, which must survive as the start time and as
  // the thread id.
  detail.identity = {77, 18446744073709551615ull};
  detail.files = wire::FileDetailSectionDto::available({{3, "vnode", "/tmp/a"}, {4, "socket", ""}});
  detail.sockets = wire::SocketDetailSectionDto::unsupported("no sockets here");
  wire::ThreadInspectionDto threads;
  threads.task_summary = wire::TaskSummaryDto{5, 0, true};
  threads.threads = {{18446744073709551615ull, 12.5, true, "running"}};
  detail.threads = wire::ThreadDetailSectionDto::available(threads);
  detail.security = wire::SecurityDetailSectionDto::restricted("operation not permitted");
  auto bytes = successReply(detail);
  core.reply(bytes);
  const auto decoded = await(lib.inspectProcessDetail(77, 1));
  EXPECT_EQ(decoded.identity.pid, 77);
  EXPECT_EQ(decoded.identity.startTimeUnixMs, 18446744073709551615ull);
  ASSERT_EQ(decoded.files.variant, DetailSectionVariant::available);
  ASSERT_EQ(decoded.files.value.size(), 2u);
  EXPECT_EQ(decoded.files.value[0].description, QStringLiteral("/tmp/a"));
  EXPECT_EQ(decoded.sockets.variant, DetailSectionVariant::unsupported);
  EXPECT_EQ(decoded.sockets.reason, QStringLiteral("no sockets here"));
  ASSERT_TRUE(decoded.threads.value.taskSummary.has_value());
  EXPECT_TRUE(decoded.threads.value.taskSummary->translated);
  EXPECT_EQ(decoded.threads.value.threads.at(0).tid, 18446744073709551615ull);
  EXPECT_EQ(decoded.security.variant, DetailSectionVariant::restricted);

  // The files section's tag sits right after the identity (1 + 4 + 8 bytes into the reply).
  bytes[1 + 12] = 4;
  // 4 is a tag the decoder does not know. It fails with UnimplementedError and an empty failure
  // text.
  core.reply(bytes);
  auto call = lib.inspectProcessDetail(77, 1);
  ASSERT_TRUE(waitFor(call));
  EXPECT_THROW(async::takeResult(call), UnimplementedError);
  EXPECT_EQ(failureText(call), QString());
}

TEST_F(BridgeClientTest, RepliesFromAnotherThreadCompleteOnTheEventLoop) {
  // The 50 ms delay makes the fake core post both replies from its own detached threads.
  core.reply(successReply(snapshotDto({testing::sampleRecordDto()})), 50);
  auto first = lib.collectProcessSnapshot(1);
  auto second = lib.collectProcessSnapshot(1);
  // Right after the call the reply is still sleeping, so the call cannot have finished yet.
  EXPECT_FALSE(first.isFinished());
  EXPECT_EQ(await(first).processes.size(), 1u);
  EXPECT_EQ(await(second).processes.size(), 1u);
  // The fake core's reply lives in process-wide state that outlives this test, so a one-byte reply
  // is set again without the delay argument.
  core.reply({0});
}

TEST(CoreLibStateTest, CallsBeforeInitFailAndInitRunsOnce) {
  FakeCore core;
  CoreLib lib;
  // Called before init, which must fail with a StateError.
  auto early = lib.collectProcessSnapshot(1);
  ASSERT_TRUE(waitFor(early));
  EXPECT_THROW(async::takeResult(early), StateError);
  EXPECT_TRUE(failureText(early).contains(QStringLiteral("has not been initialised")));

  // XOR with a nonzero constant always changes the hash, so init must refuse it.
  core.contentHash(CoreLib::expectedContentHash() ^ 0x5A5A);
  try {
    lib.init(FakeCore::path());
    ADD_FAILURE() << "a foreign content hash was accepted";
  } catch (const BridgeError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("out of sync"))) << e.message().toStdString();
  }
  // The failed init leaves the library uninitialised, so a later init with the right hash still
  // succeeds.
  EXPECT_FALSE(lib.initialized());

  core.contentHash(CoreLib::expectedContentHash());
  lib.init(FakeCore::path());
  EXPECT_TRUE(lib.initialized());
  // A second init after success is refused.
  EXPECT_THROW(lib.init(FakeCore::path()), StateError);
}

TEST(CoreWireTest, Utf8Validation) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool valid;
  };
  // F4 8F BF BF is U+10FFFF, the highest valid code point. C1 BF and E0 80 80 are overlong. ED B0
  // 80 is a surrogate. F4 90 80 80 lies above U+10FFFF, and F5 can never start a sequence. A lone
  // 80 is a stray continuation byte, and E2 9C is cut short.
  const Case cases[] = {
      {{}, true},
      {{'a', 'b'}, true},
      {{0xC3, 0xA4}, true},
      {{0xE2, 0x9C, 0x93}, true},
      {{0xF0, 0x9F, 0x98, 0x80}, true},
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},
      {{0xC3}, false},
      {{0xC1, 0xBF}, false},
      {{0xE0, 0x80, 0x80}, false},
      {{0xED, 0xB0, 0x80}, false},
      {{0xF4, 0x90, 0x80, 0x80}, false},
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0x80}, false},
      {{0xE2, 0x9C}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string_view bytes(reinterpret_cast<const char*>(cases[i].bytes.data()),
                                 cases[i].bytes.size());
    EXPECT_EQ(kestrune::text::is_valid_utf8(bytes), cases[i].valid);
  }
}

}  // namespace
}  // namespace kestrune::app

namespace kestrune::app {
namespace {

// Damaged replies (flipped, dropped and cut bytes) either decode or fail with a bridge error; never
// worse.
// Poll after poll through one memo: every text reads as sent, and a text whose bytes stayed under
// the same identity is the earlier string itself (one copy shared by both snapshots).
TEST(CoreWireTest, TheTextMemoSharesOnlyTextsWhoseBytesStayed) {
  using Change = void (*)(wire::ProcessRecordDto&);
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"nothing", [](wire::ProcessRecordDto&) {}},
      {"an exec: another command line", [](wire::ProcessRecordDto& r) { r.command_line += "x"; }},
      {"a non-ASCII name of the same length",
       [](wire::ProcessRecordDto& r) { r.name = "Worker \xe2\x9c\x97"; }},
      {"a non-ASCII user that stays, an ASCII path that changes",
       [](wire::ProcessRecordDto& r) { r.executable_path = "/usr/bin/other"; }},
      {"an icon appears", [](wire::ProcessRecordDto& r) { r.icon_uri = "file:///i/1.png"; }},
      {"another start time: another process",
       [](wire::ProcessRecordDto& r) { ++r.start_time_unix_ms; }},
  };
  // Empty texts are excluded, since two empty strings can point to the same data without any memo
  // involved.
  const auto shared = [](const QString& a, const QString& b) {
    return !a.isEmpty() && a.constData() == b.constData();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire::ProcessSnapshotDto sent;
    sent.platform = "linux";
    sent.processes = {testing::sampleRecordDto(1), testing::sampleRecordDto(2)};
    // A fresh memo for each case, so only this case's first decode is remembered.
    SnapshotTextMemo memo;
    const auto decode = [&] {
      const std::vector<std::uint8_t> bytes = testing::successReply(sent);
      // Skips the leading reply byte that successReply puts ahead of the value; the decoder reads
      // only the value.
      ReplyReader reader(std::span<const std::uint8_t>(bytes).subspan(1));
      return decodeProcessSnapshot(reader, memo);
    };
    const ProcessSnapshotDto first = decode();
    c.change(sent.processes[0]);
    const ProcessSnapshotDto second = decode();

    const ProcessRecordDto& before = first.processes[0];
    const ProcessRecordDto& after = second.processes[0];
    const wire::ProcessRecordDto& now = sent.processes[0];
    // A changed start time means another process, so none of its texts may be shared.
    const bool sameProcess = before.startTimeUnixMs == after.startTimeUnixMs;
    const std::pair<const QString*, const QString*> texts[] = {
        {&before.user, &after.user},
        {&before.name, &after.name},
        {&before.executablePath, &after.executablePath},
        {&before.commandLine, &after.commandLine},
        {&before.appBundlePath, &after.appBundlePath}};
    const std::string sentTexts[] = {now.user, now.name, now.executable_path, now.command_line,
                                     now.app_bundle_path};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      const auto& [old, fresh] = texts[i];
      EXPECT_EQ(*fresh, QString::fromStdString(sentTexts[i])) << i;
      // Shared exactly when the process is the same and the text is equal. A same-length name with
      // a different symbol still differs, so it is not shared.
      EXPECT_EQ(shared(*old, *fresh), sameProcess && *old == *fresh) << i;
    }
    EXPECT_EQ(after.iconUri, now.icon_uri
                                 ? std::optional<QString>(QString::fromStdString(*now.icon_uri))
                                 : std::nullopt);
    // The process that did not change shares every text.
    EXPECT_TRUE(shared(first.processes[1].commandLine, second.processes[1].commandLine));
    EXPECT_TRUE(shared(first.processes[1].user, second.processes[1].user));
  }
}

// A process whose bytes did not change is handed its last record; a change in any one field, of
// this process only, reaches the next decoded snapshot, exactly as a decoder without memory reads
// it, and the process beside it keeps its record.
TEST(CoreWireTest, TheDecodeMemoPassesOnAChangeInAnyOneField) {
  using Change = void (*)(wire::ProcessRecordDto&);
  const struct {
    const char* field;
    Change change;
  } cases[] = {
      {"ppid", [](wire::ProcessRecordDto& r) { r.ppid = 77; }},
      {"uid", [](wire::ProcessRecordDto& r) { r.uid = 501; }},
      {"user", [](wire::ProcessRecordDto& r) { r.user = "jurgen"; }},
      {"status", [](wire::ProcessRecordDto& r) { r.status = wire::ProcessStatusDto::zombie; }},
      {"rss", [](wire::ProcessRecordDto& r) { r.rss_bytes = 4096; }},
      {"virtual memory", [](wire::ProcessRecordDto& r) { r.virtual_memory_bytes = 8192; }},
      {"cpu time", [](wire::ProcessRecordDto& r) { ++r.cpu_time_nanos; }},
      {"threads", [](wire::ProcessRecordDto& r) { r.thread_count = 8; }},
      {"open files", [](wire::ProcessRecordDto& r) { r.open_file_count = 13; }},
      {"nice", [](wire::ProcessRecordDto& r) { r.nice = 5; }},
      {"priority", [](wire::ProcessRecordDto& r) { r.priority = 20; }},
      {"cpu", [](wire::ProcessRecordDto& r) { r.cpu_usage = 0.0; }},
      {"gpu", [](wire::ProcessRecordDto& r) { r.gpu_usage = 0.5; }},
      {"network in", [](wire::ProcessRecordDto& r) { r.network_in_bytes_per_second = 1.0; }},
      {"network out", [](wire::ProcessRecordDto& r) { r.network_out_bytes_per_second = 2.0; }},
      {"total in", [](wire::ProcessRecordDto& r) { r.total_network_in_bytes = 1; }},
      {"total out", [](wire::ProcessRecordDto& r) { r.total_network_out_bytes = 100; }},
      {"tree cpu", [](wire::ProcessRecordDto& r) { r.tree_cpu_usage = 51.0; }},
      {"tree gpu", [](wire::ProcessRecordDto& r) { r.tree_gpu_usage = 2.0; }},
      {"tree rss", [](wire::ProcessRecordDto& r) { ++r.tree_rss_bytes; }},
      {"tree in", [](wire::ProcessRecordDto& r) { r.tree_network_in_bytes_per_second = 3.0; }},
      {"tree out", [](wire::ProcessRecordDto& r) { r.tree_network_out_bytes_per_second = 4.0; }},
      {"descendants", [](wire::ProcessRecordDto& r) { r.descendant_count = 4; }},
      {"name", [](wire::ProcessRecordDto& r) { r.name = "Worker \xe2\x9c\x97"; }},
      {"executable", [](wire::ProcessRecordDto& r) { r.executable_path = "/usr/bin/workex"; }},
      {"command line", [](wire::ProcessRecordDto& r) { r.command_line = "worker --flaq"; }},
      {"command line, longer", [](wire::ProcessRecordDto& r) { r.command_line += " -v"; }},
      {"bundle", [](wire::ProcessRecordDto& r) { r.app_bundle_path.clear(); }},
      {"icon appears", [](wire::ProcessRecordDto& r) { r.icon_uri = "file:///i/1.png"; }},
      {"start time", [](wire::ProcessRecordDto& r) { ++r.start_time_unix_ms; }},
  };
  // A null memo decodes without memory, which gives the reference result to compare against.
  const auto decodeWith = [](const wire::ProcessSnapshotDto& sent, SnapshotTextMemo* memo) {
    const std::vector<std::uint8_t> bytes = testing::successReply(sent);
    ReplyReader reader(std::span<const std::uint8_t>(bytes).subspan(1));
    return memo != nullptr ? decodeProcessSnapshot(reader, *memo) : decodeProcessSnapshot(reader);
  };
  // Every change is tried with and without an icon on the changed record, so "icon appears" also
  // covers one icon replacing another.
  for (const bool iconBefore : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.field) + (iconBefore ? ", with an icon before" : ""));
      wire::ProcessSnapshotDto sent;
      sent.platform = "linux";
      sent.processes = {testing::sampleRecordDto(1), testing::sampleRecordDto(2),
                        testing::sampleRecordDto(3)};
      if (iconBefore) sent.processes[1].icon_uri = "file:///i/0.png";
      SnapshotTextMemo memo;
      const ProcessSnapshotDto first = decodeWith(sent, &memo);
      // Twice unchanged: the memo hands the records back.
      const ProcessSnapshotDto same = decodeWith(sent, &memo);
      // A second decode of unchanged bytes must equal the first.
      ASSERT_EQ(same, first);
      const wire::ProcessRecordDto before = sent.processes[1];
      c.change(sent.processes[1]);
      // Guards that the change really alters the encoded bytes; otherwise the case would prove
      // nothing.
      ASSERT_NE(testing::successReply(sent), [&] {
        wire::ProcessSnapshotDto unchanged = sent;
        unchanged.processes[1] = before;
        return testing::successReply(unchanged);
      }());
      const ProcessSnapshotDto changed = decodeWith(sent, &memo);
      const ProcessSnapshotDto fresh = decodeWith(sent, nullptr);
      // With the memo, the changed snapshot must read exactly as a decode without memory reads it.
      EXPECT_EQ(changed, fresh);
      ASSERT_EQ(changed.processes.size(), 3u);
      // The records beside the changed one must come through as before.
      EXPECT_EQ(changed.processes[0], first.processes[0]);
      EXPECT_EQ(changed.processes[2], first.processes[2]);
      // And back: the memo now holds the changed record, so the old bytes are decoded again.
      sent.processes[1] = before;
      // After going back, the memo holds the changed record, so the old bytes must be decoded
      // anew, not mistaken for what is remembered.
      EXPECT_EQ(decodeWith(sent, &memo), first);
    }
  }
}

// Through processes that end, come (also ahead of the others), repeat and fall away, every
// snapshot decoded through one memo reads as it does without the memo, and so does the same reply
// decoded once more, when the memo hands back every record it holds.
TEST(CoreWireTest, TheDecodeMemoKeepsEachRecordAsProcessesComeAndGo) {
  // Gives each pid its own name, command line, CPU figure and start time, so no two processes'
  // records are alike.
  const auto record = [](std::int32_t pid) {
    wire::ProcessRecordDto r = testing::sampleRecordDto(pid);
    r.name = "Worker " + std::to_string(pid);
    r.command_line = "worker --id=" + std::to_string(pid);
    r.cpu_usage = pid;
    r.start_time_unix_ms += static_cast<std::uint64_t>(pid);
    return r;
  };
  const struct {
    const char* what;
    std::vector<std::int32_t> pids;
  } polls[] = {
      {"first", {1, 2, 3, 4, 5}},
      {"the first ends", {2, 3, 4, 5}},
      {"one comes ahead of the others", {9, 2, 3, 4, 5}},
      {"one ends in the middle, one repeats, one comes last", {9, 2, 3, 3, 5, 6}},
      {"all but one end", {5}},
      {"many come", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"one twice, both ahead of where it stood", {7, 7, 8}},
      {"two of the same length swap places", {8, 7, 7}},
      {"the same processes in the same order", {8, 7, 7}},
  };
  // One memo across every poll, so each snapshot meets whatever the earlier polls left in it.
  SnapshotTextMemo memo;
  for (const auto& poll : polls) {
    SCOPED_TRACE(poll.what);
    wire::ProcessSnapshotDto sent;
    sent.platform = "linux";
    for (const std::int32_t pid : poll.pids) sent.processes.push_back(record(pid));
    const std::vector<std::uint8_t> bytes = testing::successReply(sent);
    const auto decode = [&](SnapshotTextMemo* with) {
      ReplyReader reader(std::span<const std::uint8_t>(bytes).subspan(1));
      return with != nullptr ? decodeProcessSnapshot(reader, *with) : decodeProcessSnapshot(reader);
    };
    // The decode without a memo is the reference for both memo decodes.
    const ProcessSnapshotDto fresh = decode(nullptr);
    EXPECT_EQ(decode(&memo), fresh);
    // The second memo decode of identical bytes must find every record already held and return the
    // same result.
    EXPECT_EQ(decode(&memo), fresh) << "decoded again, every record handed back";
  }
}

TEST(CoreWireTest, DamagedRepliesNeverCrashTheDecoder) {
  wire::ProcessDetailDto detail;
  detail.identity = {9, 10};
  detail.files = wire::FileDetailSectionDto::available({{3, "vnode", "/tmp/ä"}});
  detail.sockets = wire::SocketDetailSectionDto::available(
      {{"TCP", "127.0.0.1", 80, false, "1.2.3.4", 443, true, "ESTABLISHED"}});
  wire::ThreadInspectionDto threads;
  threads.task_summary = wire::TaskSummaryDto{2, 3, false};
  threads.threads = {{1, 2.0, false, "running"}, {2, 0.5, true, "waiting"}};
  detail.threads = wire::ThreadDetailSectionDto::available(threads);
  detail.security = wire::SecurityDetailSectionDto::available({});
  wire::ProcessSnapshotDto snapshot;
  snapshot.platform = "macos";
  snapshot.processes = {testing::sampleRecordDto(1), testing::sampleRecordDto(2)};
  const std::vector<std::uint8_t> originals[] = {testing::successReply(snapshot),
                                                 testing::successReply(detail)};

  // A fixed seed makes every run make the same edits.
  std::mt19937 random(5);
  for (int round = 0; round < 4000; ++round) {
    // Rounds alternate between the snapshot and the detail reply.
    const bool isSnapshot = round % 2 == 0;
    std::vector<std::uint8_t> bytes = originals[isSnapshot ? 0 : 1];
    // Makes one to four edits each round, stopping early once the bytes are empty.
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !bytes.empty(); --edits) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          bytes.resize(at);
          break;
      }
    }
    // Skips the leading reply byte only when there is one, since subspan(1) of an empty span is
    // out of range.
    ReplyReader reader(std::span<const std::uint8_t>(bytes).subspan(bytes.empty() ? 0 : 1));
    // Only a BridgeError is caught, so any other exception escaping the decoder fails the test.
    try {
      if (isSnapshot) {
        (void)decodeProcessSnapshot(reader);
      } else {
        (void)decodeProcessDetail(reader);
      }
    } catch (const BridgeError&) {
      // Refused as it should be.
    }
  }
}

}  // namespace
}  // namespace kestrune::app
