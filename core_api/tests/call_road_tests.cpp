// Tests of the core side of the call road: the failure guard, the worker pool and the argument
// vectors in the core's allocator.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge_core.h"
#include "wire/dispatch.h"
#include "wire/reply.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Each case runs its task through run_task_guarded and reads the reply back as an action byte and
// then one string. A task that returns normally keeps action 0 and its own text. A task that
// throws a std::exception gives action 3 and the exception's what() text. A task that throws any
// other value also gives action 3, with a fixed text that contains the function name passed as the
// second argument.
TEST(FailureGuard, ATaskThatThrowsBecomesAFailureReply) {
  struct Case {
    const char* name;
    wire::Task task;
    std::uint8_t action;
    std::string text;
  };
  const Case cases[] = {
      {"completed", [] { return wire::frame_success_string("fine"); }, 0, "fine"},
      {"exception", []() -> wire::WireWriter { throw std::runtime_error("broke off"); }, 3,
       "broke off"},
      {"foreign throw", []() -> wire::WireWriter { throw 42; }, 3,
       "unknown failure in some_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::WireWriter reply = wire::run_task_guarded(c.task, "some_function");
    wire::WireReader in(reply.bytes());
    EXPECT_EQ(in.read_u8(), c.action);
    EXPECT_EQ(in.read_string(), c.text);
    // finish() checks that every byte has been read, so the reply must hold exactly the action
    // byte and one string.
    in.finish();
  }
}

// With a single worker, all three jobs run one after another on the same thread. The third job can
// only run if that worker survives both earlier throws: a std::exception and a plain int.
TEST(WorkerPool, AFailingJobDoesNotEndItsWorker) {
  bridge::WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  pool.submit([] { throw std::runtime_error("job failed on purpose"); });
  pool.submit([] { throw 7; });
  pool.submit([&] {
    std::lock_guard lock(mutex);
    ++finished;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate covers a notify that fires before the wait starts, as well as spurious wakeups.
  // The ten-second bound turns a dead worker into a failed check instead of a hung test.
  EXPECT_TRUE(done.wait_for(lock, 10s, [&] { return finished == 1; }));
}

TEST(WorkerPool, HasOneWorkerPerOnlineCpu) {
  EXPECT_EQ(bridge::default_worker_count(),
            std::max(1u, static_cast<unsigned>(std::thread::hardware_concurrency())));
  // A requested count of zero is raised to one worker.
  EXPECT_EQ(bridge::WorkerPool(0).worker_count(), 1u);
}

// A new vector starts zero-filled. Growing it keeps the old bytes and zeroes the added tail. The
// free call takes the vector's current length.
TEST(ByteVectors, CreateAndGrowZeroFilled) {
  std::uint8_t* data = kestrune_bridge_new_byte_vector(16);
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(data[i], 0);
  std::memset(data, 0xAB, 16);
  // Resize takes both the old and the new length and may return a different pointer, so data must
  // be reassigned before it is used again.
  data = kestrune_bridge_resize_byte_vector(data, 16, 4096);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[15], 0xAB);
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(data[i], 0) << i;
  kestrune_bridge_free_byte_vector(data, 4096);

  // A negative length yields nullptr, but a length of zero still yields a non-null pointer that
  // has to be freed with length 0.
  EXPECT_EQ(kestrune_bridge_new_byte_vector(-1), nullptr);
  std::uint8_t* empty = kestrune_bridge_new_byte_vector(0);
  EXPECT_NE(empty, nullptr);
  // A resize to a negative length yields nullptr; the empty vector is still freed afterwards with
  // its old length of 0.
  EXPECT_EQ(kestrune_bridge_resize_byte_vector(empty, 0, -5), nullptr);
  kestrune_bridge_free_byte_vector(empty, 0);
}

}  // namespace
}  // namespace kestrune
