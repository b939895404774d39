// Tests of the core's callable functions: the engine holder, the icon-cache cell, the
// network-stream functions and the conversions of library records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "api/api.h"
#include "api/conversions.h"
#include "api/network_stream.h"
#include "api/process_signal.h"
#include "engine.h"
#include "platform/host.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::api {
namespace {

// Halves round up in size (1.5 to 2, 2.5 to 3, not to 2), while 123456.49 rounds down. Negatives,
// -0.5 and NaN give 0, and 1e30 and infinity saturate. The largest double below 2^64 must convert
// exactly rather than saturate.
TEST(NetworkStream, RatesRoundHalvesAwayFromZeroAndSaturate) {
  struct Case {
    double rate;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0.4, 0},
      {1.5, 2},
      {2.5, 3},
      {-4.0, 0},
      {-0.5, 0},
      {std::nan(""), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
      {18446744073709549568.0, 18446744073709549568ULL},  // the largest double below 2^64
      {123456.49, 123456},
  };
  for (const Case& c : cases) {
    // Labels any failure with the rate being tested.
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(rate_to_u64(c.rate), c.expected);
  }
}

TEST(NetworkStream, EventTakesRatesAndLeavesReservedFieldsZero) {
  // Only the two fractional rates reach the event, rounded to 2 and 0; 999 and 888 do not appear,
  // and the fields without a rate stay zero.
  core::NetworkRates rates{1.5, 0.4, 999, 888};
  wire::NetworkEventDto event = network_event_from_rates(42, rates);
  EXPECT_EQ(event, (wire::NetworkEventDto{42, 0, 2, 0, 0}));
}

TEST(NetworkStream, ConfigControlAndStatusAreStateless) {
  EXPECT_EQ(default_network_stream_config(), (wire::NetworkStreamConfigDto{1000, false}));
  // The two clock reads bracket the call, so started_at must be a unix-millisecond time taken
  // during it.
  std::uint64_t before = core::unix_millis();
  wire::NetworkStreamControlDto control = create_network_stream_control({2500, true});
  std::uint64_t after = core::unix_millis();
  EXPECT_EQ(control.config, (wire::NetworkStreamConfigDto{2500, true}));
  EXPECT_GE(control.started_at_unix_ms, before);
  EXPECT_LE(control.started_at_unix_ms, after);
  // The status echoes 5 and 700 from the control and reports true even though the config's flag is
  // false, so that flag is not copied through.
  EXPECT_EQ(network_stream_status({{700, false}, 5}), (wire::NetworkStreamStatusDto{5, 700, true}));
}

TEST(NetworkStream, PollReturnsEventsInPidOrder) {
  ApiResult<wire::NetworkEventBatchDto> batch = poll_network_event_batch({{1000, false}, 0});
  ASSERT_TRUE(batch);
  // Strictly increasing pids also mean no pid appears twice in a batch.
  for (std::size_t i = 1; i < batch.value().events.size(); ++i) {
    EXPECT_LT(batch.value().events[i - 1].pid, batch.value().events[i].pid);
  }
  EXPECT_GT(batch.value().generated_at_unix_ms, 0u);
}

TEST(Conversions, RecordKeepsEveryFieldWithoutRounding) {
  // Every field gets a distinct value so a swapped or dropped field shows. Fractions such as
  // 18.125 and 20.25 are exact in binary, so comparing doubles for equality detects any rounding
  // in the conversion.
  core::ProcessEntry entry;
  entry.key = {4242, 1700000000999};
  entry.ppid = 1;
  entry.uid = 501;
  entry.user = "jürgen";
  entry.state = core::ProcessState::Stopped;
  entry.rss_bytes = 11;
  entry.virtual_memory_bytes = 12;
  entry.cpu_time_nanos = 13;
  entry.thread_count = 14;
  entry.open_file_count = 15;
  entry.nice = -16;
  entry.priority = 17;
  entry.cpu_usage = 18.125;
  entry.gpu_usage = 19.5;
  entry.network_in_bytes_per_second = 20.25;
  entry.network_out_bytes_per_second = 21.75;
  entry.total_network_in_bytes = 22;
  entry.total_network_out_bytes = 23;
  entry.tree_cpu_usage = 24.5;
  entry.tree_gpu_usage = 25.5;
  entry.tree_rss_bytes = 26;
  entry.tree_network_in_bytes_per_second = 27.5;
  entry.tree_network_out_bytes_per_second = 28.5;
  entry.descendant_count = 29;
  entry.name = "name";
  entry.executable_path = "/bin/x";
  entry.command_line = "x -y";
  entry.app_bundle_path = "/A.app";
  entry.icon_uri = "file:///i.png";

  // The key's two parts split apart in the record: 4242 is the first field, and the start time
  // 1700000000999 comes after the descendant count.
  wire::ProcessRecordDto expected{
      4242,   1,        501,    "jürgen", wire::ProcessStatusDto::stopped,
      11,     12,       13,     14,       15,
      -16,    17,       18.125, 19.5,     20.25,
      21.75,  22,       23,     24.5,     25.5,
      26,     27.5,     28.5,   29,       1700000000999,
      "name", "/bin/x", "x -y", "/A.app", "file:///i.png"};
  EXPECT_EQ(process_record_to_dto(entry), expected);

  // The leading 7 has no field checked in the record; only the time, platform and processes are
  // compared.
  core::EngineSnapshot snapshot{7, 99, "macos", {entry, entry}};
  wire::ProcessSnapshotDto dto = process_snapshot_to_dto(snapshot);
  EXPECT_EQ(dto.generated_at_unix_ms, 99u);
  EXPECT_EQ(dto.platform, "macos");
  ASSERT_EQ(dto.processes.size(), 2u);
  EXPECT_EQ(dto.processes[1], expected);
}

// A capture of three processes whose fields all differ: texts past the short-string length and
// non-ASCII, an entry without icon and with empty texts, and values at the ends of their ranges.
core::EngineSnapshot capture_with_every_field_set() {
  core::ProcessEntry first;
  first.key = {4242, 1700000000999};
  first.ppid = 1;
  first.uid = 501;
  first.user = "jürgen-the-long-user-name";
  first.state = core::ProcessState::Stopped;
  first.rss_bytes = 11;
  first.virtual_memory_bytes = 12;
  first.cpu_time_nanos = 13;
  first.thread_count = 14;
  first.open_file_count = 15;
  first.nice = -16;
  first.priority = 17;
  first.cpu_usage = 18.125;
  first.gpu_usage = 19.5;
  first.network_in_bytes_per_second = 20.25;
  first.network_out_bytes_per_second = 21.75;
  first.total_network_in_bytes = 22;
  first.total_network_out_bytes = 23;
  first.tree_cpu_usage = 24.5;
  first.tree_gpu_usage = 25.5;
  first.tree_rss_bytes = 26;
  first.tree_network_in_bytes_per_second = 27.5;
  first.tree_network_out_bytes_per_second = 28.5;
  first.descendant_count = 29;
  first.name = "Näme of the first";
  first.executable_path = "/Applications/First.app/Contents/MacOS/first";
  first.command_line = "/Applications/First.app/Contents/MacOS/first --serve";
  first.app_bundle_path = "/Applications/First.app";
  first.icon_uri = "file:///cache/first-icon.png";
  core::ProcessEntry bare;
  bare.key = {7, 3};
  bare.ppid = 4242;
  bare.state = core::ProcessState::Zombie;
  core::ProcessEntry extreme = first;
  // extreme starts as a copy of first and pushes keys and counters to their limits. -0.0, infinity
  // and the smallest denormal have distinct bit patterns, so the byte comparison catches any path
  // that alters them.
  extreme.key = {std::numeric_limits<std::int32_t>::max(), UINT64_MAX};
  extreme.ppid = -1;
  extreme.uid = UINT32_MAX;
  extreme.state = core::ProcessState::Unknown;
  extreme.rss_bytes = UINT64_MAX;
  extreme.cpu_usage = -0.0;
  extreme.gpu_usage = std::numeric_limits<double>::infinity();
  extreme.tree_cpu_usage = std::numeric_limits<double>::denorm_min();
  extreme.descendant_count = UINT64_MAX - 1;
  extreme.name = "x";
  extreme.icon_uri = "";
  return core::EngineSnapshot{5, 1700000001234, "macos", {first, bare, extreme}};
}

TEST(Conversions, SnapshotWrittenFromTheCaptureIsItsTransferRecordsBytes) {
  const core::EngineSnapshot snapshot = capture_with_every_field_set();
  wire::WireWriter direct;
  // Both writers start with one byte so the snapshot is encoded at an odd offset in each.
  direct.put_u8(9);
  // Writes straight from the capture, skipping the transfer records the second writer goes
  // through.
  encode_process_snapshot(direct, snapshot);
  wire::WireWriter through_records;
  through_records.put_u8(9);
  wire::encode(through_records, process_snapshot_to_dto(snapshot));
  EXPECT_EQ(direct.to_vector(), through_records.to_vector());

  // An empty platform text and no processes must also produce identical bytes on both paths.
  const core::EngineSnapshot empty{1, 2, "", {}};
  wire::WireWriter direct_empty;
  encode_process_snapshot(direct_empty, empty);
  wire::WireWriter empty_records;
  wire::encode(empty_records, process_snapshot_to_dto(empty));
  EXPECT_EQ(direct_empty.to_vector(), empty_records.to_vector());
}

TEST(Conversions, StatesAndSignalsMapByPosition) {
  const core::ProcessState states[] = {core::ProcessState::Running, core::ProcessState::Sleeping,
                                       core::ProcessState::Stopped, core::ProcessState::Zombie,
                                       core::ProcessState::Unknown};
  for (int i = 0; i < 5; ++i) {
    // Each core state's position, 0 to 4, must equal the numeric value of its record status.
    EXPECT_EQ(static_cast<int>(process_status_to_dto(states[i])), i);
  }
  const core::SignalKind kinds[] = {core::SignalKind::Terminate, core::SignalKind::Kill,
                                    core::SignalKind::Suspend, core::SignalKind::Resume};
  for (int i = 0; i < 4; ++i) {
    // Signal values 0 to 3 must map to terminate, kill, suspend and resume in that order.
    EXPECT_EQ(process_signal_from_dto(static_cast<wire::ProcessSignalDto>(i)), kinds[i]);
  }
}

// A holder with an engine that samples nothing in the background.
std::unique_ptr<ProcessTreeEngine> quiet_holder(std::uint64_t interval_ms) {
  auto holder = std::make_unique<ProcessTreeEngine>();
  core::EngineConfig config = core::EngineConfig::default_config();
  config.interval_ms = interval_ms;
  // With networking off and the holder's fields set directly, nothing samples in the background
  // during the test.
  config.network_enabled = false;
  holder->interval_ms = interval_ms;
  holder->engine = std::make_unique<core::Engine>(config);
  return holder;
}

// A capture with no processes, so the holder's own logic is what the tests measure.
core::EngineResult<core::EngineSnapshot> empty_capture(core::Engine&) {
  return core::EngineResult<core::EngineSnapshot>::ok(core::EngineSnapshot{1, 2, "macos", {}});
}

TEST(EngineHolder, RebuildsTheEngineOnlyWhenTheIntervalChanges) {
  auto holder = quiet_holder(1000);
  std::vector<std::pair<const core::Engine*, std::uint64_t>> seen;
  auto record = [&](core::Engine& engine) {
    seen.emplace_back(&engine, engine.config().interval_ms);
    return empty_capture(engine);
  };
  // Intervals 1000, 1000, 500, 1000 and 1000: the second call reuses the engine, the 500 rebuilds
  // it, and the return to 1000 rebuilds it again.
  for (std::uint64_t interval : {1000, 1000, 500, 1000, 1000}) {
    ASSERT_TRUE(collect_snapshot_from(*holder, interval, record));
  }
  ASSERT_EQ(seen.size(), 5u);
  // Identical engine addresses show the engine was kept; the test does not compare calls 0 and 3,
  // since a rebuilt engine may reuse freed memory.
  EXPECT_EQ(seen[0].first, seen[1].first);
  EXPECT_EQ(seen[2].second, 500u);
  EXPECT_EQ(seen[3].second, 1000u);
  EXPECT_EQ(seen[3].first, seen[4].first);
  EXPECT_EQ(holder->interval_ms, 1000u);
  // The rebuilt engine carries an icon size of 128, the same value build_engine_config gives in
  // the icon-cache tests.
  EXPECT_EQ(holder->engine->config().icon_size, 128u);
}

TEST(EngineHolder, ACallThatBreaksOffPoisonsTheHolderForGood) {
  auto holder = quiet_holder(1000);
  auto failing = [](core::Engine&) -> core::EngineResult<core::EngineSnapshot> {
    throw std::runtime_error("capture broke off");
  };
  // A thrown exception leaves the call instead of turning into an error result, and it marks the
  // holder poisoned.
  EXPECT_THROW(collect_snapshot_from(*holder, 1000, failing), std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    // Even a capture that would succeed now fails with the poisoned text, on every later call.
    ApiResult<wire::ProcessSnapshotDto> later = collect_snapshot_from(*holder, 1000, empty_capture);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "process tree engine lock poisoned");
  }
}

TEST(EngineHolder, EngineErrorsAreReturnedAsTheirDisplayText) {
  auto holder = quiet_holder(1000);
  auto failing = [](core::Engine&) {
    return core::EngineResult<core::EngineSnapshot>::err(
        core::EngineError::enumeration_failed("sysctl(KERN_PROC_ALL) failed"));
  };
  ApiResult<wire::ProcessSnapshotDto> result = collect_snapshot_from(*holder, 1000, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "process enumeration failed: sysctl(KERN_PROC_ALL) failed");
  // An engine error returned as a result leaves the holder usable, unlike a throw.
  EXPECT_TRUE(collect_snapshot_from(*holder, 1000, empty_capture))
      << "an error result does not poison";
}

TEST(EngineHolder, ReplyFramesTheSnapshotOrTheErrorAsTheResultWouldBeFramed) {
  auto holder = quiet_holder(1000);
  auto full = [](core::Engine&) {
    return core::EngineResult<core::EngineSnapshot>::ok(capture_with_every_field_set());
  };
  EXPECT_EQ(
      collect_snapshot_reply_from(*holder, 1000, full).to_vector(),
      wire::frame_success(process_snapshot_to_dto(capture_with_every_field_set())).to_vector());

  auto erring = [](core::Engine&) {
    return core::EngineResult<core::EngineSnapshot>::err(
        core::EngineError::enumeration_failed("sysctl(KERN_PROC_ALL) failed"));
  };
  EXPECT_EQ(
      collect_snapshot_reply_from(*holder, 1000, erring).to_vector(),
      wire::frame_error("process enumeration failed: sysctl(KERN_PROC_ALL) failed").to_vector());

  auto failing = [](core::Engine&) -> core::EngineResult<core::EngineSnapshot> {
    throw std::runtime_error("capture broke off");
  };
  EXPECT_THROW(collect_snapshot_reply_from(*holder, 1000, failing), std::runtime_error);
  // After the throw, even a good capture is framed as the poisoned-lock error.
  EXPECT_EQ(collect_snapshot_reply_from(*holder, 1000, full).to_vector(),
            wire::frame_error("process tree engine lock poisoned").to_vector());
}

TEST(EngineHolder, FirstSnapshotComesFromAnEngineForItsOwnInterval) {
  // Uses the process-wide holder, which is built for the first requested interval, here 2000.
  ApiResult<wire::ProcessSnapshotDto> snapshot = collect_process_snapshot(2000);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(process_tree_engine().interval_ms, 2000u);
  EXPECT_EQ(snapshot.value().platform, core::platform::system_name());
  bool found_self = false;
  for (const wire::ProcessRecordDto& record : snapshot.value().processes) {
    // A fresh engine's first capture is expected to report zero cpu usage for every process and to
    // include this test process.
    EXPECT_EQ(record.cpu_usage, 0.0) << record.pid;
    found_self = found_self || record.pid == ::getpid();
  }
  EXPECT_TRUE(found_self);
}

// The icon-cache cell is process-wide, so each case runs in a fresh child process.
class IconCacheCell : public ::testing::Test {
 protected:
  // The threadsafe style runs each child from a fresh start of the test binary, so the
  // process-wide cell is unset when each case begins.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IconCacheCell, DefaultsToTheUsersCacheFolder) {
  // With no directory configured, the cache folder is the process-icons folder under
  // XDG_CACHE_HOME.
  EXPECT_EXIT(
      {
        ::setenv("XDG_CACHE_HOME", "/cache/of/user", 1);
        bool ok =
            icon_cache_dir() == std::filesystem::path("/cache/of/user/Kestrune/process-icons");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(IconCacheCell, KeepsTheFirstDirectory) {
  // The first directory stored wins: the later directory and the absent value are ignored, and
  // build_engine_config takes the stored directory.
  EXPECT_EXIT(
      {
        configure_process_icon_cache("/tmp/first");
        configure_process_icon_cache("/tmp/second");
        configure_process_icon_cache(std::nullopt);
        core::EngineConfig config = build_engine_config(500);
        bool ok = icon_cache_dir() == std::filesystem::path("/tmp/first") &&
                  config.icon_cache_dir == std::filesystem::path("/tmp/first") &&
                  config.interval_ms == 500 && config.icon_size == 128;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(IconCacheCell, AStoredAbsentDirectoryDisablesIcons) {
  // An absent value stored first also sticks, so the later directory is ignored and no icon cache
  // is configured.
  EXPECT_EXIT(
      {
        configure_process_icon_cache(std::nullopt);
        configure_process_icon_cache("/tmp/later");
        std::exit(!icon_cache_dir().has_value() && !build_engine_config(1000).icon_cache_dir ? 0
                                                                                             : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune::api
