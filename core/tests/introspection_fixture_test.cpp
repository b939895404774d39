// The inspection calls read through the procfs root; a fixture tree shows what a live system
// cannot show on demand.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "introspection/files.h"
#include "introspection/network.h"
#include "introspection_child.h"
#include "platform/darwin_api.h"
#include "platform/linux/procfs.h"

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

class FixtureRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kestrune-procfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "4242" / "fd");
    fs::create_directories(root_ / "4242" / "net");
    const std::pair<int, const char*> links[] = {
        {3, "/etc/hosts"},   {4, "socket:[5555]"},    {5, "anon_inode:[eventpoll]"},
        {6, "pipe:[77]"},    {7, "/dev/shm/segment"}, {8, "anon_inode:[timerfd]"},
        {9, "socket:[6666]"}};
    for (const auto& [fd, target] : links)
      fs::create_symlink(target, root_ / "4242" / "fd" / std::to_string(fd));
    // Only the IPv4 TCP table exists, as on a system with IPv6 switched off.
    std::ofstream(root_ / "4242" / "net" / "tcp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
           "timeout inode\n"
        << "   0: 0100000A:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0      "
           "  0 5555 1 0\n";
    darwin::linux_impl::set_procfs_root(root_.string());
  }
  void TearDown() override {
    darwin::linux_impl::set_procfs_root("/proc");
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST_F(FixtureRootTest, DescribesEveryKindOfDescriptor) {
  const auto [entries, status] = list_open_files(4242);
  ASSERT_TRUE(status.is_complete()) << status.message;
  const std::vector<FileDescriptorEntry> expected = {
      {3, "vnode", "/etc/hosts"},
      {4, "socket", "tcp/4 \u00B7 10.0.0.1:80 \u2192 0.0.0.0:0 \u00B7 listen"},
      {5, "kqueue", "kqueue"},
      {6, "pipe", "pipe"},
      {7, "pshm", "pshm"},
      {8, "other", "other"},
      // A socket in no table whose protocol cannot be named.
      {9, "socket", "ip/? \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 kind=0"},
  };
  EXPECT_EQ(entries, expected);
  const auto [sockets, sockets_status] = list_sockets(4242);
  ASSERT_TRUE(sockets_status.is_complete());
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].local_port, 80);
}

TEST_F(FixtureRootTest, AMissingProcessDirectoryIsTerminated) {
  EXPECT_EQ(list_open_files(4243).second, IntrospectionStatus::terminated());
  EXPECT_EQ(list_sockets(4243).second, IntrospectionStatus::terminated());
}

// Links that cannot be read (as another user's /proc/PID/fd, or a root that lacks a capability)
// make the files and sockets restricted, never an empty table.
TEST_F(FixtureRootTest, RefusedDescriptorLinksRestrictTheListing) {
  const fs::path fd_dir = root_ / "4242" / "fd";
  // Readable but not searchable: the names list, every link read is refused.
  fs::permissions(fd_dir, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string result = testing::run_in_child([] {
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      return std::string("setuid failed");
    const auto [entries, status] = list_open_files(4242);
    const auto [sockets, sockets_status] = list_sockets(4242);
    return std::to_string(entries.size()) + "|" + status.message + "\n" +
           std::to_string(sockets.size()) + "|" + sockets_status.message + "\n";
  });
  fs::permissions(fd_dir, fs::perms::owner_all);
  EXPECT_EQ(result,
            "0|permission denied (errno 13)\n"
            "0|permission denied (errno 13)\n");
}

// A kernel thread's name longer than the record's 32-byte name field is cut at a character
// boundary and ends with "…"; one that fits is given whole, cut at no byte.
TEST_F(FixtureRootTest, KernelThreadNamesAreWholeOrMarkedAsCut) {
  const struct {
    std::string comm;
    std::string name;
  } cases[] = {
      {"ksoftirqd/3", "ksoftirqd/3"},
      {"kworker/u32:1-ext4-rsvconversion", "kworker/u32:1-ext4-rsvconversion"},  // 32 bytes
      {"kworker/7:2-cgroup_pidlist_destroy", "kworker/7:2-cgroup_pidlist_de\u2026"},
      // Byte 29 lies inside "é": the cut falls before it.
      {"kworker/u8:0-abcdefghijklmno\u00e9queue", "kworker/u8:0-abcdefghijklmno\u2026"},
  };
  std::ofstream(root_ / "4242" / "status") << "Name:\tk\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm);
    // flags 0x00200000: a kernel thread.
    std::ofstream(root_ / "4242" / "stat", std::ios::trunc)
        << "4242 (" << c.comm << ") S 2 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
    darwin::proc_bsdinfo info{};
    ASSERT_EQ(darwin::proc_pidinfo(4242, darwin::PROC_PIDTBSDINFO, 0, &info, sizeof info),
              static_cast<int>(sizeof info));
    EXPECT_EQ(std::string(info.pbi_name, ::strnlen(info.pbi_name, sizeof info.pbi_name)), c.name);
    EXPECT_EQ(std::string(info.pbi_comm), c.comm.substr(0, 15));
  }
}

}  // namespace
}  // namespace kestrune::core
