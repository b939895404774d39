// The network sampler's child-process lifecycle and reader thread, driven by small scripted tools.
#include "network_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "eventually.h"
#include "network.h"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// The state letter of /proc/PID/stat; nothing when the pid does not exist.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) {
    return std::nullopt;
  }
  const auto paren = content.rfind(')');
  if (paren == std::string::npos || paren + 2 >= content.size()) {
    return std::nullopt;
  }
  return content[paren + 2];
}

bool is_running(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A temporary directory with scripted stand-ins for the network-statistics tool.
class NetworkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kestrune-netmon-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    starts_ = dir_ + "/starts.log";
    helpers_ = dir_ + "/helpers.log";
  }

  void TearDown() override {
    stop_network_monitor();
    set_nettop_tool_path("");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Writes an executable tool that runs `prelude`, logs "pid args" to starts.log, starts a helper
  // in its process group (logged to helpers.log), then runs `body`.
  std::string write_tool(const std::string& name, const std::string& body,
                         const std::string& prelude = "") {
    const std::string path = dir_ + "/" + name;
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << prelude << "echo \"$$ $*\" >> '" << starts_ << "'\n"
           << "sleep 1000 >/dev/null 2>&1 &\n"
           << "echo $! >> '" << helpers_ << "'\n"
           << body;
    const std::string text = script.str();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
  }

  // A tool printing a frame every 0.2 s for pid 4242 whose counters grow by 1000 in, 500 out.
  std::string counting_tool(const std::string& name = "counting") {
    return write_tool(name,
                      "n=1\n"
                      "while :; do\n"
                      "  echo 'time,,bytes_in,bytes_out,'\n"
                      "  echo \"00:00:00.000000,fake.4242,$((n*1000)),$((n*500)),\"\n"
                      "  n=$((n+1))\n"
                      "  sleep 0.2\n"
                      "done\n");
  }

  // (pid, arguments) of every start so far.
  std::vector<std::pair<pid_t, std::string>> starts() const {
    std::vector<std::pair<pid_t, std::string>> result;
    for (const std::string& line : read_lines(starts_)) {
      const auto space = line.find(' ');
      result.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
    }
    return result;
  }

  std::vector<pid_t> helpers() const {
    std::vector<pid_t> result;
    for (const std::string& line : read_lines(helpers_)) {
      result.push_back(std::stoi(line));
    }
    return result;
  }

  std::string dir_;
  std::string starts_;
  std::string helpers_;
};

constexpr const char* kArgsOneSecond = "-P -x -J bytes_in,bytes_out -L 0 -s 1";
constexpr const char* kArgsTwoSeconds = "-P -x -J bytes_in,bytes_out -L 0 -s 2";

TEST_F(NetworkMonitorTest, KeepsOneChildPerPeriodAndRestartsOnAnotherPeriod) {
  set_nettop_tool_path(counting_tool());

  EXPECT_TRUE(sample_network_rates(1000).empty());
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  EXPECT_EQ(starts()[0].second, kArgsOneSecond);
  const pid_t first = starts()[0].first;

  // Rates need two frames; both intervals map to a one-second period and keep the child.
  NetworkRatesMap rates;
  ASSERT_TRUE(eventually(
      [&] {
        rates = sample_network_rates(rates.empty() ? 1500 : 1000);
        return rates.contains(4242);
      },
      30s));
  const NetworkRates& fake = rates.at(4242);
  EXPECT_GT(fake.network_in_bytes_per_second, 0.0);
  EXPECT_GT(fake.network_out_bytes_per_second, 0.0);
  EXPECT_EQ(fake.total_network_in_bytes, 2 * fake.total_network_out_bytes);
  EXPECT_EQ(starts().size(), 1U);

  // 5000 ms maps to two seconds: the old child is stopped and reaped, a new one starts.
  EXPECT_TRUE(sample_network_rates(5000).empty());
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
  EXPECT_EQ(starts()[1].second, kArgsTwoSeconds);
  EXPECT_FALSE(process_state(first).has_value()) << "old child left unreaped";
  const pid_t helper = helpers().at(0);
  EXPECT_TRUE(eventually([&] { return !is_running(helper); }))
      << "old child's process group left running";
}

// A tool whose output is what the test writes into a named pipe, whenever it writes it.
class FedToolTest : public NetworkMonitorTest {
 protected:
  void SetUp() override {
    NetworkMonitorTest::SetUp();
    fifo_ = dir_ + "/frames";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    set_nettop_tool_path(write_tool("fed", "exec cat '" + fifo_ + "'\n"));
  }

  void TearDown() override {
    if (feed_ >= 0) ::close(feed_);
    NetworkMonitorTest::TearDown();
  }

  // Starts the tool and opens the pipe it reads.
  void start() {
    EXPECT_TRUE(sample_network_rates(1000).empty());
    ASSERT_TRUE(eventually([&] {
      feed_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return feed_ >= 0;
    })) << "the tool never opened its pipe";
    ASSERT_EQ(::fcntl(feed_, F_SETFL, 0), 0);
  }

  void write_output(const std::string& text) {
    ASSERT_EQ(::write(feed_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The rates of pid 4242 once a sample reports its receive total `total_in`.
  std::optional<NetworkRates> rates_once_total_is(std::uint64_t total_in) {
    std::optional<NetworkRates> found;
    eventually([&] {
      const NetworkRatesMap rates = sample_network_rates(1000);
      const auto entry = rates.find(4242);
      if (entry != rates.end() && entry->second.total_network_in_bytes == total_in) {
        found = entry->second;
      }
      return found.has_value();
    });
    return found;
  }

  std::string fifo_;
  int feed_ = -1;
};

// A header line with the tool's sample time.
std::string header(std::uint64_t sampled_ms) {
  return "time,,bytes_in,bytes_out,sampled_unix_ms=" + std::to_string(sampled_ms) + "\n";
}

std::string row(std::uint64_t in, std::uint64_t out) {
  return "10:00:00.000001,fake.4242," + std::to_string(in) + "," + std::to_string(out) + ",\n";
}

// Rates span the time between the samples the tool took, however the frames reach the sampler:
// several in one read, or long after they were sampled. A poll that finds no new frame reports the
// rates measured between the last two samples again, with their totals.
TEST_F(FedToolTest, RatesSpanTheToolsSampleTimes) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Sample times far from the clock: only the tool's times can give these rates.
  constexpr std::uint64_t kStart = 1'000'000'000'000ULL;
  // Three frames one second apart written at once; the fourth header completes the third.
  ASSERT_NO_FATAL_FAILURE(write_output(header(kStart) + row(1000, 100) + header(kStart + 1000) +
                                       row(5000, 300) + header(kStart + 2000) + row(9000, 500) +
                                       header(kStart + 4000)));
  const auto together = rates_once_total_is(9000);
  ASSERT_TRUE(together.has_value());
  EXPECT_EQ(*together, (NetworkRates{4000.0, 200.0, 9000, 500}));

  // No new frame: the same rates and totals, poll after poll.
  for (int poll = 0; poll < 3; ++poll) {
    const NetworkRatesMap rates = sample_network_rates(1000);
    ASSERT_TRUE(rates.contains(4242));
    EXPECT_EQ(rates.at(4242), *together);
  }

  // The fourth frame's rows come late, after those polls: its rate spans its two sample times.
  ASSERT_NO_FATAL_FAILURE(write_output(row(13000, 900) + header(kStart + 5000)));
  const auto late = rates_once_total_is(13000);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, (NetworkRates{2000.0, 200.0, 13000, 900}));
}

TEST_F(NetworkMonitorTest, ReplacesAChildThatExited) {
  set_nettop_tool_path(counting_tool());
  sample_network_rates(1000);
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const pid_t first = starts()[0].first;

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !is_running(first); }));
  EXPECT_TRUE(sample_network_rates(1000).empty());
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
  EXPECT_NE(starts()[1].first, first);
  EXPECT_FALSE(process_state(first).has_value()) << "exited child left as a zombie";
}

TEST_F(NetworkMonitorTest, StopReapsChildAndGroupAndNextSampleStartsAfresh) {
  set_nettop_tool_path(counting_tool());
  ASSERT_TRUE(eventually([&] { return sample_network_rates(1000).contains(4242); }));
  const pid_t child = starts().at(0).first;
  const pid_t helper = helpers().at(0);
  ASSERT_TRUE(is_running(helper));

  stop_network_monitor();
  EXPECT_FALSE(process_state(child).has_value()) << "child left unreaped";
  EXPECT_TRUE(eventually([&] { return !is_running(helper); })) << "group member left running";

  // Starting again clears the old rates: the first sample after a stop is empty.
  EXPECT_TRUE(sample_network_rates(1000).empty());
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
}

TEST_F(NetworkMonitorTest, StopKillsAToolThatIgnoresTerminate) {
  set_nettop_tool_path(write_tool("stubborn",
                                  "while :; do echo 'time,,bytes_in,bytes_out,'; sleep 0.1; done\n",
                                  "trap '' TERM\n"));
  sample_network_rates(1000);
  ASSERT_TRUE(eventually([&] { return starts().size() == 1 && helpers().size() == 1; }));
  const pid_t child = starts()[0].first;

  const auto begin = std::chrono::steady_clock::now();
  stop_network_monitor();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 900ms) << "a stubborn tool gets about a second before SIGKILL";
  EXPECT_LT(took, 15s) << "it is killed after that second, not left running";
  EXPECT_FALSE(process_state(child).has_value());
  EXPECT_TRUE(eventually([&] { return !is_running(helpers()[0]); }));
}

TEST_F(NetworkMonitorTest, StopLeavesNoGroupMemberThatIgnoresTerminate) {
  set_nettop_tool_path(
      write_tool("leaves_a_helper",
                 "(trap '' TERM; exec sleep 1000) >/dev/null 2>&1 &\n"
                 "echo $! >> '" +
                     helpers_ +
                     "'\n"
                     "while :; do echo 'time,,bytes_in,bytes_out,'; sleep 0.1; done\n"));
  sample_network_rates(1000);
  ASSERT_TRUE(eventually([&] { return helpers().size() == 2; }));
  const pid_t deaf_helper = helpers()[1];
  ASSERT_TRUE(is_running(deaf_helper));

  // The tool itself ends on SIGTERM at once; its helper that ignores SIGTERM must not outlive it.
  stop_network_monitor();
  EXPECT_FALSE(process_state(starts().at(0).first).has_value());
  EXPECT_TRUE(eventually([&] { return !is_running(deaf_helper); }))
      << "a group member that ignores SIGTERM was left running";
}

TEST_F(NetworkMonitorTest, StartFailuresGiveEmptyRatesAndTheirTexts) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  const std::string not_executable = dir_ + "/plain";
  std::ofstream(not_executable) << "not a program\n";
  const std::vector<Case> cases = {
      {"missing tool", dir_ + "/absent", "failed to start nettop: No such file or directory"},
      {"not executable", not_executable, "failed to start nettop: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_nettop_tool_path(c.path);
    EXPECT_TRUE(sample_network_rates(1000).empty());

    NetworkMonitor monitor;
    const auto started = start_nettop(monitor, 1);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.text);
    EXPECT_FALSE(is_nettop_running(monitor));
    EXPECT_FALSE(monitor.interval.has_value());
  }
}

// Whether the process-wide sampler has a living child.
bool sampler_running() {
  std::lock_guard lock(network_monitor_mutex());
  return is_nettop_running(network_monitor());
}

TEST_F(NetworkMonitorTest, EngineDestructionAndShutdownStopTheSampler) {
  set_nettop_tool_path(counting_tool());
  EngineConfig with_network = EngineConfig::default_config();
  EngineConfig without_network = with_network;
  without_network.network_enabled = false;

  {
    Engine engine(with_network);
    ASSERT_TRUE(engine.snapshot().has_value());
    EXPECT_TRUE(sampler_running());
  }
  EXPECT_FALSE(sampler_running()) << "destroying a network engine stops the sampler";

  sample_network_rates(1000);
  {
    Engine engine(without_network);
    ASSERT_TRUE(engine.snapshot().has_value());
  }
  EXPECT_TRUE(sampler_running()) << "an engine without the network stage leaves it alone";
  {
    Engine engine(without_network);
    engine.shutdown();
    EXPECT_FALSE(sampler_running()) << "shutdown stops it whatever the configuration";
  }
}

TEST(NetworkToolPath, DefaultsToNettopBesideTheBinaryHoldingTheCore) {
  set_nettop_tool_path("");
  char exe[4096];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(length, 0);
  std::string dir(exe, static_cast<std::size_t>(length));
  dir.erase(dir.rfind('/'));
  EXPECT_EQ(nettop_tool_path(), dir + "/nettop");

  set_nettop_tool_path("/opt/tool");
  EXPECT_EQ(nettop_tool_path(), "/opt/tool");
  set_nettop_tool_path("");
  EXPECT_EQ(nettop_tool_path(), dir + "/nettop");
}

// Runs the reader over `output` written to a pipe (then closed) and returns the frames it sent.
std::vector<NettopFrame> read_output(const std::string& output) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::size_t offset = 0;
    while (offset < output.size()) {
      // Small, uneven writes so that lines straddle the reader's reads.
      const std::size_t chunk = std::min<std::size_t>(output.size() - offset, 3001);
      const ssize_t n = ::write(ends[1], output.data() + offset, chunk);
      if (n <= 0) break;
      offset += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  auto [sender, receiver] = make_frame_channel();
  nettop_reader(ends[0], std::move(sender));
  writer.join();
  std::vector<NettopFrame> frames;
  while (auto frame = receiver->try_receive()) {
    frames.push_back(*frame);
  }
  return frames;
}

std::vector<std::vector<NettopRow>> rows_of(const std::vector<NettopFrame>& frames) {
  std::vector<std::vector<NettopRow>> rows;
  for (const auto& frame : frames) {
    rows.push_back(frame.rows);
  }
  return rows;
}

TEST(NetworkReader, SplitsLinesAcrossReadsAndFlushesAtTheEnd) {
  const std::string long_name(20000, 'n');
  std::string output = "time,,bytes_in,bytes_out,\n";
  for (int pid = 1; pid <= 400; ++pid) {
    output += "10:00:00.000001,proc." + std::to_string(pid) + "," + std::to_string(pid) + ",0,\n";
  }
  output += "time,,bytes_in,bytes_out,\r\n";
  output += "10:00:01.5," + long_name + ".7,70,700,\n";
  output += "10:00:01.5,last.8,80,800,";  // no final line feed
  const auto frames = read_output(output);
  ASSERT_EQ(frames.size(), 2U);
  ASSERT_EQ(frames[0].rows.size(), 400U);
  EXPECT_EQ(frames[0].rows.back(), (NettopRow{400, 0, 400}));
  EXPECT_EQ(frames[1].rows, (std::vector<NettopRow>{{70, 700, 7}, {80, 800, 8}}));
  EXPECT_GT(frames[0].time_unix_ms, 0U);
}

TEST(NetworkReader, StopsAtTheFirstLineThatIsNotUtf8) {
  const std::string output =
      "time,,bytes_in,bytes_out,\n"
      "t.0,a.1,10,20,\n"
      "time,,bytes_in,bytes_out,\n"
      "t.0,b.2,30,40,\n"
      "t.0,bad\xc3\x28.3,50,60,\n"
      "t.0,c.4,70,80,\n"
      "time,,bytes_in,bytes_out,\n";
  // The frame read so far is still flushed; nothing after the bad line counts.
  EXPECT_EQ(rows_of(read_output(output)),
            (std::vector<std::vector<NettopRow>>{{{10, 20, 1}}, {{30, 40, 2}}}));
}

TEST(NetworkReader, DiscardsFramesOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_frame_channel();
  EXPECT_TRUE(sender.send(NettopFrame{{{1, 2, 3}}, 5}));
  receiver.reset();
  EXPECT_FALSE(sender.send(NettopFrame{{{1, 2, 3}}, 6}));
}

}  // namespace
}  // namespace kestrune::core
