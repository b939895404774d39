// The detail call (function id 6) through the real kestrune_core, loaded over the bridge.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core_library.h"
#include "eventually.h"
#include "wire/content_hash.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::bridge {
namespace {

// A child holding a file at descriptor 40 and a TCP listener at 41 on 127.0.0.1.
class ListeningChild {
 public:
  // Forks a child that opens /dev/null at descriptor 40 and binds a listener at 41, then reports
  // its port and thread count through a pipe. The child then waits until the destructor kills it,
  // so both descriptors stay open while a test inspects it.
  ListeningChild() {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::dup2(::open("/dev/null", O_RDONLY), 40);
      // The address is zeroed, so it binds port 0 and the kernel picks a free port; getsockname
      // then reads back which one.
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
      ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::listen(s, 1);
      ::dup2(s, 41);
      socklen_t length = sizeof addr;
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
      const std::uint16_t port = ntohs(addr.sin_port);
      // One thread of its own; a sanitizer runtime may add a helper thread, counted here.
      std::int32_t threads = 0;
      // Each entry in /proc/self/task is one thread, and names starting with '.' skip the "." and
      // ".." entries.
      if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) threads += entry->d_name[0] != '.';
        ::closedir(dir);
      }
      if (::write(ready[1], &port, sizeof port) != sizeof port ||
          ::write(ready[1], &threads, sizeof threads) != sizeof threads) {
        ::_exit(1);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // A short read from the pipe leaves port 0, which each test checks before it uses the child.
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_ ||
        ::read(ready[0], &threads_, sizeof threads_) != sizeof threads_) {
      port_ = 0;
    }
    ::close(ready[0]);
  }
  // SIGKILL ends the paused child, and waitpid reaps it so no zombie outlives the test.
  ~ListeningChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::int32_t threads() const { return threads_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::int32_t threads_ = 0;
};

// Calls function 6 through the real library and decodes the reply.
wire::ProcessDetailDto detail_through_library(std::int32_t pid, std::uint64_t start_time_unix_ms) {
  // Heap-allocated and never deleted, so one library instance serves every test in the process and
  // is not torn down at exit. The job runner runs each job at once on the calling thread.
  static auto* library = new std::shared_ptr<CoreLibrary>(CoreLibrary::open(
      KESTRUNE_CORE_LIBRARY_PATH, wire::kContentHash, [](std::function<void()> job) { job(); }));
  wire::WireWriter arguments;
  arguments.put_i32(pid);
  arguments.put_u64(start_time_unix_ms);
  // The promise is shared with the callback, so it stays alive if the reply arrives after the wait
  // below has timed out and thrown.
  auto promise = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
  auto future = promise->get_future();
  (*library)->call(6, arguments.to_vector(), [promise](ReplyBytes bytes) {
    promise->set_value(std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end()));
  });
  if (future.wait_for(core::testing::live_deadline()) != std::future_status::ready)
    throw std::runtime_error("no reply to the detail call");
  const std::vector<std::uint8_t> reply = future.get();
  // The first reply byte is a status where 0 means success, and the rest is the encoded detail.
  if (reply.empty() || reply[0] != 0) throw std::runtime_error("detail call did not succeed");
  wire::WireReader in(std::span<const std::uint8_t>(reply).subspan(1));
  return wire::decode_process_detail(in);
}

TEST(DetailThroughLibrary, ALiveProcessHasFourAvailableSections) {
  ListeningChild child;
  ASSERT_NE(child.port(), 0);
  const wire::ProcessDetailDto detail = detail_through_library(child.pid(), 1234);
  // The identity echoes the pid and the start time 1234 that were passed in, unchanged.
  EXPECT_EQ(detail.identity, (wire::ProcessIdentityDto{child.pid(), 1234}));

  ASSERT_EQ(detail.files.tag, wire::DetailSectionTag::available) << detail.files.reason;
  const auto& files = detail.files.value;
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.fd < b.fd; }));
  const std::string listener =
      "tcp/4 \u00B7 127.0.0.1:" + std::to_string(child.port()) + " \u2192 0.0.0.0:0 \u00B7 listen";
  EXPECT_NE(
      std::find(files.begin(), files.end(), wire::FileDescriptorDto{40, "vnode", "/dev/null"}),
      files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), wire::FileDescriptorDto{41, "socket", listener}),
            files.end());

  ASSERT_EQ(detail.sockets.tag, wire::DetailSectionTag::available) << detail.sockets.reason;
  const wire::NetworkEndpointDto expected{"tcp/4",   "127.0.0.1", child.port(), false,
                                          "0.0.0.0", 0,           false,        "listen"};
  EXPECT_NE(std::find(detail.sockets.value.begin(), detail.sockets.value.end(), expected),
            detail.sockets.value.end());

  ASSERT_EQ(detail.threads.tag, wire::DetailSectionTag::available) << detail.threads.reason;
  ASSERT_TRUE(detail.threads.value.task_summary.has_value());
  // The library must count the same threads the child saw in /proc.
  EXPECT_EQ(detail.threads.value.task_summary->thread_count, child.threads());
  ASSERT_EQ(detail.threads.value.threads.size(), static_cast<std::size_t>(child.threads()));
  // On Linux the main thread's id equals the process id, so the first listed thread is that main
  // thread.
  EXPECT_EQ(detail.threads.value.threads[0].tid, static_cast<std::uint64_t>(child.pid()));

  ASSERT_EQ(detail.security.tag, wire::DetailSectionTag::available) << detail.security.reason;
  // The section is available and marked inspected, yet the signing state of the child is reported
  // as "unknown".
  EXPECT_EQ(detail.security.value.signing, "unknown");
  EXPECT_TRUE(detail.security.value.inspected);
}

// Pid 0 names no user process, so each of the four sections is expected to be not_found with the
// same reason.
TEST(DetailThroughLibrary, PidZeroIsNotFoundInEverySection) {
  const wire::ProcessDetailDto detail = detail_through_library(0, 0);
  EXPECT_EQ(detail.files, wire::FileDetailSectionDto::not_found("process not found"));
  EXPECT_EQ(detail.sockets, wire::SocketDetailSectionDto::not_found("process not found"));
  EXPECT_EQ(detail.threads, wire::ThreadDetailSectionDto::not_found("process not found"));
  EXPECT_EQ(detail.security, wire::SecurityDetailSectionDto::not_found("process not found"));
}

}  // namespace
}  // namespace kestrune::bridge
