/*
 * Tests list_open_files against live child processes: each TestChild puts descriptors at fixed
 * numbers, and the test then reads that child's table and checks each entry's type and
 * description, the ascending fd order, the 500-entry cap, an empty table once the child closes
 * everything, and the not-found and terminated statuses. A final test calls darwin::proc_pidfdinfo
 * on the own process to pin which errno each failing per-descriptor query sets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "eventually.h"
#include "introspection/files.h"
#include "introspection_child.h"
#include "platform/darwin_api.h"

namespace kestrune::core {
namespace {

// Linear search; returns the first entry with that fd, or nullptr so callers can ASSERT_NE before
// dereferencing.
const FileDescriptorEntry* find_fd(const std::vector<FileDescriptorEntry>& entries, int fd) {
  const auto it =
      std::find_if(entries.begin(), entries.end(), [fd](const auto& e) { return e.fd == fd; });
  return it == entries.end() ? nullptr : &*it;
}

// Moves `fd` to the descriptor number `target`.
void move_fd(int fd, int target) {
  // Any dup2 failure aborts, so a child never reports success with a descriptor missing from its
  // expected number; `fd` must differ from `target`, or the close below would close the moved
  // descriptor.
  if (::dup2(fd, target) < 0) std::abort();
  ::close(fd);
}

TEST(OpenFilesTest, NamesFilesPipesEpollAndOtherDescriptors) {
  // The pid in the name keeps concurrent test processes from sharing one file.
  const std::string path =
      std::filesystem::temp_directory_path() / ("kestrune-files-" + std::to_string(::getpid()));
  // The temporary stream writes one byte and closes at the end of the statement, so the file
  // exists before the child opens it.
  std::ofstream(path) << "x";
  testing::TestChild child([&] {
    // Fixed numbers 42 to 46 let the parent find each descriptor without the child reporting
    // anything back.
    move_fd(::open(path.c_str(), O_RDONLY), 42);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    move_fd(pipe_ends[0], 43);
    move_fd(pipe_ends[1], 44);
    // In the expected table an epoll descriptor is named "kqueue" and an eventfd "other".
    move_fd(::epoll_create1(0), 45);
    move_fd(::eventfd(0, 0), 46);
    return std::string();
  });
  const auto [entries, status] = list_open_files(child.pid());
  // Removed before the assertions so an ASSERT failure cannot leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(status.is_complete()) << status.message;
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.fd < b.fd; }));

  // Only these five numbers are checked; any other descriptors the child holds are ignored.
  const struct {
    int fd;
    const char* type;
    std::string description;
  } expected[] = {
      {42, "vnode", path},      {43, "pipe", "pipe"},   {44, "pipe", "pipe"},
      {45, "kqueue", "kqueue"}, {46, "other", "other"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.fd);
    const auto* entry = find_fd(entries, e.fd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->fd_type, e.type);
    EXPECT_EQ(entry->description, e.description);
  }
}

TEST(OpenFilesTest, DescribesOnlyTheFirstFiveHundredDescriptorsInOrder) {
  testing::TestChild child([] {
    // Soft and hard limits of 2048 let the child open descriptor numbers up to 899.
    rlimit limit{2048, 2048};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Opened high to low, so the listing's order is not the opening order.
    for (int fd = 899; fd >= 200; --fd) move_fd(::open("/dev/null", O_RDONLY), fd);
    return std::string();
  });
  const auto [entries, status] = list_open_files(child.pid());
  ASSERT_TRUE(status.is_complete()) << status.message;
  // The child holds at least the 700 descriptors 200 to 899, so exactly 500 entries means the
  // listing was cut.
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.fd < b.fd; }));
  EXPECT_EQ(entries.back().description, "/dev/null");
  // A last fd below 899 shows the cut kept the lowest numbers, not the last ones opened.
  EXPECT_LT(entries.back().fd, 899);
}

TEST(OpenFilesTest, AProcessWithoutDescriptorsHasAnEmptyAvailableList) {
  testing::TestChild child([] { return std::string(); }, /*close_all_fds=*/true);
  // The child closes its descriptors right after reporting; wait until it has.
  std::pair<std::vector<FileDescriptorEntry>, IntrospectionStatus> result;
  // Polling stops at the first empty listing or at the deadline; the assertions below then tell
  // which came first.
  const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline();
  for (;;) {
    result = list_open_files(child.pid());
    if (result.first.empty() || std::chrono::steady_clock::now() > deadline) break;
    ::usleep(5000);
  }
  EXPECT_TRUE(result.second.is_complete()) << result.second.message;
  EXPECT_TRUE(result.first.empty());
}

TEST(OpenFilesTest, ZeroPidAndEndedProcess) {
  // Pid 0 is not_found without any process being asked.
  EXPECT_EQ(list_open_files(0).second, IntrospectionStatus::not_found());
  testing::TestChild child([] { return std::string(); });
  const pid_t pid = child.pid();
  child.end();
  const auto [entries, status] = list_open_files(pid);
  // An ended child reads as terminated with no entries, not as not_found.
  EXPECT_EQ(status, IntrospectionStatus::terminated());
  EXPECT_TRUE(entries.empty());
}

TEST(DescriptorCallsTest, FailPerDescriptorWithTheMacOSErrors) {
  const int fd = ::open("/dev/null", O_RDONLY);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  std::vector<unsigned char> buffer(8192);
  const int self = ::getpid();
  // Returns 0 when the call answers with a positive byte count, else errno; errno is cleared first
  // so a stale value cannot pass as this call's error.
  const auto call = [&](int pid, int target, int flavor) {
    errno = 0;
    const int result =
        darwin::proc_pidfdinfo(pid, target, flavor, buffer.data(), static_cast<int>(buffer.size()));
    return result > 0 ? 0 : errno;
  };
  // No descriptor is open at or past the open-file limit (a low number may be one that the
  // process-table read holds when the machine runs many processes).
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // No descriptor number can reach the soft limit, so it names a closed slot; an unlimited or
  // too-large limit is clamped to INT_MAX, e.g. rlim_cur 1024 gives fd 1024.
  const int closed = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX
                         ? INT_MAX
                         : static_cast<int>(limit.rlim_cur);
  // Each flavor succeeds only on its own kind: vnode path info on the file, socket info on the
  // socket; a mismatched kind fails with EBADF, just like a closed number.
  EXPECT_EQ(call(self, fd, darwin::PROC_PIDFDVNODEPATHINFO), 0);
  EXPECT_EQ(call(self, closed, darwin::PROC_PIDFDVNODEPATHINFO), EBADF);
  EXPECT_EQ(call(self, sockets[0], darwin::PROC_PIDFDVNODEPATHINFO), EBADF);
  EXPECT_EQ(call(self, fd, darwin::PROC_PIDFDSOCKETINFO), EBADF);
  EXPECT_EQ(call(self, closed, darwin::PROC_PIDFDSOCKETINFO), EBADF);
  EXPECT_EQ(call(self, sockets[0], darwin::PROC_PIDFDSOCKETINFO), 0);
  testing::TestChild child([] { return std::string(); });
  const pid_t gone = child.pid();
  child.end();
  // For an ended process both flavors fail with ESRCH before the descriptor number matters.
  EXPECT_EQ(call(gone, 0, darwin::PROC_PIDFDVNODEPATHINFO), ESRCH);
  EXPECT_EQ(call(gone, 0, darwin::PROC_PIDFDSOCKETINFO), ESRCH);
  ::close(fd);
  ::close(sockets[0]);
  ::close(sockets[1]);
}

}  // namespace
}  // namespace kestrune::core
