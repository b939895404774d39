// Byte-level tests of the codec, the transfer records and the decode path of every function id.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "wire/dispatch.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"
#include "wire/wire_codec.h"

namespace kestrune::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes one value into a fresh writer and returns its bytes.
template <typename T>
Bytes encoded(const T& value) {
  WireWriter out;
  encode(out, value);
  return out.to_vector();
}

// Little-endian, lowest byte first: 256 becomes {0, 1, 0, 0, 0, 0, 0, 0}.
Bytes u64_bytes(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

Bytes i32_bytes(std::int32_t v) {
  Bytes b;
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Integers are little-endian. A string is an i32 byte count followed by its UTF-8 bytes; an
// optional is a presence byte followed by its value. A reply is an action byte (0 for success, 1
// for error) followed by its payload, and an enum is its i32 index. "Grüße" counts 7 bytes because
// ü and ß take two each. The restricted reason is 24 bytes, and the literal's end minus one drops
// its terminating NUL.
TEST(WireBytes, MatchTheDocumentedExamples) {
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  auto writer_bytes = [](auto fill) {
    WireWriter out;
    fill(out);
    return out.to_vector();
  };
  const Case cases[] = {
      {"empty string", writer_bytes([](WireWriter& w) { w.put_string(""); }), {0, 0, 0, 0}},
      {"absent option",
       writer_bytes([](WireWriter& w) { w.put_optional_string(std::nullopt); }),
       {0}},
      {"present empty string",
       writer_bytes([](WireWriter& w) { w.put_optional_string(std::string()); }),
       {1, 0, 0, 0, 0}},
      {"umlaut counts bytes",
       writer_bytes([](WireWriter& w) { w.put_string("Grüße"); }),
       {7, 0, 0, 0, 'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'}},
      {"detail arguments for pid 7, start 256",
       writer_bytes([](WireWriter& w) {
         w.put_i32(7);
         // Seven as an i32 and then 256 as a u64 give {7, 0, 0, 0} followed by {0, 1, 0, 0, 0, 0,
         // 0, 0}.
         w.put_u64(256);
       }),
       {7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"unit success reply", frame_success(Unit{}).to_vector(), {0}},
      {"error reply", frame_error("lock poisoned").to_vector(),
       cat({{1, 13, 0, 0, 0},
            Bytes{'l', 'o', 'c', 'k', ' ', 'p', 'o', 'i', 's', 'o', 'n', 'e', 'd'}})},
      {"empty list", encoded(ProcessSnapshotDto{5, "", {}}),
       cat({u64_bytes(5), {0, 0, 0, 0}, {0, 0, 0, 0}})},
      {"restricted section", encoded(FileDetailSectionDto::restricted("protected system process")),
       cat({{1, 0, 0, 0, 24, 0, 0, 0},
            Bytes(std::begin("protected system process"),
                  std::end("protected system process") - 1)})},
      {"absent task summary before the thread list",
       encoded(ThreadInspectionDto{}),
       {0, 0, 0, 0, 0}},
      {"signal index", encoded(ProcessSignalDto::resume), {3, 0, 0, 0}},
      {"status index", encoded(ProcessStatusDto::unknown), {4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// Any non-zero byte reads as true, and finish() confirms that exactly one byte was consumed.
TEST(WireBytes, AnyNonZeroBoolByteReadsTrue) {
  for (std::uint8_t byte : std::initializer_list<std::uint8_t>{0, 1, 2, 255}) {
    SCOPED_TRACE(static_cast<int>(byte));
    WireReader in(std::span<const std::uint8_t>(&byte, 1));
    EXPECT_EQ(in.read_bool(), byte != 0);
    in.finish();
  }
}

// put_f64 must write the raw bit pattern, keeping NaN payloads and the sign of -0.0. The
// comparison goes through bit_cast because NaN never compares equal, and -0.0 compares equal to
// 0.0.
TEST(WireBytes, FloatBitPatternsPassUnchanged) {
  const std::uint64_t patterns[] = {
      0x7FF8000000000001ULL,  // quiet NaN with payload
      0xFFF4000000000000ULL,  // negative signalling NaN
      std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity()),
      std::bit_cast<std::uint64_t>(-0.0),
  };
  for (std::uint64_t bits : patterns) {
    SCOPED_TRACE(bits);
    WireWriter out;
    out.put_f64(std::bit_cast<double>(bits));
    EXPECT_EQ(out.to_vector(), u64_bytes(bits));
    WireReader in(out.bytes());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(in.read_f64()), bits);
  }
}

// pid, ppid and uid take four bytes each. The empty user is only its count at 12, the status index
// sits at 16, and rss_bytes is at 20.
TEST(WireBytes, ProcessRecordFieldsSitAtTheirOffsets) {
  ProcessRecordDto record;
  record.pid = 11;
  record.ppid = 22;
  record.uid = 33;
  record.status = ProcessStatusDto::zombie;
  record.rss_bytes = 44;
  record.start_time_unix_ms = 55;
  record.icon_uri = "file:///i.png";
  Bytes bytes = encoded(record);
  auto i32_at = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u64_at = [&](std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  EXPECT_EQ(i32_at(0), 11);
  EXPECT_EQ(i32_at(4), 22);
  EXPECT_EQ(i32_at(8), 33);
  EXPECT_EQ(i32_at(12), 0);  // empty user
  EXPECT_EQ(i32_at(16), 3);  // zombie
  EXPECT_EQ(u64_at(20), 44u);
  // 3 u64, 2 u32, 2 i32, 4 f64, 2 u64, 2 f64, u64, 2 f64, u64 after the status; then the start
  // time.
  const std::size_t start_at = 20 + 24 + 8 + 8 + 32 + 16 + 16 + 8 + 16 + 8;
  EXPECT_EQ(u64_at(start_at), 55u);
  // Four empty texts, then the present icon.
  EXPECT_EQ(bytes.size(), start_at + 8 + 16 + 1 + 4 + 13);
  // The icon's presence byte comes after the start time and the four empty four-byte texts, at
  // offset 180.
  EXPECT_EQ(bytes[start_at + 8 + 16], 1);

  record.icon_uri.reset();
  Bytes without_icon = encoded(record);
  // An absent icon is a single 0 byte, so the record ends at 181 bytes.
  EXPECT_EQ(without_icon.back(), 0);
  EXPECT_EQ(without_icon.size(), start_at + 8 + 16 + 1);
}

// Decodes what `encode` wrote and requires the same value with every byte consumed.
template <typename T, typename Decode>
void expect_round_trip(const T& value, Decode decode) {
  Bytes bytes = encoded(value);
  WireReader in(bytes);
  EXPECT_EQ(decode(in), value);
  // finish() must not throw, so decode consumed every byte that encode wrote.
  EXPECT_NO_THROW(in.finish());
}

// Uses edge values: the top bit and the maximum of u64, a negative nice, multi-byte UTF-8 in every
// text, and a present icon.
ProcessRecordDto sample_record(std::int32_t pid) {
  ProcessRecordDto r;
  r.pid = pid;
  r.ppid = 1;
  r.uid = 501;
  r.user = "jürgen";
  r.status = ProcessStatusDto::sleeping;
  r.rss_bytes = 1ULL << 40;
  r.virtual_memory_bytes = std::numeric_limits<std::uint64_t>::max();
  r.cpu_time_nanos = 1ULL << 63;
  r.thread_count = 12;
  r.open_file_count = 34;
  r.nice = -20;
  r.priority = 31;
  r.cpu_usage = 12.5;
  r.network_in_bytes_per_second = 1.25;
  r.network_out_bytes_per_second = 2.5;
  r.total_network_in_bytes = 100;
  r.total_network_out_bytes = 200;
  r.tree_cpu_usage = 50.75;
  r.tree_rss_bytes = 3ULL << 41;
  r.tree_network_in_bytes_per_second = 3.5;
  r.tree_network_out_bytes_per_second = 4.5;
  r.descendant_count = 9;
  r.start_time_unix_ms = 1700000000123;
  r.name = "Übersicht 日本";
  r.executable_path = "/Applications/Übersicht.app/Contents/MacOS/Übersicht";
  r.command_line = "Übersicht --flag";
  r.app_bundle_path = "/Applications/Übersicht.app";
  r.icon_uri = "file:///tmp/kestrune/process-icons/%C3%9C.png";
  return r;
}

TEST(TransferRoundTrip, EveryRecordSurvivesEncodeAndDecode) {
  ProcessSnapshotDto snapshot{1700000000000, "macos", {sample_record(1), sample_record(2)}};
  // One record without an icon covers both branches of the optional.
  snapshot.processes[1].icon_uri.reset();
  expect_round_trip(snapshot, decode_process_snapshot);
  // A negative pid and a start value with only the top bit set.
  expect_round_trip(ProcessIdentityDto{-5, 1ULL << 63}, decode_process_identity);

  ProcessDetailDto detail;
  detail.identity = {77, 1234};
  detail.files =
      FileDetailSectionDto::available({{0, "vnode", "/dev/null"}, {3, "socket", "Grüße"}});
  detail.sockets = SocketDetailSectionDto::available(
      {{"tcp", "127.0.0.1", 8080, false, "10.0.0.2", 443, true, "ESTABLISHED"}});
  detail.threads = ThreadDetailSectionDto::available(
      {TaskSummaryDto{3, 0, true}, {{101, 33.25, true, "running"}, {102, 0.0, false, "waiting"}}});
  detail.security =
      SecurityDetailSectionDto::available({"unknown", "Behörde", "TEAM", "com.example", "", true,
                                           "local", false, true, "x86_64", false});
  expect_round_trip(detail, decode_process_detail);

  // Every non-available tag appears at least once, each with its reason.
  ProcessDetailDto missing;
  missing.identity = {1, 2};
  missing.files = FileDetailSectionDto::not_found("no such process");
  missing.sockets = SocketDetailSectionDto::unsupported("not on this platform");
  missing.threads = ThreadDetailSectionDto::restricted("protected system process");
  missing.security = SecurityDetailSectionDto::not_found("no such process");
  expect_round_trip(missing, decode_process_detail);

  expect_round_trip(NetworkStreamConfigDto{2500, true}, decode_network_stream_config);
  expect_round_trip(NetworkStreamControlDto{{700, false}, 5}, decode_network_stream_control);
  expect_round_trip(NetworkStreamStatusDto{5, 700, true}, decode_network_stream_status);
  // The second event carries the maximum u64 value.
  expect_round_trip(
      NetworkEventBatchDto{
          9, {{1, 0, 10, 20, 0}, {2, 0, std::numeric_limits<std::uint64_t>::max(), 0, 0}}},
      decode_network_event_batch);
  for (ProcessSignalDto signal : {ProcessSignalDto::terminate, ProcessSignalDto::kill,
                                  ProcessSignalDto::suspend, ProcessSignalDto::resume}) {
    expect_round_trip(signal, decode_process_signal);
  }
}

// encoded_size must agree with the bytes actually written. This includes an absent icon (one byte)
// and a present empty icon (five bytes).
TEST(TransferRoundTrip, RecordSizeIsTheNumberOfBytesWritten) {
  ProcessRecordDto bare;
  ProcessRecordDto without_icon = sample_record(3);
  without_icon.icon_uri.reset();
  ProcessRecordDto with_empty_icon = sample_record(4);
  with_empty_icon.icon_uri = "";
  for (const ProcessRecordDto& record : {bare, sample_record(1), without_icon, with_empty_icon}) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(encoded_size(record), encoded(record).size());
  }
}

TEST(TransferRoundTrip, ReaderRejectsUnknownTagsAndStatuses) {
  Bytes bad_status = encoded(sample_record(1));
  // The user "jürgen" is 7 bytes, so the status index starts at 12 + 4 + 7 = 23. Writing 5 into
  // its low byte gives an index one past unknown at 4.
  bad_status[12 + 4 + 7] = 5;  // after pid, ppid, uid and the 7-byte user "jürgen"
  WireReader status_reader(bad_status);
  EXPECT_THROW(decode_process_record(status_reader), WireError);

  // An identity (i32 1, u64 2) followed by a section tag of 4, which decode_process_detail must
  // reject.
  Bytes bad_tag = cat({i32_bytes(1), u64_bytes(2), i32_bytes(4)});
  WireReader tag_reader(bad_tag);
  EXPECT_THROW(decode_process_detail(tag_reader), WireError);
}

// What a decode step of function `id` makes of argument bytes: "" when they decode, else the
// failure text.
std::string decode_failure(std::int32_t id, const Bytes& bytes, std::int32_t allocated = -1) {
  Bytes buffer = bytes;
  std::int32_t filled = static_cast<std::int32_t>(bytes.size());
  if (allocated >= 0) buffer.resize(static_cast<std::size_t>(allocated), 0);
  try {
    decode_arguments(function_entry(id)->decode, buffer.data(), allocated >= 0 ? allocated : filled,
                     filled);
    return "";
  } catch (const WireError& error) {
    return error.what();
  }
}

// Function 6 reads an i32 and a u64, so a 13th byte is reported at read position 12. Function 3
// reads no argument bytes. Function 9 rejects signal indexes past resume at 3, as well as negative
// ones. In the UTF-8 cases, 0xC3 followed by 0x28 lacks a continuation byte, 0xC0 never starts a
// valid sequence, and 0xED 0xA0 0x80 encodes a surrogate.
TEST(DecodeStep, MalformedArgumentsFailWithTheirReason) {
  const std::string unreachable =
      "internal error: entered unreachable code: Invalid variant for ProcessSignalDto: ";
  struct Case {
    const char* name;
    std::int32_t id;
    Bytes bytes;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"detail with a trailing byte", 6, cat({i32_bytes(7), u64_bytes(256), {0}}),
       "argument bytes do not end where the arguments end: read position 12, filled length 13"},
      {"version with a trailing byte",
       3,
       {0},
       "argument bytes do not end where the arguments end: read position 0, filled length 1"},
      {"signal index 4", 9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(4)}), unreachable + "4"},
      {"signal index 7", 9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(7)}), unreachable + "7"},
      {"signal index -1", 9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(-1)}), unreachable + "-1"},
      {"message ends inside a u64", 6, cat({i32_bytes(7), {1, 2, 3, 4, 5}}),
       "failed to fill whole buffer"},
      {"empty snapshot arguments", 1, {}, "failed to fill whole buffer"},
      {"bad UTF-8",
       2,
       {1, 3, 0, 0, 0, 'a', 0xC3, 0x28},
       "invalid UTF-8 in string: the valid part ends at byte 1 of 3"},
      {"overlong UTF-8",
       2,
       {1, 2, 0, 0, 0, 0xC0, 0xAF},
       "invalid UTF-8 in string: the valid part ends at byte 0"},
      {"UTF-16 surrogate",
       2,
       {1, 3, 0, 0, 0, 0xED, 0xA0, 0x80},
       "invalid UTF-8 in string: the valid part ends at byte 0"},
      {"negative string count", 2, cat({{1}, i32_bytes(-1)}), "invalid byte count -1: negative"},
      {"oversized string count", 2, cat({{1}, i32_bytes(0x7FFFFFFF), {'a'}}),
       "invalid byte count 2147483647: only 1 bytes left"},
      {"stream control cut short", 7, cat({u64_bytes(700), {0}}), "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure = decode_failure(c.id, c.bytes);
    // Only a prefix is compared, since the messages may go on past the checked text.
    EXPECT_EQ(failure.substr(0, c.expected_prefix.size()), c.expected_prefix) << failure;
  }
}

// The bytes here end exactly where the arguments do. Zero padding beyond the filled length, as
// with 64 and 128, is ignored. Function 2 accepts both a present string and an absent one, and
// function 9 accepts signal index 3.
TEST(DecodeStep, AcceptsArgumentsThatEndAtTheFilledLength) {
  EXPECT_EQ(decode_failure(3, {}), "");
  EXPECT_EQ(decode_failure(3, {}, 64), "");
  EXPECT_EQ(decode_failure(1, u64_bytes(1000), 128), "");
  EXPECT_EQ(decode_failure(2, {1, 4, 0, 0, 0, 't', 'm', 'p', '/'}), "");
  EXPECT_EQ(decode_failure(2, {0}), "");
  EXPECT_EQ(decode_failure(9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(3)})), "");
  // A string count may reach into the zeroed area beyond the filled length, but the position
  // check still rejects the message.
  EXPECT_NE(decode_failure(2, {1, 8, 0, 0, 0}, 32), "");
}

// All three calls must throw: a filled length past the allocated one, a negative allocated length,
// and a null buffer with non-zero lengths.
TEST(DecodeStep, RejectsInconsistentBufferLengths) {
  Bytes buffer(8, 0);
  EXPECT_THROW(decode_arguments(function_entry(1)->decode, buffer.data(), 4, 8), WireError);
  EXPECT_THROW(decode_arguments(function_entry(1)->decode, buffer.data(), -1, 0), WireError);
  EXPECT_THROW(decode_arguments(function_entry(1)->decode, nullptr, 8, 8), WireError);
}

TEST(DecodeStep, FunctionTableIsInAlphabeticalOrder) {
  // Ids outside the table, such as 0 and 10, yield nullptr instead of an entry.
  EXPECT_EQ(function_entry(0), nullptr);
  EXPECT_EQ(function_entry(10), nullptr);
  std::string previous;
  for (std::int32_t id = 1; id <= kFunctionCount; ++id) {
    std::string name = function_entry(id)->name;
    // The strict comparison also fails on a duplicate name.
    EXPECT_LT(previous, name);
    previous = name;
  }
  EXPECT_STREQ(function_entry(6)->name, "inspect_process_detail");
  EXPECT_STREQ(function_entry(9)->name, "send_process_signal");
}

// valid_utf8_prefix counts the leading bytes that form complete, valid sequences. It stops before
// a sequence above U+10FFFF, one cut short, a stray continuation byte or 0xFF.
TEST(Utf8, ValidPrefixMatchesTheStandard) {
  struct Case {
    Bytes bytes;
    std::size_t valid;
  };
  const Case cases[] = {
      {{'a', 'b'}, 2},
      {{0xC3, 0xBC}, 2},
      {{0xE2, 0x82, 0xAC}, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 4},
      {{'a', 0xF4, 0x90, 0x80, 0x80}, 1},  // beyond U+10FFFF
      {{0xE2, 0x82}, 0},                   // cut short
      {{0x80}, 0},                         // stray continuation
      {{'x', 0xFF}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace kestrune::wire
