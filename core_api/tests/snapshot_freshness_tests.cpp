// Polls of a small procfs tree through the engine holder and the snapshot call's reply:
// whatever one process changes between two polls is in the next reply, and nothing else moves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/api.h"
#include "engine.h"
#include "platform/linux/procfs.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;

// The stat facts of the process the cases change.
struct StatFacts {
  std::string comm = "worker";
  char state = 'S';
  int ppid = 1;
  // Given in clock ticks, as in a stat file. The cpu time case adds 100 ticks and expects exactly
  // one more second of CPU time.
  std::uint64_t utime = 250;
  int priority = 20;
  int nice = 5;
  int threads = 3;
  std::uint64_t vsize = 8'192'000;
  // Given in pages; the record's resident byte counts are this number times the system page size.
  std::uint64_t rss_pages = 10;
};

// Every test gets a fresh temporary procfs tree and an engine that reads from it. TearDown points
// the procfs reader back at /proc and deletes the tree.
class SnapshotFreshness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the directory name keeps concurrent runs of the suite from sharing one tree.
    root_ = fs::temp_directory_path() / ("kestrune-freshness-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    write("stat", "cpu  1 2 3 4\nbtime 1000\nprocesses 5\n");
    // The procfs root is set through a free function with no engine object, so TearDown must
    // restore /proc for the tests that run later.
    core::darwin::linux_impl::set_procfs_root(root_.string());
    core::EngineConfig config = core::EngineConfig::default_config();
    config.network_enabled = false;
    // poll() passes this interval to the snapshot call, so it must match the engine's
    // configuration.
    holder_.interval_ms = config.interval_ms;
    holder_.engine = std::make_unique<core::Engine>(config);
  }
  void TearDown() override {
    core::darwin::linux_impl::set_procfs_root("/proc");
    fs::remove_all(root_);
  }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  // Writes or rewrites one process's files: stat, status with all four uid columns equal, cmdline,
  // one empty file per open descriptor, and an exe symlink. The fd directory and the symlink are
  // deleted first. That lets a rewrite shrink the descriptor count, and it keeps create_symlink
  // from failing on an existing link.
  void process(int pid, const StatFacts& f, int uid, int open_files) {
    const std::string dir = std::to_string(pid);
    // Fields follow the stat line order: pid, (comm), state, ppid, then group, session, tty, flags
    // and fault counts. After those come utime, a fixed stime of 50, the child times, priority,
    // nice, threads, a start time of 400, vsize, rss in pages and the rss limit.
    write(dir + "/stat", dir + " (" + f.comm + ") " + f.state + " " + std::to_string(f.ppid) +
                             " 1 1 0 -1 4194560 0 0 0 0 " + std::to_string(f.utime) + " 50 0 0 " +
                             std::to_string(f.priority) + " " + std::to_string(f.nice) + " " +
                             std::to_string(f.threads) + " 0 400 " + std::to_string(f.vsize) + " " +
                             std::to_string(f.rss_pages) + " 18446744073709551615\n");
    const std::string id = std::to_string(uid);
    write(dir + "/status", "Name:\t" + f.comm + "\nUid:\t" + id + "\t" + id + "\t" + id + "\t" +
                               id + "\nGid:\t0\t0\t0\t0\n");
    // The explicit length of 20 keeps both embedded NUL separators; a constructor taking a plain C
    // string would stop at the first one.
    write(dir + "/cmdline", std::string("/opt/worker\0--serve\0", 20));
    fs::remove_all(root_ / dir / "fd");
    fs::create_directories(root_ / dir / "fd");
    for (int fd = 0; fd < open_files; ++fd) write(dir + "/fd/" + std::to_string(fd), "");
    fs::remove(root_ / dir / "exe");
    fs::create_symlink("/opt/worker", root_ / dir / "exe");
  }

  // One poll as the app asks for it: the reply the snapshot call writes (from entries that the
  // poll before handed back), decoded into transfer records.
  std::vector<wire::ProcessRecordDto> poll() {
    // A reply that is not a success is recorded as a test failure and yields an empty list. find()
    // then returns nullptr, and the ASSERTs in the case stop it.
    const wire::WireWriter reply = collect_snapshot_reply_from(
        holder_, holder_.interval_ms, [](core::Engine& engine) { return engine.snapshot(); });
    const wire::ReplyView view = wire::split_reply(reply.bytes());
    EXPECT_EQ(view.action, static_cast<std::uint8_t>(wire::ReplyAction::Success));
    if (view.action != static_cast<std::uint8_t>(wire::ReplyAction::Success)) return {};
    wire::WireReader in(view.payload);
    wire::ProcessSnapshotDto decoded = wire::decode_process_snapshot(in);
    in.finish();
    return std::move(decoded.processes);
  }

  // A linear scan that returns the first record with the pid, or nullptr if there is none.
  static const wire::ProcessRecordDto* find(const std::vector<wire::ProcessRecordDto>& records,
                                            int pid) {
    for (const auto& record : records) {
      if (record.pid == pid) return &record;
    }
    return nullptr;
  }

  fs::path root_;
  ProcessTreeEngine holder_;
};

TEST_F(SnapshotFreshness, AChangeInOneFieldReachesTheNextReply) {
  // Each case changes one fact of process 60 and names the field it must show in; every field
  // not named must stay as it was.
  struct Case {
    const char* label;
    std::function<void(StatFacts&, int& uid, int& open_files)> change;
    std::function<void(wire::ProcessRecordDto&)> expect;
  };
  // The resident-size expectations are in bytes, so they scale the page count by the real page
  // size.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const Case cases[] = {
      {"run state", [](StatFacts& f, int&, int&) { f.state = 'R'; },
       [](wire::ProcessRecordDto& r) { r.status = wire::ProcessStatusDto::running; }},
      {"parent", [](StatFacts& f, int&, int&) { f.ppid = 50; },
       [](wire::ProcessRecordDto& r) { r.ppid = 50; }},
      {"cpu time", [](StatFacts& f, int&, int&) { f.utime = 350; },
       [](wire::ProcessRecordDto& r) { r.cpu_time_nanos += 1'000'000'000; }},
      {"priority", [](StatFacts& f, int&, int&) { f.priority = 31; },
       [](wire::ProcessRecordDto& r) { r.priority = 31; }},
      {"nice", [](StatFacts& f, int&, int&) { f.nice = -3; },
       [](wire::ProcessRecordDto& r) { r.nice = -3; }},
      {"threads", [](StatFacts& f, int&, int&) { f.threads = 9; },
       [](wire::ProcessRecordDto& r) { r.thread_count = 9; }},
      {"virtual size", [](StatFacts& f, int&, int&) { f.vsize = 9'000'000; },
       [](wire::ProcessRecordDto& r) { r.virtual_memory_bytes = 9'000'000; }},
      {"resident size", [](StatFacts& f, int&, int&) { f.rss_pages = 12; },
       [page](wire::ProcessRecordDto& r) {
         r.rss_bytes = 12 * page;
         r.tree_rss_bytes = 12 * page;
       }},
      {"command name", [](StatFacts& f, int&, int&) { f.comm = "renamed"; },
       [](wire::ProcessRecordDto& r) { r.name = "renamed"; }},
      {"user", [](StatFacts&, int& uid, int&) { uid = 0; },
       [](wire::ProcessRecordDto& r) {
         r.uid = 0;
         r.user = "root";
       }},
      {"open files", [](StatFacts&, int&, int& open_files) { open_files = 5; },
       [](wire::ProcessRecordDto& r) { r.open_file_count = 5; }},
  };
  // The tree and the engine persist across all cases of this test. Each case therefore first
  // rewrites both processes with their default facts, which undoes the previous case's change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StatFacts facts;
    int uid = 1;
    int open_files = 2;
    StatFacts parent;
    parent.comm = "parent";
    process(50, parent, 0, 1);
    process(60, facts, uid, open_files);
    // After the rewrite, the first poll absorbs the undo of the previous case. The second poll is
    // the steady baseline that the change is compared against.
    poll();
    const std::vector<wire::ProcessRecordDto> before = poll();
    const wire::ProcessRecordDto* was = find(before, 60);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(was->open_file_count, 2u);
    ASSERT_EQ(was->uid, 1u);

    // Exactly one fact changes, and both files of process 60 are rewritten with it before the next
    // poll.
    c.change(facts, uid, open_files);
    process(60, facts, uid, open_files);
    const std::vector<wire::ProcessRecordDto> after = poll();
    const wire::ProcessRecordDto* now = find(after, 60);
    ASSERT_NE(now, nullptr);
    // Starting from the baseline record and applying only the case's expected edit means every
    // field the case does not name must be unchanged.
    wire::ProcessRecordDto expected = *was;
    c.expect(expected);
    // Only the cpu time case changes cpu_time_nanos. The share it shows depends on the elapsed
    // time, so the test only requires it to be positive and copies it in. The tree share equals it
    // because process 60 has no children.
    if (expected.cpu_time_nanos != was->cpu_time_nanos) {
      // A second of CPU time within one poll's interval shows as a share, capped at the machine.
      EXPECT_GT(now->cpu_usage, 0.0);
      expected.cpu_usage = now->cpu_usage;
      expected.tree_cpu_usage = now->cpu_usage;
    }
    EXPECT_EQ(*now, expected);
    // The parent's subtree takes in the change as well, and nothing else of it moves.
    const wire::ProcessRecordDto* parent_was = find(before, 50);
    const wire::ProcessRecordDto* parent_now = find(after, 50);
    ASSERT_NE(parent_was, nullptr);
    ASSERT_NE(parent_now, nullptr);
    wire::ProcessRecordDto parent_expected = *parent_was;
    // Process 60 has parent 1 by default, so only the parent case moves it under 50 and adds one
    // descendant there.
    const bool moved_under = expected.ppid == 50 && was->ppid != 50;
    parent_expected.descendant_count += moved_under ? 1 : 0;
    if (expected.ppid == 50) {
      // While 60 is a child of 50, the parent's tree size is its own rss plus 60's tree size. This
      // is how the resident size case reaches the parent as well.
      parent_expected.tree_rss_bytes = parent_was->rss_bytes + now->tree_rss_bytes;
    }
    EXPECT_EQ(*parent_now, parent_expected);
  }
}

}  // namespace
}  // namespace kestrune::api
