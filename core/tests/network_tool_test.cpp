// The network-statistics tool: its per-process byte ledger, and the built tool run on live sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "byte_ledger.h"
#include "eventually.h"
#include "network_frames.h"
#include "process_sockets.h"
#include "tcp_counters.h"

extern char** environ;

namespace kestrune::nettop {

void PrintTo(const ProcessTotals& row, std::ostream* out) {
  *out << row.name << "." << row.pid << " in " << row.bytes_in << " out " << row.bytes_out;
}

namespace {

using namespace std::chrono_literals;

struct LedgerStep {
  const char* name;
  std::vector<ProcessSockets> sample;
  std::vector<ProcessTotals> rows;
};

TEST(NettopByteLedger, TotalsNeverGoDownWhileAProcessLives) {
  // Process 10 (start 5) holds sockets 1 and 2; process 20 holds only a socket without traffic.
  const std::vector<LedgerStep> steps = {
      {"first sample",
       {{10, 5, "web", {{1, {100, 10}}, {2, {50, 5}}}}, {20, 7, "idle", {{3, {0, 0}}}}},
       {{10, "web", 150, 15}}},
      {"socket 1 closed: its bytes stay counted",
       {{10, 5, "web", {{2, {60, 6}}}}, {20, 7, "idle", {}}},
       {{10, "web", 160, 16}}},
      {"inode 2 names a new socket with lower counters",
       {{10, 5, "web", {{2, {1, 1}}}}},
       {{10, "web", 161, 17}}},
      {"all sockets closed, the process still lives", {{10, 5, "web", {}}}, {{10, "web", 161, 17}}},
      {"pid reused by a new process: counting starts anew",
       {{10, 9, "other", {{4, {7, 3}}}}},
       {{10, "other", 7, 3}}},
      {"process gone", {}, {}},
      {"the pid returns with the old start time: no memory of it", {{10, 9, "other", {}}}, {}},
  };
  ByteLedger ledger;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(ledger.update(step.sample), step.rows);
  }
}

TEST(NettopByteLedger, RowsComeInPidOrderAndTrackingFollowsTraffic) {
  ByteLedger ledger;
  const auto rows = ledger.update(
      {{30, 1, "c", {{7, {1, 0}}}}, {10, 1, "a", {{8, {0, 1}}}}, {20, 1, "b", {{9, {0, 0}}}}});
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].pid, 10);
  EXPECT_EQ(rows[1].pid, 30);
  EXPECT_TRUE(ledger.tracks(10));
  EXPECT_TRUE(ledger.tracks(20));  // holds a socket, so a later sample must list it
  EXPECT_FALSE(ledger.tracks(40));
}

TEST(NettopRowName, KeepsUtf8AndReplacesWhatWouldBreakARow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"python3", "python3"},
      {"a,b", "a_b"},
      {"tab\there", "tab_here"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                    // whole two-byte character
      {"Spotify Helper \xe2\x80", "Spotify Helper __"},  // cut inside a character
      {"\xff\xfe", "__"},
      {"\xed\xa0\x80", "___"},                   // an encoded surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four-byte character
      {"", ""},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(row_name(raw), expected);
  }
}

// A connected loopback TCP pair inside this process.
struct LoopbackPair {
  int client = -1;
  int server = -1;

  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~LoopbackPair() { close(); }

  // Sends `bytes` from the client to the server and back, reading everything.
  void exchange(std::size_t bytes) {
    transfer(client, server, bytes);
    transfer(server, client, bytes);
  }

  void close() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
  }

 private:
  static void transfer(int from, int to, std::size_t bytes) {
    std::vector<char> data(bytes, 'k');
    ASSERT_EQ(::send(from, data.data(), bytes, 0), static_cast<ssize_t>(bytes));
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::recv(to, data.data(), bytes - got, 0);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
  }
};

// The socket inode behind a descriptor.
std::uint64_t inode_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return static_cast<std::uint64_t>(st.st_ino);
}

// The counters of the given sockets as the kernel reports them now; the tracker sees no others,
// so what the rest of the machine does cannot change what it reads.
std::unordered_map<std::uint64_t, SocketBytes> counters_of(
    TcpCounterSource& source, const std::vector<std::uint64_t>& inodes) {
  std::unordered_map<std::uint64_t, SocketBytes> mine;
  const auto all = source.dump();
  EXPECT_TRUE(all.has_value());
  if (!all) return mine;
  for (const std::uint64_t inode : inodes) {
    if (const auto found = all->find(inode); found != all->end()) mine.insert(*found);
  }
  return mine;
}

// The inodes of the sockets the tracker attributed to this process.
std::vector<std::uint64_t> own_sockets(const std::vector<ProcessSockets>& collected) {
  std::vector<std::uint64_t> inodes;
  for (const ProcessSockets& process : collected) {
    if (process.pid != ::getpid()) continue;
    for (const auto& [inode, bytes] : process.sockets) inodes.push_back(inode);
  }
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

// A socket with traffic that no holder is known for is looked for among the processes that are
// new, whose descriptor count changed or that hold TCP sockets (a connection replacing a closed
// one keeps the count), without reading every process's descriptor folder again.
TEST(NettopSocketTracker, FindsNewSocketsWithoutAFullWalk) {
  TcpCounterSource source;
  ProcessSocketTracker tracker;
  const ByteLedger ledger;
  LoopbackPair first;
  first.exchange(1000);
  const std::uint64_t first_client = inode_of(first.client);
  const std::uint64_t first_server = inode_of(first.server);
  std::vector<std::uint64_t> inodes{first_client, first_server};
  EXPECT_EQ(own_sockets(tracker.collect(counters_of(source, inodes), ledger)),
            (std::vector<std::uint64_t>{std::min(first_client, first_server),
                                        std::max(first_client, first_server)}));
  ASSERT_EQ(tracker.full_walks(), 1u);

  // New descriptors: this process's count changed.
  LoopbackPair second;
  second.exchange(1000);
  const std::uint64_t second_client = inode_of(second.client);
  inodes.push_back(second_client);
  inodes.push_back(inode_of(second.server));
  auto found = own_sockets(tracker.collect(counters_of(source, inodes), ledger));
  EXPECT_TRUE(std::binary_search(found.begin(), found.end(), second_client));
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(tracker.full_walks(), 1u) << "the process whose count changed was read alone";

  // A new connection moved onto the first pair's descriptors: the count stays the same.
  {
    LoopbackPair third;
    ASSERT_GE(::dup2(third.client, first.client), 0);
    ASSERT_GE(::dup2(third.server, first.server), 0);
  }
  first.exchange(1000);
  const std::uint64_t moved_client = inode_of(first.client);
  inodes.push_back(moved_client);
  inodes.push_back(inode_of(first.server));
  found = own_sockets(tracker.collect(counters_of(source, inodes), ledger));
  EXPECT_TRUE(std::binary_search(found.begin(), found.end(), moved_client));
  EXPECT_FALSE(std::binary_search(found.begin(), found.end(), first_client)) << "closed";
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(tracker.full_walks(), 1u) << "a process holding TCP sockets is read whatever its count";

  // Sockets closed after their counters were read are let go without any walk: once the
  // counters no longer list them (the same sockets as at the last frame spare every holder check).
  const auto read_before_close = counters_of(source, inodes);
  second.close();
  tracker.collect(read_before_close, ledger);
  found = own_sockets(tracker.collect(counters_of(source, inodes), ledger));
  EXPECT_FALSE(std::binary_search(found.begin(), found.end(), second_client));
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(tracker.full_walks(), 1u);
}

// A loopback listener in this process that accepts the connections of a child.
struct LoopbackListener {
  int fd = -1;
  sockaddr_in address{};

  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  ~LoopbackListener() { ::close(fd); }
};

// A child process that holds no TCP socket until it is told to connect. Its connection either
// takes a descriptor of its own (the count of its descriptors grows) or is put in place of a
// descriptor the child held from its start (the count stays the same).
class SocketChild {
 public:
  enum class Place { kNewDescriptor, kReplacedDescriptor };

  SocketChild() {
    int commands[2];
    int replies[2];
    EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) run(commands[0], replies[1]);
    ::close(commands[0]);
    ::close(replies[1]);
    commands_ = commands[1];
    replies_ = replies[0];
    std::uint64_t ready = 1;  // once the child holds only its own descriptors
    EXPECT_EQ(::read(replies_, &ready, sizeof(ready)), static_cast<ssize_t>(sizeof(ready)));
    EXPECT_EQ(ready, 0u);
  }
  ~SocketChild() {
    ::close(commands_);
    ::close(replies_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Connects to `to`; returns the inode of the child's socket (0 when it failed).
  std::uint64_t connect(const sockaddr_in& to, Place place) {
    return ask(place == Place::kNewDescriptor ? 'n' : 'r', to);
  }
  // Closes the child's socket.
  void close_socket() { ask('c', {}); }

 private:
  std::uint64_t ask(char what, const sockaddr_in& to) {
    char command[1 + sizeof(sockaddr_in)];
    command[0] = what;
    std::memcpy(command + 1, &to, sizeof(to));
    EXPECT_EQ(::write(commands_, command, sizeof(command)), static_cast<ssize_t>(sizeof(command)));
    std::uint64_t inode = 0;
    EXPECT_EQ(::read(replies_, &inode, sizeof(inode)), static_cast<ssize_t>(sizeof(inode)));
    return inode;
  }

  // The child: system calls only (this process may have threads).
  [[noreturn]] static void run(int commands, int replies) {
    constexpr int kCommands = 100, kReplies = 101, kPlaceholder = 102;
    ::dup2(commands, kCommands);
    ::dup2(replies, kReplies);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, kPlaceholder);
    // None of the parent's sockets stays open here.
    ::close_range(3, kCommands - 1, 0);
    ::close_range(kPlaceholder + 1, ~0U, 0);
    int held = -1;
    for (std::uint64_t inode = 0;;) {
      if (::write(kReplies, &inode, sizeof(inode)) != sizeof(inode)) ::_exit(1);
      char command[1 + sizeof(sockaddr_in)];
      if (::read(kCommands, command, sizeof(command)) != static_cast<ssize_t>(sizeof(command))) {
        ::_exit(0);
      }
      inode = 0;
      if (command[0] == 'c') {
        ::close(held);
        held = -1;
      } else {
        sockaddr_in to{};
        std::memcpy(&to, command + 1, sizeof(to));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
          if (command[0] == 'r') {
            ::dup2(fd, kPlaceholder);
            ::close(fd);
            fd = kPlaceholder;
          }
          held = fd;
          struct stat st {};
          if (::fstat(fd, &st) == 0) inode = st.st_ino;
        }
      }
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
};

// Sends `bytes` on `fd` at once.
void send_bytes(int fd, std::size_t bytes) {
  const std::vector<char> data(bytes, 'k');
  ASSERT_EQ(::send(fd, data.data(), bytes, 0), static_cast<ssize_t>(bytes));
}

// What the counters say the socket `inode` received, once they say at least `bytes`.
std::uint64_t received_once(TcpCounterSource& source, std::uint64_t inode, std::uint64_t bytes) {
  std::uint64_t received = 0;
  core::testing::eventually([&] {
    const auto counters = counters_of(source, {inode});
    const auto found = counters.find(inode);
    received = found == counters.end() ? 0 : found->second.received;
    return received >= bytes;
  });
  return received;
}

bool fd_folder_size_counts() {
  struct stat own {};
  return ::stat("/proc/self/fd", &own) == 0 && own.st_size > 0;
}

// A process the tracker already read opens a socket: where its descriptor count grew it is read
// again at once, and where the socket took the place of another descriptor (the count stays the
// same) a full walk finds it a few frames later, still alive. Either way every byte the socket
// received is counted for the child, also those it received while no holder was known.
TEST(NettopSocketTracker, FindsTheSocketOfAProcessAlreadyRead) {
  struct Case {
    const char* name;
    SocketChild::Place place;
    bool found_at_once;
  };
  const Case cases[] = {
      {"a new descriptor", SocketChild::Place::kNewDescriptor, true},
      {"a replaced descriptor", SocketChild::Place::kReplacedDescriptor, false},
  };
  if (!fd_folder_size_counts()) GTEST_SKIP() << "descriptor folders do not count here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpCounterSource source;
    ProcessSocketTracker tracker;
    ByteLedger ledger;
    LoopbackListener listener;
    SocketChild child;
    const auto listed_now = [&source] { return source.listed_inodes(); };
    ledger.update(tracker.collect({}, ledger, listed_now));
    ASSERT_EQ(tracker.full_walks(), 1u);

    const std::uint64_t inode = child.connect(listener.address, c.place);
    ASSERT_NE(inode, 0u);
    const int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    std::uint64_t sent = 1500;
    send_bytes(server, 1500);
    ASSERT_EQ(received_once(source, inode, sent), sent);

    int frames = 0;
    std::vector<ProcessTotals> rows;
    while (tracker.holders_of(inode).empty() &&
           frames <= ProcessSocketTracker::kFramesBetweenSearchWalks) {
      if (frames > 0) {
        send_bytes(server, 500);
        sent += 500;
        ASSERT_EQ(received_once(source, inode, sent), sent);
      }
      rows = ledger.update(tracker.collect(counters_of(source, {inode}), ledger, listed_now));
      ++frames;
    }
    EXPECT_EQ(tracker.holders_of(inode), std::vector<std::int32_t>{child.pid()});
    if (c.found_at_once) {
      EXPECT_EQ(frames, 1);
      EXPECT_EQ(tracker.full_walks(), 1u) << "the process whose count changed was read alone";
    } else {
      EXPECT_GT(frames, 1) << "no full walk for a socket seen once";
      EXPECT_EQ(tracker.full_walks(), 2u);
    }
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const ProcessTotals& r) { return r.pid == child.pid(); });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->bytes_in, sent);
    ::close(server);
  }
}

// Short connections: a socket listed by the counters that its holder closed before the holder
// was read is missed once, and costs no full walk when the next frame no longer lists it. Where the
// tracker can ask which sockets are still listed, it does not even compare every process's
// descriptor count for it (and asking leaves the cookies of the last dump as they were).
TEST(NettopSocketTracker, ASocketClosedBeforeItsHolderWasReadCostsNoWalk) {
  struct Case {
    const char* name;
    bool asks_what_is_listed;
  };
  const Case cases[] = {{"asking what is listed", true}, {"without asking", false}};
  if (!fd_folder_size_counts()) GTEST_SKIP() << "descriptor folders do not count here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpCounterSource source;
    ProcessSocketTracker tracker;
    const ByteLedger ledger;
    LoopbackListener listener;
    SocketChild child;
    const ProcessSocketTracker::ListedNow listed_now = [&source] { return source.listed_inodes(); };
    const ProcessSocketTracker::ListedNow& ask =
        c.asks_what_is_listed ? listed_now : ProcessSocketTracker::ListedNow{};
    tracker.collect({}, ledger, ask);
    ASSERT_EQ(tracker.full_walks(), 1u);

    for (int connection = 0; connection < ProcessSocketTracker::kFramesBetweenSearchWalks + 1;
         ++connection) {
      SCOPED_TRACE(connection);
      const std::uint64_t inode =
          child.connect(listener.address, SocketChild::Place::kNewDescriptor);
      ASSERT_NE(inode, 0u);
      const int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(server, 0);
      send_bytes(server, 100);
      ASSERT_EQ(received_once(source, inode, 100), 100u);
      const auto read_before_close = counters_of(source, {inode});
      child.close_socket();
      ::close(server);
      tracker.collect(read_before_close, ledger, ask);
      EXPECT_TRUE(tracker.holders_of(inode).empty());
      const auto& cookies = source.inodes_by_cookie();
      EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [&](const auto& entry) {
        return entry.second == inode;
      })) << "the closed socket stays among the cookies of the dump that listed it";
    }
    tracker.collect(counters_of(source, {}), ledger, ask);
    EXPECT_EQ(tracker.full_walks(), 1u);
    if (c.asks_what_is_listed) {
      EXPECT_EQ(tracker.count_checks(), 0u);
    }
  }
}

// A process that opens connections over and over: once its descriptor count grew at a search, it
// is read first at the next one, so a socket it then puts in place of another descriptor (the
// count stays the same) is found without comparing every process's count again.
TEST(NettopSocketTracker, ReadsFirstAProcessWhoseCountGrewAtTheLastSearch) {
  if (!fd_folder_size_counts()) GTEST_SKIP() << "descriptor folders do not count here";
  TcpCounterSource source;
  ProcessSocketTracker tracker;
  const ByteLedger ledger;
  LoopbackListener listener;
  SocketChild child;
  tracker.collect({}, ledger);

  // A socket with traffic that no process holds (socket inodes are 32-bit) starts a search, in
  // which the child's count has grown by a socket the counters do not list.
  ASSERT_NE(child.connect(listener.address, SocketChild::Place::kNewDescriptor), 0u);
  const int first = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  constexpr std::uint64_t kNoSuchSocket = std::uint64_t{1} << 40;
  tracker.collect({{kNoSuchSocket, SocketBytes{100, 100}}}, ledger);
  ASSERT_EQ(tracker.count_checks(), 1u);

  const std::uint64_t replaced =
      child.connect(listener.address, SocketChild::Place::kReplacedDescriptor);
  ASSERT_NE(replaced, 0u);
  const int second = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  send_bytes(second, 100);
  ASSERT_EQ(received_once(source, replaced, 100), 100u);
  tracker.collect(counters_of(source, {replaced}), ledger);
  EXPECT_EQ(tracker.holders_of(replaced), std::vector<std::int32_t>{child.pid()});
  EXPECT_EQ(tracker.count_checks(), 1u);
  EXPECT_EQ(tracker.full_walks(), 1u);
  ::close(first);
  ::close(second);
}

// A child that, when told, connects to a listener and then forks a second process that inherits
// the connection: from then on both hold the one socket.
class SharedSocketChildren {
 public:
  SharedSocketChildren() {
    int commands[2];
    int replies[2];
    EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    first_ = ::fork();
    if (first_ == 0) run(commands[0], replies[1]);
    ::close(commands[0]);
    ::close(replies[1]);
    commands_ = commands[1];
    replies_ = replies[0];
    EXPECT_EQ(reply(), 0u);
  }
  ~SharedSocketChildren() {
    ::close(commands_);
    ::close(replies_);
    if (second_ > 0) ::kill(second_, SIGKILL);  // reaped by the first, or by init after it
    if (first_ > 0) {
      ::kill(first_, SIGKILL);
      ::waitpid(first_, nullptr, 0);
    }
  }

  pid_t first() const { return first_; }
  pid_t second() const { return second_; }

  // Connects the first to `to`; returns the inode of its socket (0 when that failed).
  std::uint64_t connect(const sockaddr_in& to) {
    std::uint64_t address = 0;
    static_assert(sizeof(to.sin_addr) + sizeof(to.sin_port) <= sizeof(address));
    std::memcpy(&address, &to.sin_addr, sizeof(to.sin_addr));
    std::memcpy(reinterpret_cast<char*>(&address) + sizeof(to.sin_addr), &to.sin_port,
                sizeof(to.sin_port));
    return ask('c', address);
  }

  // Forks the second holder.
  void fork_second() { second_ = static_cast<pid_t>(ask('f')); }
  // Has the first holder send `bytes` on the shared socket.
  void send(std::size_t bytes) { EXPECT_EQ(ask('s', bytes), bytes); }

 private:
  std::uint64_t ask(char what, std::uint64_t argument = 0) {
    char command[1 + sizeof(argument)];
    command[0] = what;
    std::memcpy(command + 1, &argument, sizeof(argument));
    EXPECT_EQ(::write(commands_, command, sizeof(command)), static_cast<ssize_t>(sizeof(command)));
    return reply();
  }
  std::uint64_t reply() {
    std::uint64_t value = 0;
    EXPECT_EQ(::read(replies_, &value, sizeof(value)), static_cast<ssize_t>(sizeof(value)));
    return value;
  }

  // The first holder: system calls only (this process may have threads).
  [[noreturn]] static void run(int commands, int replies) {
    std::uint64_t value = 0;
    int fd = -1;
    for (;;) {
      if (::write(replies, &value, sizeof(value)) != sizeof(value)) ::_exit(1);
      char command[1 + sizeof(value)];
      if (::read(commands, command, sizeof(command)) != static_cast<ssize_t>(sizeof(command))) {
        ::_exit(0);
      }
      std::memcpy(&value, command + 1, sizeof(value));
      if (command[0] == 'c') {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, &value, sizeof(to.sin_addr));
        std::memcpy(&to.sin_port, reinterpret_cast<const char*>(&value) + sizeof(to.sin_addr),
                    sizeof(to.sin_port));
        value = 0;
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        struct stat st {};
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
            ::fstat(fd, &st) == 0) {
          value = st.st_ino;
        }
      } else if (command[0] == 'f') {
        const pid_t second = ::fork();
        if (second == 0) {
          for (;;) ::pause();  // holds the inherited socket until killed
        }
        value = static_cast<std::uint64_t>(second);
      } else {
        char chunk[4096] = {};
        std::uint64_t sent = 0;
        while (sent < value) {
          const std::size_t part = std::min<std::uint64_t>(value - sent, sizeof(chunk));
          const ssize_t n = ::write(fd, chunk, part);
          if (n <= 0) break;
          sent += static_cast<std::uint64_t>(n);
        }
        value = sent;
      }
    }
  }

  pid_t first_ = -1;
  pid_t second_ = -1;
  int commands_ = -1;
  int replies_ = -1;
};

// Reads `bytes` from `fd`.
void receive_bytes(int fd, std::size_t bytes) {
  std::vector<char> data(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::recv(fd, data.data(), bytes - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
}

// What the counters say about the socket `inode` once it received `in` and had `out` acknowledged.
SocketBytes counters_once(TcpCounterSource& source, std::uint64_t inode, std::uint64_t in,
                          std::uint64_t out) {
  SocketBytes bytes;
  core::testing::eventually([&] {
    const auto counters = counters_of(source, {inode});
    const auto found = counters.find(inode);
    bytes = found == counters.end() ? SocketBytes{} : found->second;
    return bytes.received >= in && bytes.acked >= out;
  });
  return bytes;
}

// A connection forked after it was made is held by both processes: both are its holders and both
// are credited with its bytes, at the first frame that credits either, whether the fork came
// before that socket was first seen or after a frame had found its first holder.
TEST(NettopSocketTracker, CreditsBothProcessesHoldingAForkedConnection) {
  struct Case {
    const char* name;
    bool frame_before_fork;
  };
  const Case cases[] = {{"forked before the first frame that lists it", false},
                        {"forked after a frame found its first holder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpCounterSource source;
    ProcessSocketTracker tracker;
    ByteLedger ledger;
    LoopbackListener listener;
    const auto listed_now = [&source] { return source.listed_inodes(); };
    // The first holder is already known to the tracker, without sockets, when it connects.
    SharedSocketChildren children;
    ledger.update(tracker.collect({}, ledger, listed_now));

    const std::uint64_t inode = children.connect(listener.address);
    ASSERT_NE(inode, 0u);
    const int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    SocketBytes counted;  // the socket's counters after the last exchange
    // Traffic both ways, each direction its own amount.
    const auto exchange = [&](std::size_t to_children, std::size_t from_children) {
      send_bytes(server, to_children);
      children.send(from_children);
      receive_bytes(server, from_children);
      in += to_children;
      out += from_children;
      counted = counters_once(source, inode, in, out);
      ASSERT_EQ(counted.received, in);
    };
    std::vector<ProcessTotals> rows;
    const auto frame = [&] {
      rows = ledger.update(tracker.collect(counters_of(source, {inode}), ledger, listed_now));
    };
    if (c.frame_before_fork) {
      ASSERT_NO_FATAL_FAILURE(exchange(1500, 700));
      for (int frames = 0; tracker.holders_of(inode).empty() &&
                           frames <= ProcessSocketTracker::kFramesBetweenSearchWalks;
           ++frames) {
        frame();
      }
      ASSERT_EQ(tracker.holders_of(inode), std::vector<std::int32_t>{children.first()});
    }
    children.fork_second();
    ASSERT_GT(children.second(), 0);
    ASSERT_NO_FATAL_FAILURE(exchange(2300, 400));
    frame();
    for (int frames = 1; tracker.holders_of(inode).empty() &&
                         frames <= ProcessSocketTracker::kFramesBetweenSearchWalks;
         ++frames) {
      ASSERT_NO_FATAL_FAILURE(exchange(100, 50));
      frame();
    }
    std::vector<std::int32_t> holders = tracker.holders_of(inode);
    std::sort(holders.begin(), holders.end());
    std::vector<std::int32_t> expected{children.first(), children.second()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(holders, expected);
    for (const pid_t pid : {children.first(), children.second()}) {
      SCOPED_TRACE(pid);
      const auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const ProcessTotals& r) { return r.pid == pid; });
      if (row == rows.end()) {
        ADD_FAILURE() << "a holder of the socket is not credited";
        continue;
      }
      EXPECT_EQ(row->bytes_in, counted.received);
      EXPECT_EQ(row->bytes_out, counted.acked);
    }
    ::close(server);
  }
}

// The quiet check reads the namespace's TCP counters: a dump is asked for only when they moved,
// and always when they cannot be read.
TEST(NettopTcpActivity, ChangedOnlyWhenTheTcpCountersMove) {
  const std::string root = ::testing::TempDir() + "nettop-activity-" + std::to_string(::getpid());
  ASSERT_EQ(::system(("mkdir -p " + root + "/net").c_str()), 0);
  const auto write_snmp = [&](const std::string& tcp_values) {
    std::ofstream(root + "/net/snmp", std::ios::trunc)
        << "Ip: Forwarding DefaultTTL InReceives\nIp: 2 64 3242\n"
        << "Tcp: RtoAlgorithm RtoMin ActiveOpens PassiveOpens CurrEstab InSegs OutSegs\n"
        << "Tcp: " << tcp_values << "\n"
        << "Udp: InDatagrams NoPorts\nUdp: 10 0\n";
  };
  write_snmp("1 200 22 8 0 3208 2033");
  TcpActivity activity(root);
  const struct {
    const char* name;
    const char* tcp_values;  // nullptr: the file is gone
    bool changed;
  } steps[] = {
      {"the first look", "1 200 22 8 0 3208 2033", true},
      {"nothing moved", "1 200 22 8 0 3208 2033", false},
      {"still nothing", "1 200 22 8 0 3208 2033", false},
      {"a segment came in", "1 200 22 8 0 3209 2033", true},
      {"quiet again", "1 200 22 8 0 3209 2033", false},
      {"a connection opened", "1 200 23 8 1 3209 2033", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    write_snmp(step.tcp_values);
    EXPECT_EQ(activity.changed(), step.changed);
  }
  // Counters that cannot be read rule nothing out.
  std::ofstream(root + "/net/snmp", std::ios::trunc) << "Ip: Forwarding\nIp: 2\n";
  EXPECT_TRUE(activity.changed());
  EXPECT_TRUE(activity.changed());
  TcpActivity missing(root + "/none");
  EXPECT_TRUE(missing.changed());
  EXPECT_TRUE(missing.changed());
  ::system(("rm -rf " + root).c_str());
}

// Builds one netlink message of `type` carrying an inet_diag_msg and, when `info` is set, an
// INET_DIAG_INFO attribute of `info_length` bytes holding the two byte counters.
std::vector<unsigned char> diag_message(std::uint16_t type, std::uint8_t family,
                                        std::uint64_t cookie, std::optional<SocketBytes> info,
                                        std::size_t info_length = sizeof(tcp_info)) {
  const std::size_t attribute_length = RTA_LENGTH(info_length);
  const std::size_t length =
      NLMSG_LENGTH(sizeof(inet_diag_msg)) + (info ? RTA_ALIGN(attribute_length) : 0);
  std::vector<unsigned char> bytes(NLMSG_ALIGN(length), 0);
  auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
  header->nlmsg_len = static_cast<std::uint32_t>(length);
  header->nlmsg_type = type;
  auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
  diag->idiag_family = family;
  diag->id.idiag_cookie[0] = static_cast<std::uint32_t>(cookie);
  diag->id.idiag_cookie[1] = static_cast<std::uint32_t>(cookie >> 32);
  if (info) {
    auto* attribute = reinterpret_cast<rtattr*>(diag + 1);
    attribute->rta_type = INET_DIAG_INFO;
    attribute->rta_len = static_cast<unsigned short>(attribute_length);
    tcp_info counters{};
    counters.tcpi_bytes_received = info->received;
    counters.tcpi_bytes_acked = info->acked;
    std::memcpy(RTA_DATA(attribute), &counters, std::min(info_length, sizeof counters));
  }
  return bytes;
}

// A datagram of destroy notices: complete notices of both families are read with their cookie
// and last counters; other messages, notices without counters and a cut tail are skipped.
TEST(NettopCloseNotices, ReadsTheLastCountersOfEachDestroyedSocket) {
  std::vector<unsigned char> datagram;
  const auto add = [&](const std::vector<unsigned char>& message) {
    datagram.insert(datagram.end(), message.begin(), message.end());
  };
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_INET, 0x1'0000'0002ULL, SocketBytes{630, 12}));
  add(diag_message(NLMSG_NOOP, AF_INET, 7, SocketBytes{1, 1}));
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_INET6, 42, SocketBytes{5000, 4000}));
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_UNIX, 8, SocketBytes{1, 1}));
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_INET, 9, std::nullopt));
  // tcp_info from a kernel too old to carry the byte counters.
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_INET, 10, SocketBytes{1, 1}, 64));
  const std::vector<ClosedSocket> expected = {{0x1'0000'0002ULL, {630, 12}}, {42, {5000, 4000}}};
  EXPECT_EQ(parse_destroy_notices(datagram.data(), datagram.size()), expected);

  const std::size_t whole = datagram.size();
  add(diag_message(SOCK_DIAG_BY_FAMILY, AF_INET, 11, SocketBytes{3, 3}));
  EXPECT_EQ(parse_destroy_notices(datagram.data(), datagram.size() - 20), expected)
      << "a notice cut short is not read";
  EXPECT_EQ(parse_destroy_notices(datagram.data(), whole).size(), 2u);
  EXPECT_TRUE(parse_destroy_notices(datagram.data(), 10).empty());
}

// The last counters of a closed socket reach its process's totals, whether the notice comes
// before the sample that no longer lists the socket or just after it.
TEST(NettopByteLedger, LastCountersOfClosedSocketsAreAdded) {
  ByteLedger ledger;
  ASSERT_EQ(ledger.update({{10, 5, "web", {{1, {100, 10}}, {2, {50, 5}}}}}),
            (std::vector<ProcessTotals>{{10, "web", 150, 15}}));
  // Socket 1 moved 30 more bytes each way before it closed; the notice precedes the sample.
  ledger.note_closed(10, 1, {130, 40});
  EXPECT_EQ(ledger.update({{10, 5, "web", {{2, {50, 5}}}}}),
            (std::vector<ProcessTotals>{{10, "web", 180, 45}}));
  // Socket 2 closes after the sample that retires it read its counters: its notice comes late.
  EXPECT_EQ(ledger.update({{10, 5, "web", {}}}),
            (std::vector<ProcessTotals>{{10, "web", 180, 45}}));
  ledger.note_closed(10, 2, {70, 5});
  ledger.note_closed(10, 2, {60, 5});   // an older notice takes nothing back
  ledger.note_closed(10, 99, {1, 1});   // a socket this process never showed
  ledger.note_closed(11, 2, {999, 9});  // a process not tracked
  EXPECT_EQ(ledger.update({{10, 5, "web", {}}}),
            (std::vector<ProcessTotals>{{10, "web", 200, 45}}));
  // Only the sample right after the retirement can take a late notice.
  ledger.note_closed(10, 2, {90, 5});
  EXPECT_EQ(ledger.update({{10, 5, "web", {}}}),
            (std::vector<ProcessTotals>{{10, "web", 200, 45}}));
}

// A short-lived connection's destroy notice carries its bytes, where the kernel sends notices.
TEST(NettopCloseNotices, AShortConnectionIsReportedWithItsBytes) {
  TcpCloseWatch watch;
  if (!watch.subscribed()) GTEST_SKIP() << "the kernel refused the destroy notices here";
  constexpr std::size_t kBytes = 30000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LoopbackPair pair;
    pair.exchange(kBytes);
    pair.close();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<ClosedSocket> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto closed = watch.drain();
    seen.insert(seen.end(), closed.begin(), closed.end());
    if (std::any_of(seen.begin(), seen.end(),
                    [](const ClosedSocket& s) { return s.bytes.received >= kBytes; })) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (seen.empty()) GTEST_SKIP() << "this kernel took the subscription but sends no notices";
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [](const ClosedSocket& s) { return s.bytes.received >= kBytes; }));
}

// The built tool running as a child with its output on a pipe.
class ToolRun {
 public:
  explicit ToolRun(std::vector<std::string> args) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string tool = KESTRUNE_TEST_NETTOP_TOOL;
    std::vector<char*> argv{tool.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    out_ = ends[0];
  }
  ~ToolRun() {
    close_output();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
  }

  // The next output line, or nothing at the end of the output or after `timeout`.
  std::optional<std::string> next_line(
      std::chrono::milliseconds timeout = core::testing::live_deadline()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd input{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&input, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The row of `pid` in the next frame that lists it.
  std::optional<core::NettopRow> next_row_of(pid_t pid) {
    while (auto line = next_line()) {
      if (const auto row = core::parse_nettop_row(*line); row && row->pid == pid) {
        return row;
      }
    }
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }

  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The exit status once the tool has ended, waiting at most `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = core::testing::live_deadline()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

const std::vector<std::string> kArgs = {"-P", "-x", "-J", "bytes_in,bytes_out",
                                        "-L", "0",  "-s", "1"};

TEST(NettopTool, CountsThisProcessAndKeepsBytesOfClosedSockets) {
  constexpr std::size_t kFirst = 40000;
  constexpr std::size_t kSecond = 25000;
  auto first = std::make_unique<LoopbackPair>();
  first->exchange(kFirst);

  ToolRun tool(kArgs);
  const auto header = tool.next_line();
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(header->starts_with("time,,bytes_in,bytes_out,sampled_unix_ms=")) << *header;
  // Both ends are ours: each direction is received once and acknowledged once.
  const auto before = tool.next_row_of(::getpid());
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(before->bytes_in, 2 * kFirst);
  EXPECT_GE(before->bytes_out, 2 * kFirst);

  first.reset();  // closed: the counted bytes must stay
  const auto after_close = tool.next_row_of(::getpid());
  ASSERT_TRUE(after_close.has_value());
  EXPECT_EQ(after_close->bytes_in, before->bytes_in);
  EXPECT_EQ(after_close->bytes_out, before->bytes_out);

  LoopbackPair second;
  second.exchange(kSecond);
  // Frames sampled before the exchange may still wait in the pipe; read on until one counts it.
  std::optional<core::NettopRow> later;
  const auto deadline = std::chrono::steady_clock::now() + core::testing::live_deadline();
  do {
    later = tool.next_row_of(::getpid());
  } while (later && later->bytes_in < before->bytes_in + 2 * kSecond &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(later.has_value());
  EXPECT_GE(later->bytes_in, before->bytes_in + 2 * kSecond);
  EXPECT_GE(later->bytes_out, before->bytes_out + 2 * kSecond);
}

// Milliseconds since the Unix epoch on the system clock.
std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The sample times of the next `count` headers.
std::vector<std::uint64_t> sample_times(ToolRun& tool, std::size_t count) {
  std::vector<std::uint64_t> times;
  while (times.size() < count) {
    const auto line = tool.next_line();
    if (!line) break;
    if (!core::is_header_line(*line)) continue;
    const auto time = core::header_sample_time(*line);
    EXPECT_TRUE(time.has_value()) << *line;
    times.push_back(time.value_or(0));
  }
  return times;
}

// Each header gives the time its sample was taken, which the reader can parse. A tool that falls
// behind its schedule (here: stopped for over two periods) does not catch up with samples taken in
// a row, which would span almost no time: consecutive samples stay at least half a period apart.
TEST(NettopTool, HeadersGiveTheSampleTimeAndSamplesStayApart) {
  const std::uint64_t before = wall_ms();
  ToolRun tool(kArgs);
  const auto first = sample_times(tool, 2);
  ASSERT_EQ(first.size(), 2U);
  EXPECT_GE(first[0], before);
  EXPECT_GT(first[1], first[0]);
  EXPECT_LE(first[1], wall_ms());

  ASSERT_EQ(::kill(tool.pid(), SIGSTOP), 0);
  const std::uint64_t stopped = wall_ms();
  // Wait on the clock, not on a fixed pause: at least two and a half periods pass while stopped.
  while (wall_ms() < stopped + 2500) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::kill(tool.pid(), SIGCONT), 0);
  const auto after = sample_times(tool, 4);
  ASSERT_EQ(after.size(), 4U);
  for (std::size_t i = 1; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(after[i], after[i - 1] + 250) << "samples taken in a row after a late wake";
  }
}

TEST(NettopTool, ExitsWhenItsOutputCloses) {
  ToolRun tool({"-P", "-x", "-J", "bytes_in,bytes_out", "-L", "0", "-s", "30"});
  ASSERT_TRUE(tool.next_line().has_value());
  tool.close_output();
  // Well before the next write, 30 s away, would tell it.
  const auto status = tool.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the tool kept running without a reader";
  EXPECT_TRUE(WIFEXITED(*status));
}

TEST(NettopTool, StopsAfterTheRequestedSampleCount) {
  ToolRun tool({"-P", "-x", "-J", "bytes_in,bytes_out", "-L", "2", "-s", "1"});
  int headers = 0;
  while (auto line = tool.next_line()) {
    headers += core::is_header_line(*line) ? 1 : 0;
  }
  EXPECT_EQ(headers, 2);
  const auto status = tool.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(NettopTool, RejectsArgumentsItDoesNotKnow) {
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "0"}, {"-s"}, {"-J", "bytes_in"}, {"-L", "-1"}, {"-q"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ToolRun tool(args);
    EXPECT_FALSE(tool.next_line().has_value());
    const auto status = tool.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 2);
  }
}

}  // namespace
}  // namespace kestrune::nettop
