// Tests of the whole call road: the real kestrune_core loaded through the app side of the bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_library.h"
#include "eventually.h"
#include "wire/content_hash.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An executor that queues delivery jobs for the test thread to run, as an event loop would.
class JobQueue {
 public:
  // The executor captures `this`, so the queue must outlive every library that uses it.
  Executor executor() {
    return [this](std::function<void()> job) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      // Wakes run_until as soon as a job is queued. The job itself waits for the test thread.
      ready_.notify_all();
    };
  }

  // Runs queued jobs until `done` holds or the timeout passes; returns whether `done` held.
  template <typename Done>
  bool run_until(Done done, std::chrono::milliseconds timeout = core::testing::live_deadline()) {
    // `done` is checked before each job, so jobs queued after it holds stay for a later run. If no
    // job arrives before the deadline, the result is `done()` at that moment.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) {
          return done();
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Jobs run with the lock released, so a job that leads to more queued jobs does not block on
      // the mutex.
      job();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// The reply of one call as the test keeps it.
struct Reply {
  int action = -1;
  Bytes payload;

  // Reads the payload as one wire string. Tests use it both for string results and for the message
  // of error and failure replies.
  std::string text() const {
    wire::WireReader in(payload);
    return in.read_string();
  }
};

// Little-endian, so 1000 becomes E8 03 00 00 00 00 00 00.
Bytes u64_bytes(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// Goes through uint32 so negative values keep their two's-complement bytes: -7 becomes F9 FF FF
// FF.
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

class CoreThroughBridge : public ::testing::Test {
 protected:
  // Created once for the whole suite and never deleted. The executor points at `queue_`, so the
  // queue must stay alive for as long as a reply can arrive.
  static void SetUpTestSuite() {
    queue_ = new JobQueue;
    library_ = new std::shared_ptr<CoreLibrary>(
        CoreLibrary::open(KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash, queue_->executor()));
  }

  // With this style, each death test re-executes the test binary in a child instead of forking a
  // process that has the core's worker threads running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Calls function `id` and waits for its reply. A call that gets none within the deadline ends
  // the test: a reply that comes later lands in its own record, never in a later call's.
  static Reply call(std::int32_t id, const Bytes& arguments) {
    // Held by shared_ptr because the handler can outlive this frame.
    struct Pending {
      Reply reply;
      bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    lib().call(id, arguments, [pending](ReplyBytes bytes) {
      pending->reply.action = bytes.action();
      if (bytes.size() > 0) {
        // Byte 0 of each reply is the action, and the payload is everything after it.
        pending->reply.payload.assign(bytes.bytes().begin() + 1, bytes.bytes().end());
      }
      pending->done = true;
    });
    const std::chrono::milliseconds limit = core::testing::live_deadline();
    if (!queue_->run_until([&] { return pending->done; }, limit)) {
      throw std::runtime_error("no reply to function " + std::to_string(id) + " within " +
                               std::to_string(limit.count()) + " ms");
    }
    return pending->reply;
  }

  static wire::ProcessSnapshotDto snapshot(std::uint64_t interval_ms) {
    Reply reply = call(1, u64_bytes(interval_ms));
    EXPECT_EQ(reply.action, 0) << (reply.action != 0 ? reply.text() : "");
    wire::WireReader in(reply.payload);
    return wire::decode_process_snapshot(in);
  }

  static JobQueue* queue_;
  static std::shared_ptr<CoreLibrary>* library_;
  static CoreLibrary& lib() { return **library_; }
};

JobQueue* CoreThroughBridge::queue_ = nullptr;
std::shared_ptr<CoreLibrary>* CoreThroughBridge::library_ = nullptr;

TEST_F(CoreThroughBridge, VersionReplyIsTheVersionString) {
  EXPECT_EQ(lib().content_hash(), wire::kContentHash);
  Reply reply = call(3, {});
  EXPECT_EQ(reply.action, 0);
  EXPECT_EQ(reply.text(), "0.1.0");
}

TEST_F(CoreThroughBridge, MalformedArgumentsGetAFailureReplyAndTheCoreGoesOn) {
  const std::string unreachable =
      "internal error: entered unreachable code: Invalid variant for ProcessSignalDto: ";
  struct Case {
    const char* name;
    std::int32_t id;
    Bytes bytes;
    std::string text_prefix;
  };
  // Every case must get the failure action 3, with the core's message as the reply text. The
  // detail case is 13 bytes, a 4-byte pid, an 8-byte start time and one extra byte, where the
  // detail call reads 12. The closing version call shows the core still answers after all of them.
  const Case cases[] = {
      {"13-byte detail message", 6, cat({i32_bytes(7), u64_bytes(256), {0}}),
       "argument bytes do not end"},
      {"trailing byte after version", 3, {0}, "argument bytes do not end"},
      {"signal index 4", 9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(4)}), unreachable + "4"},
      {"signal index 7", 9, cat({i32_bytes(1), u64_bytes(2), i32_bytes(7)}), unreachable + "7"},
      {"message ending inside a u64", 1, {0xE8, 0x03, 0, 0}, "failed to fill whole buffer"},
      {"bad UTF-8", 2, {1, 2, 0, 0, 0, 0xFF, 0xFE}, "invalid UTF-8"},
      {"negative string count", 2, cat({{1}, i32_bytes(-7)}), "invalid byte count -7"},
      {"oversized string count", 2, cat({{1}, i32_bytes(1 << 30)}),
       "invalid byte count 1073741824"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call(c.id, c.bytes);
    EXPECT_EQ(reply.action, 3);
    std::string text = reply.text();
    EXPECT_EQ(text.substr(0, c.text_prefix.size()), c.text_prefix) << text;
  }
  EXPECT_EQ(call(3, {}).text(), "0.1.0");
}

TEST_F(CoreThroughBridge, DetailCallIsDecodedAndAnsweredOnce) {
  // A mismatched start time is still a well-formed detail: each section says what it found.
  Reply reply = call(6, cat({i32_bytes(::getpid()), u64_bytes(0)}));
  EXPECT_EQ(reply.action, 0);
  EXPECT_FALSE(reply.payload.empty());
}

TEST_F(CoreThroughBridge, ArgumentBufferGrowsThroughTheCore) {
  // From capacity 0, the first one-byte append grows the buffer to 64, so the 17 bytes (u64, one
  // byte, u64) fit without a second resize.
  ArgumentBuffer buffer = lib().new_arguments(0);
  Bytes control = cat({u64_bytes(700), {1}, u64_bytes(5)});
  for (std::uint8_t byte : control) {
    buffer.append(std::span<const std::uint8_t>(&byte, 1));
  }
  EXPECT_GE(buffer.capacity(), 17);
  bool done = false;
  Reply reply;
  lib().call(7, std::move(buffer), [&](ReplyBytes bytes) {
    reply.action = bytes.action();
    // The handler captures locals by reference, and run_until below keeps this frame alive until
    // it has run.
    reply.payload.assign(bytes.bytes().begin() + 1, bytes.bytes().end());
    done = true;
  });
  ASSERT_TRUE(queue_->run_until([&] { return done; })) << "no reply";
  ASSERT_EQ(reply.action, 0);
  wire::WireReader in(reply.payload);
  EXPECT_EQ(wire::decode_network_stream_status(in), (wire::NetworkStreamStatusDto{5, 700, true}));

  // Room beyond the filled length is accepted when the arguments end at the filled length.
  ArgumentBuffer roomy = lib().new_arguments(4096);
  done = false;
  lib().call(3, std::move(roomy), [&](ReplyBytes bytes) {
    reply.action = bytes.action();
    done = true;
  });
  ASSERT_TRUE(queue_->run_until([&] { return done; })) << "no reply";
  EXPECT_EQ(reply.action, 0);
}

TEST_F(CoreThroughBridge, NetworkStreamFunctionsAnswer) {
  Reply config = call(5, {});
  ASSERT_EQ(config.action, 0);
  wire::WireReader config_in(config.payload);
  EXPECT_EQ(wire::decode_network_stream_config(config_in),
            (wire::NetworkStreamConfigDto{1000, false}));

  Reply control = call(4, cat({u64_bytes(2500), {1}}));
  ASSERT_EQ(control.action, 0);
  wire::WireReader control_in(control.payload);
  wire::NetworkStreamControlDto decoded = wire::decode_network_stream_control(control_in);
  EXPECT_EQ(decoded.config, (wire::NetworkStreamConfigDto{2500, true}));
  EXPECT_GT(decoded.started_at_unix_ms, 0u);

  Reply batch = call(8, cat({u64_bytes(1000), {0}, u64_bytes(0)}));
  ASSERT_EQ(batch.action, 0);
  wire::WireReader batch_in(batch.payload);
  wire::NetworkEventBatchDto events = wire::decode_network_event_batch(batch_in);
  // Each event's pid must exceed the one before, so the pids are strictly ascending and none
  // repeats.
  for (std::size_t i = 1; i < events.events.size(); ++i) {
    EXPECT_LT(events.events[i - 1].pid, events.events[i].pid);
  }
}

TEST_F(CoreThroughBridge, IconCacheCallsReplyWithUnit) {
  for (const char* dir : {"/tmp/kestrune-bridge-test-first", "/tmp/kestrune-bridge-test-second"}) {
    wire::WireWriter out;
    // Function 2 takes an optional string. Both directories must give an empty payload after the
    // action byte.
    out.put_optional_string(std::string(dir));
    Reply reply = call(2, out.to_vector());
    EXPECT_EQ(reply.action, 0);
    EXPECT_TRUE(reply.payload.empty());
  }
}

TEST_F(CoreThroughBridge, SnapshotAndVersionIssuedTogetherBothReply) {
  // Handlers run only on this thread, inside run_until, so the set needs no lock.
  std::set<std::string> replied;
  lib().call(1, u64_bytes(1000), [&](ReplyBytes bytes) {
    EXPECT_EQ(bytes.action(), 0);
    replied.insert("snapshot");
  });
  lib().call(3, Bytes{}, [&](ReplyBytes bytes) {
    EXPECT_EQ(bytes.action(), 0);
    replied.insert("version");
  });
  EXPECT_TRUE(queue_->run_until([&] { return replied.size() == 2; }))
      << replied.size() << " of 2 calls replied";
}

// Four threads issue calls at once: mostly version calls, which answer at once, and a few full
// captures among them, so replies overtake each other; every call must still reply exactly once.
TEST_F(CoreThroughBridge, ConcurrentSnapshotCallsEachReplyOnce) {
  constexpr int kCalls = 200;
  constexpr int kCaptureEvery = 25;
  const auto is_capture = [](int i) { return i % kCaptureEvery == 0; };
  // Four threads make calls, but the handlers run only on the test thread inside run_until, so
  // these counters are never touched by two threads at once.
  std::vector<int> replies(kCalls, 0);
  std::vector<std::size_t> sizes(kCalls, 0);
  int total = 0;
  int failures = 0;
  std::vector<std::thread> callers;
  // Thread t issues calls t, t+4, t+8 and so on. With kCaptureEvery 25, calls 0, 25, …, 175 are
  // captures, 8 out of 200.
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = t; i < kCalls; i += 4) {
        const bool capture = is_capture(i);
        lib().call(capture ? 1 : 3, capture ? u64_bytes(1000) : Bytes{}, [&, i](ReplyBytes bytes) {
          ++replies[static_cast<std::size_t>(i)];
          sizes[static_cast<std::size_t>(i)] = bytes.bytes().size();
          ++total;
          failures += bytes.action() == 0 ? 0 : 1;
        });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  ASSERT_TRUE(
      queue_->run_until([&] { return total == kCalls; }, core::testing::live_deadline(120s)))
      << total << " replies";
  // Deliver whatever else arrives for a while, so a second reply to any call would be counted.
  queue_->run_until([] { return false; }, 200ms);
  EXPECT_EQ(total, kCalls);
  EXPECT_EQ(failures, 0);
  // Call 1 is a version call (1 % 25 is not 0), so its size serves as the reference.
  const std::size_t version_size = sizes[1];
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[static_cast<std::size_t>(i)], 1);
    // Each reply is its own call's: a version reply is short and always the same size.
    if (is_capture(i)) {
      EXPECT_GT(sizes[static_cast<std::size_t>(i)], 4 * version_size);
    } else {
      EXPECT_EQ(sizes[static_cast<std::size_t>(i)], version_size);
    }
  }
}

// Burns CPU on a thread of this process while it lives.
class Spinner {
 public:
  Spinner()
      : thread_([this] {
          // volatile keeps the loop's work from being optimised away.
          volatile std::uint64_t sink = 0;
          while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
        }) {}
  ~Spinner() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Returns -1 and records a failure when this pid is missing, so a caller's comparison with 0 then
// fails too.
double own_cpu(const wire::ProcessSnapshotDto& snapshot) {
  for (const wire::ProcessRecordDto& record : snapshot.processes) {
    if (record.pid == ::getpid()) return record.cpu_usage;
  }
  ADD_FAILURE() << "own process missing from the snapshot";
  return -1;
}

// CPU time this process has used.
std::chrono::nanoseconds own_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Waits until this process has used `amount` more CPU time (a few clock ticks), so a sampler
// with a baseline sees it however busy the machine is; returns whether that happened in time.
bool burn(std::chrono::nanoseconds amount) {
  const auto from = own_cpu_time();
  const auto deadline = std::chrono::steady_clock::now() + core::testing::live_deadline();
  // Process CPU time counts every thread, so the Spinner's thread supplies the time while this
  // thread polls every 5 ms.
  while (own_cpu_time() - from < amount) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The second snapshot at 1234 must report CPU for this busy process, measured from the first one's
// baseline. Each later call changes the interval to 1235, then 1234, then 1235. Every record must
// then show 0 CPU, which holds only when the change started an engine without a baseline.
TEST_F(CoreThroughBridge, EngineIsRebuiltWhenTheIntervalAlternates) {
  Spinner spinner;
  snapshot(1234);
  ASSERT_TRUE(burn(50ms)) << "this process got no CPU time";
  EXPECT_GT(own_cpu(snapshot(1234)), 0.0) << "the same engine measures CPU from its baseline";
  for (std::uint64_t interval : {1235, 1234, 1235}) {
    // Enough CPU is used that an engine kept from before would report some.
    ASSERT_TRUE(burn(50ms)) << "this process got no CPU time";
    wire::ProcessSnapshotDto fresh = snapshot(interval);
    SCOPED_TRACE(interval);
    for (const wire::ProcessRecordDto& record : fresh.processes) {
      ASSERT_EQ(record.cpu_usage, 0.0) << "pid " << record.pid << ": a new engine has no baseline";
    }
  }
}

// A child process that sleeps until signalled.
struct Child {
  pid_t pid = -1;
  Child() {
    // The child execs sleep and exits with 127 if exec fails. The destructor kills and reaps it
    // unless the test set pid to -1.
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Argument layout of function 9: i32 pid, u64 start time, i32 signal index.
Bytes signal_arguments(std::int32_t pid, std::uint64_t start, std::int32_t signal) {
  return cat({i32_bytes(pid), u64_bytes(start), i32_bytes(signal)});
}

TEST_F(CoreThroughBridge, SignalsReachOnlyTheProcessTheCallerSaw) {
  Child child;
  ASSERT_GT(child.pid, 0);
  // The forked child is listed from the start; exec does not change its start time.
  std::uint64_t start = 0;
  for (const wire::ProcessRecordDto& record : snapshot(1234).processes) {
    if (record.pid == child.pid) start = record.start_time_unix_ms;
  }
  ASSERT_GT(start, 0u);

  // A start time 1 ms off must be refused with an error reply (action 1) carrying the identity
  // message.
  Reply changed = call(9, signal_arguments(child.pid, start + 1, 0));
  EXPECT_EQ(changed.action, 1);
  EXPECT_EQ(changed.text(), "process identity changed before action could run");

  // Index 2 stops the child, which waitpid reports through WUNTRACED. Index 3 continues it,
  // reported through WCONTINUED. Index 0 ends it with SIGTERM.
  Reply suspended = call(9, signal_arguments(child.pid, start, 2));
  ASSERT_EQ(suspended.action, 0);
  EXPECT_TRUE(suspended.payload.empty());
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
  EXPECT_TRUE(WIFSTOPPED(status));

  ASSERT_EQ(call(9, signal_arguments(child.pid, start, 3)).action, 0);
  ASSERT_EQ(::waitpid(child.pid, &status, WCONTINUED), child.pid);
  EXPECT_TRUE(WIFCONTINUED(status));

  ASSERT_EQ(call(9, signal_arguments(child.pid, start, 0)).action, 0);
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // pid is cleared so the destructor does not signal or wait on a child that is already reaped.
  pid_t gone = child.pid;
  child.pid = -1;

  Reply missing = call(9, signal_arguments(gone, start, 1));
  EXPECT_EQ(missing.action, 1);
  EXPECT_EQ(missing.text(), "process is no longer running");
}

TEST_F(CoreThroughBridge, CallbackOutputIsTakenAndFreed) {
  auto new_vector =
      reinterpret_cast<KestruneNewByteVectorFn>(lib().symbol(KESTRUNE_SYM_NEW_BYTE_VECTOR));
  auto deliver =
      reinterpret_cast<void (*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t)>(
          lib().symbol(KESTRUNE_SYM_DELIVER_CALLBACK_OUTPUT));
  ASSERT_NE(new_vector, nullptr);
  ASSERT_NE(deliver, nullptr);
  // Hands a 32-byte core vector with 8 bytes filled to the export. The version call that follows
  // checks that the core still answers.
  deliver(5, new_vector(32), 32, 8);
  EXPECT_EQ(call(3, {}).action, 0);
}

TEST_F(CoreThroughBridge, OnlyTheEntryPointsAreExported) {
  std::string command = std::string("nm -D --defined-only ") + KESTRUNE_CORE_LIBRARY_PATH;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 512> line{};
  int exported = 0;
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string text(line.data());
    // nm prints the name as the last space-separated field, and the trailing newline is stripped
    // after it.
    std::string name = text.substr(text.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of('\n') + 1);
    ++exported;
    EXPECT_TRUE(name.rfind("core_", 0) == 0 || name.rfind("kestrune_bridge_", 0) == 0) << name;
  }
  EXPECT_EQ(::pclose(pipe), 0);
  // The seven bridge-runtime names and the four endpoint names in the ABI header make eleven.
  EXPECT_EQ(exported, 11);
}

TEST_F(CoreThroughBridge, OpeningWithAnotherContentHashFails) {
  try {
    // An executor that drops every job is enough here, because opening fails before any call is
    // made.
    CoreLibrary::open(KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash + 1,
                      [](std::function<void()>) {});
    FAIL() << "no error";
  } catch (const BridgeError& error) {
    EXPECT_NE(std::string(error.what()).find("out of sync"), std::string::npos) << error.what();
  }
  EXPECT_THROW(CoreLibrary::open("/nonexistent/kestrune_core", wire::kContentHash,
                                 [](std::function<void()>) {}),
               BridgeError);
}

// Broken contracts stop the process; each runs in a fresh child.
void call_raw(std::int32_t id) {
  // Opens the library afresh in the death-test child. The reply is never waited for, because the
  // process is expected to stop during the call.
  auto library = CoreLibrary::open(KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash,
                                   [](std::function<void()>) {});
  library->call(id, Bytes{}, [](ReplyBytes) {});
}

TEST_F(CoreThroughBridge, FunctionIdsOutsideTheTableStopTheProcess) {
  // The other tests answer ids 1 to 9. The ids 0, 10 and -1 lie outside that range, and each must
  // stop the process.
  for (std::int32_t id : {0, 10, -1}) {
    SCOPED_TRACE(id);
    EXPECT_DEATH(call_raw(id), "internal error: entered unreachable code");
  }
}

TEST_F(CoreThroughBridge, TheSynchronousEntryStopsTheProcess) {
  EXPECT_DEATH(
      {
        auto library = CoreLibrary::open(KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash,
                                         [](std::function<void()>) {});
        reinterpret_cast<void (*)()>(library->symbol("core_dispatch_sync"))();
      },
      "internal error: entered unreachable code");
}

// Runs in a child so that the process-wide shutdown leaves the suite's own library alone. The
// reply issued before shutdown must arrive. After shutdown, neither a version reply nor a snapshot
// reply may reach its handler within 1.5 s, and the exit code carries the result.
TEST_F(CoreThroughBridge, RepliesAfterShutdownAreDropped) {
  EXPECT_EXIT(
      {
        JobQueue jobs;
        auto library =
            CoreLibrary::open(KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash, jobs.executor());
        bool before = false;
        library->call(3, Bytes{}, [&](ReplyBytes) { before = true; });
        bool delivered_before = jobs.run_until([&] { return before; });
        library->shutdown();
        bool after = false;
        library->call(3, Bytes{}, [&](ReplyBytes) { after = true; });
        library->call(1, u64_bytes(1000), [&](ReplyBytes) { after = true; });
        jobs.run_until([&] { return after; }, 1500ms);
        std::exit(delivered_before && !after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune::bridge
