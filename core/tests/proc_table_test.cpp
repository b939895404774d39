#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "introspection_child.h"
#include "platform/darwin_api.h"
#include "platform/linux/procfs.h"
#include "process.h"
#include "signals.h"

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

// Builds one 648-byte process-table record.
std::vector<std::byte> kinfo_record(std::int32_t pid, std::int32_t ppid, const std::string& comm) {
  std::vector<std::byte> record(darwin::KINFO_PROC_SIZE);
  std::memcpy(record.data() + darwin::KINFO_P_PID_OFFSET, &pid, sizeof(pid));
  std::memcpy(record.data() + darwin::KINFO_E_PPID_OFFSET, &ppid, sizeof(ppid));
  std::memcpy(record.data() + darwin::KINFO_P_COMM_OFFSET, comm.data(),
              std::min(comm.size(), darwin::KINFO_P_COMM_SIZE));
  return record;
}

TEST(ParseKinfoRecords, ReadsWholeRecordsAndSkipsNonPositivePids) {
  std::vector<std::byte> table;
  const auto append = [&](const std::vector<std::byte>& r) {
    table.insert(table.end(), r.begin(), r.end());
  };
  append(kinfo_record(0, 0, "kernel_task"));
  append(kinfo_record(5, 1, "launchd"));
  append(kinfo_record(-3, 1, "negative"));
  append(kinfo_record(6, 5, ""));
  append(kinfo_record(7, 5, "seventeen-bytes-x"));
  append(kinfo_record(8, 5, "bad\xff"));
  append(std::vector<std::byte>(100, std::byte{1}));  // a partial record at the end

  const auto rows = parse_kinfo_records(table);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (KinfoEntry{"launchd", 5, 1}));
  EXPECT_EQ(rows[1], (KinfoEntry{"pid-6", 6, 5}));
  EXPECT_EQ(rows[2], (KinfoEntry{"seventeen-bytes-x", 7, 5}));
  EXPECT_EQ(rows[3], (KinfoEntry{"bad\xEF\xBF\xBD", 8, 5}));
}

// A pass adds identities in table order, but a pid that the kernel reused, or a table read twice
// by one pass, adds them out of order or twice: the set must still answer exactly.
TEST(SeenKeysTest, AnswersForKeysAddedInAnyOrder) {
  const struct {
    const char* name;
    std::vector<ProcessKey> added;
  } cases[] = {
      {"ascending", {{1, 10}, {2, 5}, {7, 1}}},
      {"descending", {{7, 1}, {2, 5}, {1, 10}}},
      {"repeated", {{2, 5}, {1, 10}, {2, 5}, {7, 1}, {1, 10}}},
      {"same pid, two start times", {{2, 5}, {1, 10}, {7, 1}, {2, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeenKeys seen;
    for (const ProcessKey& key : c.added) seen.insert(key);
    for (const ProcessKey& key : c.added) EXPECT_TRUE(seen.contains(key));
    EXPECT_FALSE(seen.contains(ProcessKey{2, 6}));
    EXPECT_FALSE(seen.contains(ProcessKey{3, 5}));
    EXPECT_FALSE(seen.contains(ProcessKey{0, 0}));
    // Keys added after a lookup are found too.
    seen.insert(ProcessKey{0, 0});
    EXPECT_TRUE(seen.contains(ProcessKey{0, 0}));
  }
}

TEST(StateFromBsd, MapsEveryStatus) {
  const std::pair<std::uint32_t, ProcessState> cases[] = {
      {0, ProcessState::Unknown},  {1, ProcessState::Running}, {2, ProcessState::Running},
      {3, ProcessState::Sleeping}, {4, ProcessState::Stopped}, {5, ProcessState::Zombie},
      {6, ProcessState::Unknown}};
  for (const auto& [status, state] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(process_state_from_bsd(status), state);
  }
}

TEST(TicksToNanos, ScalesWithSaturation) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ticks_to_nanos(3, 125, 3), 125u);
  EXPECT_EQ(ticks_to_nanos(max, 125, 3), max);
  EXPECT_EQ(ticks_to_nanos(max, 1, 1), max);
  EXPECT_EQ(ticks_to_nanos(max - 1, 7, 7), max - 1);
  EXPECT_EQ(ticks_to_nanos(10, 7, 5), 14u);
  EXPECT_EQ(ticks_to_nanos(77, 5, 0), 77u);
  EXPECT_EQ(mach_timebase(), (std::pair<std::uint32_t, std::uint32_t>(1, 1)));
}

TEST(ClockTicksToNanos, ScalesExactlyAndSaturatesAtTheTop) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t ticks;
    std::uint64_t per_second;
    std::uint64_t nanos;
  };
  const Case cases[] = {
      {"zero", 0, 100, 0},
      {"whole and part seconds", 250, 100, 2'500'000'000},
      {"rate not dividing a second", 1, 3, 333'333'333},
      {"largest exact value", max / 1'000'000'000 * 100, 100, max / 1'000'000'000 * 1'000'000'000},
      // Whole seconds still fit here but whole seconds plus the part second do not.
      {"part second past the top", max / 1'000'000'000 * 100 + 99, 100, max},
      {"far past the top", max, 100, max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(darwin::linux_impl::clock_ticks_to_nanos(c.ticks, c.per_second), c.nanos);
  }
}

TEST(ParseWholeNumber, AcceptsOnlyTextThatIsOneNumber) {
  struct Case {
    const char* text;
    int base;
    bool parsed;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"1234", 10, true, 1234},     {"1F90", 16, true, 0x1F90}, {"", 10, false, 0},
      {"12x", 10, false, 0},        {" 12", 10, false, 0},      {"-1", 10, false, 0},
      {"4294967296", 10, false, 0}, {".", 10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t value = 0;
    EXPECT_EQ(darwin::linux_impl::parse_whole_number(c.text, value, c.base), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ParseStat, ReadsFieldsAroundAnyCommandNameAndRejectsBrokenLines) {
  const std::string tail =
      " S 1 2 3 0 -1 4194560 0 0 0 0 7 8 0 0 20 -5 4 0 99 4096 3 18446744073709551615\n";
  darwin::linux_impl::StatRecord record;
  ASSERT_TRUE(darwin::linux_impl::parse_stat("12 (a) (b)\n c)" + tail, record));
  EXPECT_EQ(record.pid, 12);
  EXPECT_EQ(std::string(record.comm, record.comm_length), "a) (b)\n c");
  EXPECT_EQ(record.state, 'S');
  EXPECT_EQ(record.ppid, 1);
  EXPECT_EQ(record.utime, 7u);
  EXPECT_EQ(record.stime, 8u);
  EXPECT_EQ(record.nice, -5);
  EXPECT_EQ(record.num_threads, 4);
  EXPECT_EQ(record.starttime, 99u);
  EXPECT_EQ(record.rss_pages, 3);
  EXPECT_EQ(record.flags, 4194560u);

  const std::string broken[] = {
      "",
      "12 (name S 1 2",
      "12 name) S 1",
      "x (name)" + tail,
      "12 (name)",
      "12 (name) S 1 2 3 0 -1 4194560 0 0 0 0 7 8",
      "12 (name) S one 2 3 0 -1 4194560 0 0 0 0 7 8 0 0 20 -5 4 0 99 4096 3",
  };
  for (const auto& line : broken) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(darwin::linux_impl::parse_stat(line, record));
  }
}

// Lines as the kernel writes them, cut or broken: every field the calls use, the code and argument
// addresses (all four or none), the signs and ranges of each field.
TEST(ParseStat, ReadsEachFieldWithItsSignAndRange) {
  // Fields 4 to 24, then rsslim and 26 to 52.
  const std::string head = "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 150 250 5 6 -100 -20 3 0 ";
  const std::string middle = "77 12288 5 18446744073709551615";
  const std::string code = " 4194304 4198400";
  const std::string after_code = " 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 5 6 7";
  const std::string args = " 140731177056897 140731177056917";
  const std::string tail = " 8 9 10 0\n";
  struct Case {
    const char* name;
    std::string line;
    bool parsed;
    std::uint64_t start_code;
    std::uint64_t arg_end;
  };
  const Case cases[] = {
      {"whole line", head + middle + code + after_code + args + tail, true, 4194304,
       140731177056917},
      {"line ending at the argument addresses", head + middle + code + after_code + args + "\n",
       true, 4194304, 140731177056917},
      {"line ending after rss", head + "77 12288 5", true, 0, 0},
      {"line ending at the code addresses", head + middle + code + "\n", true, 0, 0},
      {"two blanks between fields", head + middle + "  4194304 4198400" + after_code + args + tail,
       true, 4194304, 140731177056917},
      {"a broken argument address leaves all four unset",
       head + middle + code + after_code + " 140731177056897 14073117705691x" + tail, true, 0, 0},
      {"line ending before rss", head + "77 12288", false, 0, 0},
      {"parent pid past the largest int",
       "4242 (x) R 2147483648 8 9 34816 -1 4194560 1 2 3 4 150 250 5 6 -100 -20 3 0 " + middle,
       false, 0, 0},
      {"negative user time",
       "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 -150 250 5 6 -100 -20 3 0 " + middle, false, 0,
       0},
      {"user time past the largest 64-bit value",
       "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 18446744073709551616 250 5 6 -100 -20 3 0 " +
           middle,
       false, 0, 0},
      {"letters after a number",
       "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 150x 250 5 6 -100 -20 3 0 " + middle, false, 0,
       0},
      {"a blank field", "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 150 250 5 6 - -20 3 0 " + middle,
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    darwin::linux_impl::StatRecord record;
    ASSERT_EQ(darwin::linux_impl::parse_stat(c.line, record), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(record.pid, 4242);
    EXPECT_EQ(record.state, 'R');
    EXPECT_EQ(record.ppid, 7);
    EXPECT_EQ(record.pgrp, 8);
    EXPECT_EQ(record.tty_nr, 34816);
    EXPECT_EQ(record.tpgid, -1);
    EXPECT_EQ(record.flags, 4194560u);
    EXPECT_EQ(record.utime, 150u);
    EXPECT_EQ(record.stime, 250u);
    EXPECT_EQ(record.priority, -100);
    EXPECT_EQ(record.nice, -20);
    EXPECT_EQ(record.num_threads, 3);
    EXPECT_EQ(record.starttime, 77u);
    EXPECT_EQ(record.vsize, 12288u);
    EXPECT_EQ(record.rss_pages, 5);
    EXPECT_EQ(record.start_code, c.start_code);
    EXPECT_EQ(record.end_code, c.start_code == 0 ? 0u : 4198400u);
    EXPECT_EQ(record.arg_start, c.arg_end == 0 ? 0u : 140731177056897u);
    EXPECT_EQ(record.arg_end, c.arg_end);
  }
}

// A plain reading of a stat line to hold the fast parse against: the name runs from the first
// '(' to the last ')', the pid is the first word before it, and the fields after it are the words
// of its first line; every field read is one whole number of its type.
bool plain_parse_stat(std::string_view text, darwin::linux_impl::StatRecord& out) {
  out = darwin::linux_impl::StatRecord{};
  const auto whole = [](std::string_view word, auto& value) {
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && ec == std::errc() && end == word.data() + word.size();
  };
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  std::string_view head = text.substr(0, open);
  head.remove_prefix(std::min(head.find_first_not_of(' '), head.size()));
  if (!whole(head.substr(0, head.find_first_of(" \n")), out.pid)) return false;
  out.comm_length = std::min<std::size_t>(close - open - 1, 64);
  std::memcpy(out.comm, text.data() + open + 1, out.comm_length);
  std::string_view rest = text.substr(close + 1);
  rest = rest.substr(0, rest.find('\n'));
  // words[n] is field n, numbered from 3 (the state).
  std::vector<std::string_view> words(3);
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t end = std::min(rest.find(' ', at), rest.size());
    if (end > at) words.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() < 4 || words[3].size() != 1 || words[3][0] == '\0') return false;
  out.state = words[3][0];
  int session = 0;
  if (words.size() < 25 || !whole(words[4], out.ppid) || !whole(words[5], out.pgrp) ||
      !whole(words[6], session) || !whole(words[7], out.tty_nr) || !whole(words[8], out.tpgid) ||
      !whole(words[9], out.flags) || !whole(words[14], out.utime) || !whole(words[15], out.stime) ||
      !whole(words[18], out.priority) || !whole(words[19], out.nice) ||
      !whole(words[20], out.num_threads) || !whole(words[22], out.starttime) ||
      !whole(words[23], out.vsize) || !whole(words[24], out.rss_pages)) {
    return false;
  }
  darwin::linux_impl::StatRecord addresses;
  if (words.size() >= 50 && whole(words[26], addresses.start_code) &&
      whole(words[27], addresses.end_code) && whole(words[48], addresses.arg_start) &&
      whole(words[49], addresses.arg_end)) {
    out.start_code = addresses.start_code;
    out.end_code = addresses.end_code;
    out.arg_start = addresses.arg_start;
    out.arg_end = addresses.arg_end;
  }
  return true;
}

// Holds every form of the parse (the vector scan, the byte-at-a-time one, the one in the reader's
// buffer) against the plain reading for one text; the first difference, or an empty text.
std::string parse_stat_difference(const std::string& text) {
  darwin::linux_impl::StatRecord expected;
  const bool parsed = plain_parse_stat(text, expected);
  using Parse = bool (*)(std::string_view, darwin::linux_impl::StatRecord&);
  const std::pair<const char*, Parse> parses[] = {
      {"parse_stat", darwin::linux_impl::parse_stat},
      {"parse_stat_portable", darwin::linux_impl::parse_stat_portable},
      // In a buffer whose room after the text holds digits the parse must not read.
      {"parse_stat_in_buffer", [](std::string_view line, darwin::linux_impl::StatRecord& out) {
         std::vector<char> buffer(line.begin(), line.end());
         buffer.resize(line.size() + darwin::linux_impl::kStatParseRoom, '7');
         return darwin::linux_impl::parse_stat_in_buffer(buffer.data(), line.size(), out);
       }}};
  for (const auto& [name, parse] : parses) {
    darwin::linux_impl::StatRecord got;
    got.has_credentials = true;  // a parse starts from an empty record
    got.open_files = 9;
    const bool ok = parse(text, got);
    const auto same = [&] {
      return got.pid == expected.pid && got.comm_length == expected.comm_length &&
             std::memcmp(got.comm, expected.comm, sizeof got.comm) == 0 &&
             got.state == expected.state && got.ppid == expected.ppid &&
             got.pgrp == expected.pgrp && got.tty_nr == expected.tty_nr &&
             got.tpgid == expected.tpgid && got.flags == expected.flags &&
             got.utime == expected.utime && got.stime == expected.stime &&
             got.priority == expected.priority && got.nice == expected.nice &&
             got.num_threads == expected.num_threads && got.starttime == expected.starttime &&
             got.vsize == expected.vsize && got.rss_pages == expected.rss_pages &&
             got.start_code == expected.start_code && got.end_code == expected.end_code &&
             got.arg_start == expected.arg_start && got.arg_end == expected.arg_end &&
             !got.has_credentials && got.open_files == 0;
    };
    if (ok != parsed || (ok && !same())) {
      return std::string(name) + (ok ? " parsed" : " refused") + " differently: " + text;
    }
  }
  return {};
}

// The fast parse finds the fields by their blanks in blocks of bytes and reads up to eight digits
// at once: it must read every line exactly as a plain reading does, wherever a field, a blank, a
// newline or the end of the text falls.
TEST(ParseStat, ReadsEveryLineAsAPlainReadingDoes) {
  const std::string kernel_line =
      "4242 (x) R 7 8 9 34816 -1 4194560 1 2 3 4 150 250 5 6 -100 -20 3 0 77 12288 5 "
      "18446744073709551615 94544432553984 94544432556693 140731177050640 0 0 0 0 4096 0 1 0 0 "
      "17 3 0 0 0 0 0 94544432566352 94544432567920 94544446873600 140731177056897 "
      "140731177056917 140731177056917 140731177058278 0\n";
  // Each case replaces the first "from" of the kernel's line with "to".
  const struct {
    const char* from;
    std::string to;
  } edits[] = {
      {"(x)", "(a) (b)\n c)"},
      {"(x)", "(two  words ) )"},
      {"(x)", "()"},
      {"(x)", "(" + std::string(80, 'n') + ")"},
      // Longer than the parse copies to its stack.
      {"(x)", "(" + std::string(3000, 'n') + ")"},
      {"(x)", "(x)\n"},
      {"(x)", "(x)R"},
      {"4242 ", "  4242 "},
      {"4242 ", "4242"},
      {"4242 ", "-4242 "},
      {"4242 ", "4242x "},
      {"4242 ", "\n4242 "},
      {"4242 ", "2147483648 "},
      {"4242 ", "00000000000000000000004242 "},
      {" R ", " RR "},
      {" R ", " - "},
      {" R ", std::string(" \0 ", 3)},
      {" R ", "R "},
      {" 7 ", " 2147483647 "},
      {" 7 ", " 2147483648 "},
      {" 7 ", " -2147483648 "},
      {" 34816 -1 ", " 34816 -2147483649 "},
      {" 34816 -1 ", " 34816 -0 "},
      {" 34816 -1 ", " 34816 - "},
      {" 34816 -1 ", " 34816 +1 "},
      {" 34816 -1 ", " 34816 --1 "},
      {" 4194560 ", " 18446744073709551615 "},
      {" 4194560 ", " 18446744073709551616 "},
      {" 4194560 ", " 99999999999999999999 "},
      {" 4194560 ", " 00000000000000000000000000018446744073709551615 "},
      {" 4194560 ", " 12345678 "},
      {" 4194560 ", " 123456789 "},
      {" 4194560 ", " 1234567890123456 "},
      {" 4194560 ", " 12345678901234567 "},
      {" 4194560 ", " -4194560 "},
      {" 150 ", " 15\t0 "},
      {" 150 ", " 15" + std::string(1, '\0') + " "},
      {" 150 ", " 150/ "},
      {" 150 ", " 150: "},
      {" 150 ", "     150     "},
      {" -100 ", " -9223372036854775808 "},
      {" -100 ", " -9223372036854775809 "},
      {" -100 ", " 9223372036854775807 "},
      {" -100 ", " 9223372036854775808 "},
      {" 12288 5 ", " 12288 5\n"},
      {" 12288 5 ", " 12288\n5 "},
      {" 94544432553984 ", " 94544432553984\n"},
      {" 140731177056917 ", " 140731177056917\n"},
      {" 140731177056917 ", " 140731177056917"},
      {" 140731177056897 ", " 140731177056x97 "},
      {" 140731177056897 ", " -140731177056897 "},
      {" 0\n", " 0"},
      {" 0\n", " 0\n1 2 3"},
      {" 0\n", " 0 )"},
  };
  std::vector<std::string> lines = {"", "(", ")", "1 (x)", "1 (x) R", "1 (x) R\n"};
  for (const auto& edit : edits) {
    std::string line = kernel_line;
    line.replace(line.find(edit.from), std::strlen(edit.from), edit.to);
    lines.push_back(line);
  }
  // The lines of this machine's processes, as the kernel writes them now.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || lines.size() >= 120) continue;
    std::ifstream file(entry.path() / "stat", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!line.empty()) lines.push_back(line);
  }
  std::size_t parsed = 0;
  for (const std::string& line : lines) {
    darwin::linux_impl::StatRecord record;
    parsed += plain_parse_stat(line, record) ? 1 : 0;
    ASSERT_EQ(parse_stat_difference(line), "");
    // Cut anywhere, and with any one byte changed to one that matters to the parse.
    for (std::size_t length = 0; length < line.size(); ++length) {
      ASSERT_EQ(parse_stat_difference(line.substr(0, length)), "");
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
      for (const char byte : {' ', '\n', '-', '0', '9', '/', ':', 'x', '(', ')', '\0'}) {
        std::string changed = line;
        changed[at] = byte;
        ASSERT_EQ(parse_stat_difference(changed), "");
      }
    }
  }
  // The table holds lines of both kinds.
  EXPECT_GT(parsed, 20u);
  EXPECT_LT(parsed, lines.size());
}

// A small procfs tree in a temporary directory, used as the procfs root while it lives.
class FixtureProcfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kestrune-procfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    write("stat", "cpu  1 2 3 4\nbtime 1000\nprocesses 5\n");
    darwin::linux_impl::set_procfs_root(root_.string());
  }
  void TearDown() override {
    darwin::linux_impl::set_procfs_root("/proc");
    fs::remove_all(root_);
  }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  // A stat line: state, ppid, utime/stime ticks, priority, nice, threads, start ticks, vsize, rss
  // pages.
  static std::string stat_line(int pid, const std::string& comm, char state, int ppid,
                               std::uint64_t starttime, std::uint64_t utime = 0) {
    return std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid) +
           " 1 1 0 -1 4194560 0 0 0 0 " + std::to_string(utime) + " 50 0 0 20 5 3 0 " +
           std::to_string(starttime) + " 8192000 10 18446744073709551615\n";
  }

  void full_process(int pid, const std::string& comm, int ppid, std::uint64_t starttime,
                    const std::string& cmdline, const std::string& exe) {
    const std::string dir = std::to_string(pid);
    write(dir + "/stat", stat_line(pid, comm, 'S', ppid, starttime, 250));
    write(dir + "/status",
          "Name:\t" + comm + "\nState:\tS (sleeping)\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
    write(dir + "/cmdline", cmdline);
    fs::create_directories(root_ / dir / "fd");
    write(dir + "/fd/0", "");
    write(dir + "/fd/1", "");
    fs::remove(root_ / dir / "exe");
    fs::create_symlink(exe, root_ / dir / "exe");
  }

  // A kernel thread: the kernel-thread task flag, no executable, no arguments, its whole name in
  // the stat line.
  void kernel_thread(int pid, const std::string& name) {
    const std::string dir = std::to_string(pid);
    std::string stat = stat_line(pid, name, 'I', 2, 400);
    stat.replace(stat.find(" 4194560 "), 9, " 2129984 ");  // PF_KTHREAD, PF_NOFREEZE, ...
    write(dir + "/stat", stat);
    write(dir + "/status",
          "Name:\t" + name.substr(0, 15) + "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
    write(dir + "/cmdline", "");
    fs::create_directories(root_ / dir / "fd");
  }

  const ProcessEntry* find(const std::vector<ProcessEntry>& list, int pid) {
    for (const auto& e : list) {
      if (e.pid() == pid) return &e;
    }
    return nullptr;
  }

  fs::path root_;
};

TEST_F(FixtureProcfs, ListsProcessesWithFactsFromTheTree) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0splash\0", 18), "/sbin/init");
  full_process(77, "odd) name (x", 1, 250, std::string("/opt/tool\0\0--flag\0", 18), "/opt/tool");

  const auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  const auto* odd = find(listed.value(), 77);
  ASSERT_NE(odd, nullptr);
  // Boot time 1000 s plus 250 ticks of 1/100 s.
  EXPECT_EQ(odd->start_time_unix_ms(), 1'002'500u);
  EXPECT_EQ(odd->ppid, 1);
  EXPECT_EQ(odd->user, "root");
  EXPECT_EQ(odd->state, ProcessState::Sleeping);
  EXPECT_EQ(odd->name, "odd) name (x");
  EXPECT_EQ(odd->executable_path, "/opt/tool");
  EXPECT_EQ(odd->command_line, "/opt/tool --flag");
  EXPECT_EQ(odd->open_file_count, 2u);
  EXPECT_EQ(odd->nice, 5);
  EXPECT_EQ(odd->priority, 20);
  EXPECT_EQ(odd->thread_count, 3u);
  EXPECT_EQ(odd->virtual_memory_bytes, 8'192'000u);
  EXPECT_EQ(odd->rss_bytes, 10u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(odd->tree_rss_bytes, odd->rss_bytes);
  EXPECT_EQ(odd->cpu_time_nanos, 3'000'000'000u);
}

// Each table read writes into the room the last one left: a table that shrank must not show the
// rows of the larger one, and one that grew past that room must show every row.
TEST_F(FixtureProcfs, TableThatShrinksOrGrowsListsExactlyTheProcessesNow) {
  const auto pids_listed = [&] {
    const auto listed = list_processes();
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<int> pids;
    if (listed) {
      for (const auto& e : listed.value()) pids.push_back(e.pid());
    }
    return pids;
  };
  const auto expected = [](int first, int last) {
    std::vector<int> pids;
    for (int pid = first; pid <= last; ++pid) pids.push_back(pid);
    return pids;
  };
  for (int pid = 2; pid <= 60; ++pid) {
    write(std::to_string(pid) + "/stat", stat_line(pid, "p" + std::to_string(pid), 'S', 1, 0));
  }
  EXPECT_EQ(pids_listed(), expected(2, 60));
  for (int pid = 5; pid <= 60; ++pid) fs::remove_all(root_ / std::to_string(pid));
  EXPECT_EQ(pids_listed(), expected(2, 4));
  for (int pid = 5; pid <= 400; ++pid) {
    write(std::to_string(pid) + "/stat", stat_line(pid, "q" + std::to_string(pid), 'S', 1, 0));
  }
  EXPECT_EQ(pids_listed(), expected(2, 400));
}

// What the kernel's texts say about a process's names and executable, and what the listing makes
// of them: the deletion mark is not part of a path, a memory file is no path, a kernel thread's
// name is whole while a process's name of 15 bytes may be cut.
TEST_F(FixtureProcfs, NamesAndPathsFromTheKernelsTexts) {
  struct Case {
    const char* label;
    std::string comm;
    bool kernel_thread;
    std::string exe_link;  // empty: no link
    std::string cmdline;
    std::string name;
    std::string path;
  };
  const std::string thirty_two(32, 'k');
  const Case cases[] = {
      {"deleted executable", "tool", false, "/opt/tool (deleted)", std::string("tool\0", 5), "tool",
       "/opt/tool"},
      {"memory file", "memfd:sealed-x", false, "/memfd:sealed-xyz (deleted)",
       std::string("run\0", 4), "memfd:sealed-x", ""},
      {"process name that may be cut", "fifteen-bytes-n", false, "/usr/bin/fifteen-bytes-name",
       std::string("x\0", 2), "fifteen-bytes-name", "/usr/bin/fifteen-bytes-name"},
      {"kernel thread", "rcu_exp_par_gp_kthread_worker/0", true, "", "",
       "rcu_exp_par_gp_kthread_worker/0", ""},
      {"kernel thread of 15 bytes", "pool_workqueue_", true, "", "", "pool_workqueue_", ""},
      {"kernel thread longer than a record holds", thirty_two + "-tail", true, "", "",
       thirty_two.substr(0, 29) + "\xE2\x80\xA6", ""},
  };
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  int pid = 200;
  for (const Case& c : cases) {
    ++pid;
    const std::string dir = std::to_string(pid);
    std::string stat = stat_line(pid, c.comm, 'S', 1, 400);
    if (c.kernel_thread) {
      const std::size_t flags = stat.find(" 4194560 ");
      stat.replace(flags, 9, " 2129984 ");  // PF_KTHREAD, PF_NOFREEZE, PF_FORKNOEXEC
    }
    write(dir + "/stat", stat);
    write(dir + "/status", "Name:\t" + c.comm + "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
    write(dir + "/cmdline", c.cmdline);
    fs::create_directories(root_ / dir / "fd");
    if (!c.exe_link.empty()) fs::create_symlink(c.exe_link, root_ / dir / "exe");
  }
  const auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  pid = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessEntry* entry = find(listed.value(), ++pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->executable_path, c.path);
  }
}

// A kernel worker's name changes with the work it runs, mostly past the 15 bytes its command name
// holds: every listing shows the name it has now, as far as the name field holds it.
TEST_F(FixtureProcfs, AKernelThreadShowsTheNameItHasNow) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  const struct {
    const char* now;
    const char* shown;
  } steps[] = {
      {"kworker/u32:0-ext4-rsv-conversion", "kworker/u32:0-ext4-rsv-conver\xE2\x80\xA6"},
      {"kworker/u32:0-events_unbound", "kworker/u32:0-events_unbound"},
      {"kworker/u32:0-events_power_efficient", "kworker/u32:0-events_power_ef\xE2\x80\xA6"},
      {"kworker/u32:0-events", "kworker/u32:0-events"},
      {"kworker/u32:0", "kworker/u32:0"},
      {"kworker/u32:0-ext4-rsv-conversion", "kworker/u32:0-ext4-rsv-conver\xE2\x80\xA6"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    kernel_thread(300, step.now);
    const auto listed = list_processes();
    ASSERT_TRUE(listed) << listed.error().display();
    const ProcessEntry* worker = find(listed.value(), 300);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->name, step.shown);
    EXPECT_EQ(worker->executable_path, "");
  }
}

// An exec keeps the pid and start time; the facts of the program it runs now replace the old ones
// at the next listing.
TEST_F(FixtureProcfs, AnExecIsSeenByItsNewCommandName) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  full_process(90, "bash", 1, 100, std::string("bash\0-c\0sleep 4; exec sleep 9\0", 30),
               "/usr/bin/bash");
  auto listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessKey key = find(listed.value(), 90)->key;
  EXPECT_EQ(find(listed.value(), 90)->name, "bash");

  // Caught halfway through the exec: the new name and executable, no arguments yet.
  full_process(90, "sleep", 1, 100, std::string(), "/usr/bin/sleep");
  listed = list_processes();
  ASSERT_TRUE(listed);
  EXPECT_EQ(find(listed.value(), 90)->command_line, "");

  full_process(90, "sleep", 1, 100, std::string("sleep\09\0", 8), "/usr/bin/sleep");
  listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* now = find(listed.value(), 90);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->key, key);
  EXPECT_EQ(now->name, "sleep");
  EXPECT_EQ(now->executable_path, "/usr/bin/sleep");
  EXPECT_EQ(now->command_line, "sleep 9");
}

// A list filled into the entries of an earlier one shows only what each process is now: every
// field of every entry is set anew, a text of the same length included, and the list is as long
// as the table, whether the earlier list was shorter or longer.
TEST_F(FixtureProcfs, EntriesFilledAgainShowOnlyTheProcessesNow) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  full_process(50, "alpha", 1, 100, std::string("/opt/alpha\0--one\0", 18), "/opt/alpha");
  full_process(60, "beta", 1, 200, std::string("/opt/beta-server\0", 17), "/opt/beta-server");
  write("70/stat", stat_line(70, "gone", 'S', 1, 300));
  auto earlier = list_processes();
  ASSERT_TRUE(earlier) << earlier.error().display();
  ASSERT_EQ(earlier.value().size(), 4u);

  // An exec of 50 into a program whose texts have the lengths of the old ones, and a rename of 60.
  full_process(50, "omega", 1, 100, std::string("/opt/omega\0--two\0", 18), "/opt/omega");
  full_process(60, "gamma", 1, 200, std::string("/opt/beta-server\0", 17), "/opt/beta-server");

  // The earlier list as it was, then with every field of every entry holding something no
  // process here has, then with that and more entries than the table has rows.
  const struct {
    bool overwrite;
    std::size_t extra;
  } cases[] = {{false, 0}, {true, 0}, {true, 3}};
  for (const auto& [overwrite, extra] : cases) {
    std::vector<ProcessEntry> stale = earlier.value();
    stale.resize(stale.size() + extra);
    for (ProcessEntry& entry : stale) {
      if (!overwrite) break;
      entry.key = {999, 999};
      entry.ppid = 999;
      entry.uid = 999;
      entry.user = "stale-user-with-a-long-name";
      entry.state = ProcessState::Zombie;
      entry.rss_bytes = entry.virtual_memory_bytes = entry.cpu_time_nanos = 999;
      entry.thread_count = entry.open_file_count = 999;
      entry.nice = entry.priority = 999;
      entry.cpu_usage = entry.gpu_usage = entry.network_in_bytes_per_second =
          entry.network_out_bytes_per_second = 999.5;
      entry.total_network_in_bytes = entry.total_network_out_bytes = 999;
      entry.tree_cpu_usage = entry.tree_gpu_usage = entry.tree_network_in_bytes_per_second =
          entry.tree_network_out_bytes_per_second = 999.5;
      entry.tree_rss_bytes = entry.descendant_count = 999;
      entry.name = "stale-name";
      entry.executable_path = "/stale/executable/path";
      entry.command_line = "/stale/executable/path --stale";
      entry.app_bundle_path = "/Stale.app";
      entry.icon_uri = "file:///stale.png";
    }
    const auto refilled = list_processes(std::move(stale));
    const auto fresh = list_processes();
    ASSERT_TRUE(refilled && fresh);
    EXPECT_EQ(refilled.value(), fresh.value()) << overwrite << ", " << extra << " extra entries";
    const ProcessEntry* exec = find(refilled.value(), 50);
    const ProcessEntry* renamed = find(refilled.value(), 60);
    ASSERT_NE(exec, nullptr);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(exec->name, "omega");
    EXPECT_EQ(exec->executable_path, "/opt/omega");
    EXPECT_EQ(exec->command_line, "/opt/omega --two");
    EXPECT_EQ(renamed->name, "gamma");
    EXPECT_EQ(renamed->command_line, "/opt/beta-server");
    EXPECT_EQ(find(refilled.value(), 70)->name, "gone");
    EXPECT_EQ(find(refilled.value(), 70)->user, "0");
  }
}

// An exec moves the program's code or its argument strings (even one of the same program with
// arguments of the same length); those addresses in the stat line are what tells it from a process
// that rewrote its arguments in place, which keeps the command line of its first sighting.
TEST_F(FixtureProcfs, AnExecIsSeenByTheAddressesOfItsCodeAndArguments) {
  struct Addresses {
    std::uint64_t code_start, code_end, args_start, args_end;
  };
  const Addresses before{0x55d4a000, 0x55d4b200, 0x7ffd1000, 0x7ffd1010};
  struct Case {
    const char* name;
    Addresses after;
    bool seen;
  };
  const Case cases[] = {
      {"code and arguments moved", {0x5612c000, 0x5612d200, 0x7ffe2000, 0x7ffe2010}, true},
      {"only the arguments moved", {0x55d4a000, 0x55d4b200, 0x7ffe2000, 0x7ffe2010}, true},
      {"only the end of the arguments moved",
       {0x55d4a000, 0x55d4b200, 0x7ffd1000, 0x7ffd1014},
       true},
      {"only the code moved", {0x5612c000, 0x5612d200, 0x7ffd1000, 0x7ffd1010}, true},
      {"nothing moved", before, false},
  };
  // The stat line of `pid` with the code and argument addresses (fields 26, 27, 48 and 49).
  const auto stat_with = [](int pid, const Addresses& at) {
    std::string line = stat_line(pid, "worker", 'S', 1, 100);
    line.pop_back();
    line += " " + std::to_string(at.code_start) + " " + std::to_string(at.code_end);
    for (int field = 28; field <= 47; ++field) line += " 0";
    line += " " + std::to_string(at.args_start) + " " + std::to_string(at.args_end) + " 0 0 0\n";
    return line;
  };
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  for (int pid = 501; pid < 501 + static_cast<int>(std::size(cases)); ++pid) {
    full_process(pid, "worker", 1, 100, std::string("worker\0--task=aaaa\0", 19),
                 "/usr/bin/worker");
    write(std::to_string(pid) + "/stat", stat_with(pid, before));
  }
  auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  int pid = 500;
  for (const Case& c : cases) {
    ++pid;
    SCOPED_TRACE(c.name);
    ASSERT_NE(find(listed.value(), pid), nullptr);
    EXPECT_EQ(find(listed.value(), pid)->command_line, "worker --task=aaaa");
    // The same program, its arguments of the same length.
    write(std::to_string(pid) + "/cmdline", std::string("worker\0--task=bbbb\0", 19));
    write(std::to_string(pid) + "/stat", stat_with(pid, c.after));
  }
  listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  pid = 500;
  for (const Case& c : cases) {
    ++pid;
    SCOPED_TRACE(c.name);
    const ProcessEntry* now = find(listed.value(), pid);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->command_line, c.seen ? "worker --task=bbbb" : "worker --task=aaaa");
  }
}

// A program that runs without arguments for good is read once more, not at every listing: a
// command line written after that second read (with the same command name) is not looked at.
TEST_F(FixtureProcfs, AProcessWithoutArgumentsSettlesAtItsSecondRead) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  full_process(91, "blanked", 1, 100, std::string(), "/usr/bin/blanked");
  for (int read = 0; read < 2; ++read) {
    const auto listed = list_processes();
    ASSERT_TRUE(listed);
    EXPECT_EQ(find(listed.value(), 91)->command_line, "");
  }
  full_process(91, "blanked", 1, 100, std::string("blanked\0-x\0", 11), "/usr/bin/blanked");
  const auto listed = list_processes();
  ASSERT_TRUE(listed);
  EXPECT_EQ(find(listed.value(), 91)->command_line, "");
}

TEST_F(FixtureProcfs, ProcessVanishingAfterTheTableReadGetsTheMinimalEntry) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  // Only the stat file is left: the table lists it, every later query fails.
  write("42/stat", stat_line(42, "gone", 'S', 1, 300));

  const auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  const auto* gone = find(listed.value(), 42);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->key, (ProcessKey{42, 0}));
  EXPECT_EQ(gone->ppid, 1);
  EXPECT_EQ(gone->uid, 0u);
  EXPECT_EQ(gone->user, "0");
  EXPECT_EQ(gone->state, ProcessState::Unknown);
  EXPECT_EQ(gone->rss_bytes, 0u);
  EXPECT_EQ(gone->tree_rss_bytes, 0u);
  EXPECT_EQ(gone->cpu_time_nanos, 0u);
  EXPECT_EQ(gone->name, "gone");
  EXPECT_EQ(gone->executable_path, "");
  EXPECT_EQ(gone->command_line, "");
}

TEST_F(FixtureProcfs, ReusedPidGetsANewIdentityAndFreshFacts) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  full_process(90, "first", 1, 100, std::string("first\0", 6), "/bin/first");
  auto listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessKey old_key = find(listed.value(), 90)->key;
  const std::size_t cached = platform_cache_statics_size();

  full_process(90, "second", 1, 900, std::string("second\0", 7), "/bin/second");
  listed = list_processes();
  ASSERT_TRUE(listed);
  const auto* reused = find(listed.value(), 90);
  ASSERT_NE(reused, nullptr);
  EXPECT_NE(reused->key, old_key);
  EXPECT_EQ(reused->command_line, "second");
  EXPECT_EQ(reused->name, "second");
  EXPECT_EQ(platform_cache_statics_size(), cached);
}

// The listing (the fixture) still shows the process the user saw at this pid, while the pid
// already names another process (a live child): the signal must not reach the child.
TEST_F(FixtureProcfs, APidThatPassedToAnotherProcessIsNeverSignalled) {
  testing::TestChild child([] { return std::string(); });
  full_process(child.pid(), "seen", 1, 500, std::string("seen\0", 5), "/bin/seen");
  const auto listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* seen = find(listed.value(), child.pid());
  ASSERT_NE(seen, nullptr);
  const auto refused = send_signal(seen->start_time_unix_ms(), child.pid(), SignalKind::Kill);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "process action failed: No such process (os error 3)");
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid(), &status, WNOHANG), 0) << "the child was signalled";
}

TEST_F(FixtureProcfs, MalformedStatFilesAreLeftOutOfTheTable) {
  full_process(1, "init", 0, 0, std::string("/sbin/init\0", 11), "/sbin/init");
  write("5/stat", "5 (trunc");
  write("6/stat", std::string("\0\xff\x01garbage", 11));
  write("7/stat", "");
  const auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0].pid(), 1);
}

TEST_F(FixtureProcfs, TableReadFailsWhenTheTableOutgrewTheBuffer) {
  for (int pid = 1; pid <= 3; ++pid) {
    write(std::to_string(pid) + "/stat", stat_line(pid, "p", 'S', 0, 0));
  }
  int mib[3] = {darwin::CTL_KERN, darwin::KERN_PROC, darwin::KERN_PROC_ALL};
  std::size_t size = 0;
  ASSERT_EQ(darwin::sysctl(mib, 3, nullptr, &size, nullptr, 0), 0);
  // The probe leaves room for processes started before the read.
  EXPECT_GT(size, 3 * darwin::KINFO_PROC_SIZE);

  std::vector<std::byte> small(2 * darwin::KINFO_PROC_SIZE);
  size = small.size();
  errno = 0;
  EXPECT_EQ(darwin::sysctl(mib, 3, small.data(), &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST_F(FixtureProcfs, MissingRootFailsTheEnumerationWithTheProbeText) {
  darwin::linux_impl::set_procfs_root((root_ / "missing").string());
  const auto listed = list_processes();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(),
            "process enumeration failed: sysctl(KERN_PROC_ALL) size probe failed: -1");
}

TEST(PlatformCalls, LiveProcessAnswersAndMissingPidsFail) {
  darwin::proc_bsdinfo bsd{};
  ASSERT_EQ(darwin::proc_pidinfo(::getpid(), darwin::PROC_PIDTBSDINFO, 0, &bsd, sizeof(bsd)),
            static_cast<int>(sizeof(bsd)));
  EXPECT_EQ(bsd.pbi_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(bsd.pbi_ppid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(bsd.pbi_uid, ::geteuid());
  EXPECT_GE(bsd.pbi_nfiles, 3u);

  for (const int pid : {0, -1, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(pid);
    errno = 0;
    EXPECT_LT(darwin::proc_pidinfo(pid, darwin::PROC_PIDTBSDINFO, 0, &bsd, sizeof(bsd)), 1);
    EXPECT_EQ(errno, ESRCH);
    char path[darwin::PROC_PIDPATHINFO_MAXSIZE];
    EXPECT_LT(darwin::proc_pidpath(pid, path, sizeof(path)), 1);
  }
  EXPECT_EQ(darwin::kill(::getpid(), 12345), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PlatformCalls, BsdAndTaskFlavoursCheckBufferAndPidAlike) {
  struct Flavour {
    const char* name;
    int flavor;
    int record_size;
  };
  const Flavour flavours[] = {
      {"bsd", darwin::PROC_PIDTBSDINFO, static_cast<int>(sizeof(darwin::proc_bsdinfo))},
      {"task", darwin::PROC_PIDTASKINFO, static_cast<int>(sizeof(darwin::proc_taskinfo))},
  };
  alignas(8) unsigned char buffer[512] = {};
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.name);
    ASSERT_LE(f.record_size, static_cast<int>(sizeof(buffer)));
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), f.flavor, 0, buffer, f.record_size), f.record_size);
    errno = 0;
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), f.flavor, 0, buffer, f.record_size - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), f.flavor, 0, nullptr, f.record_size), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(darwin::proc_pidinfo(0, f.flavor, 0, buffer, f.record_size), -1);
    EXPECT_EQ(errno, ESRCH);
    errno = 0;
    EXPECT_EQ(
        darwin::proc_pidinfo(std::numeric_limits<int>::max(), f.flavor, 0, buffer, f.record_size),
        -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// A task query that follows a BSD query takes what the BSD query read of the stat file: its answer
// is, field for field, what the stat file says, as is the answer of a task query that reads the
// file itself. The child used user and system time and then waits, so every field stays as it is
// and a field taken for another shows.
TEST(PlatformCalls, TaskInfoAfterABsdQueryIsWhatTheStatFileSays) {
  testing::TestChild child([] {
    const auto cpu_ms = [](bool user) {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      const timeval& time = user ? usage.ru_utime : usage.ru_stime;
      return time.tv_sec * 1000 + time.tv_usec / 1000;
    };
    volatile std::uint64_t spin = 0;
    while (cpu_ms(true) < 120) {
      for (int i = 0; i < 1'000'000; ++i) spin = spin + 1;
    }
    char page[4096];
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    while (cpu_ms(false) < 30 && ::read(zero, page, sizeof page) > 0) {
    }
    ::close(zero);
    return std::string("ready");
  });
  const int pid = child.pid();
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  darwin::linux_impl::StatRecord stat;
  ASSERT_TRUE(plain_parse_stat(line, stat)) << line;
  ASSERT_NE(stat.utime, stat.stime);
  const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const auto page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto expect_stat_file = [&](const darwin::proc_taskinfo& info) {
    EXPECT_EQ(info.pti_total_user, stat.utime * 1'000'000'000 / ticks);
    EXPECT_EQ(info.pti_total_system, stat.stime * 1'000'000'000 / ticks);
    EXPECT_EQ(info.pti_virtual_size, stat.vsize);
    EXPECT_EQ(info.pti_resident_size, static_cast<std::uint64_t>(stat.rss_pages) * page_size);
    EXPECT_EQ(info.pti_threadnum, stat.num_threads);
    EXPECT_EQ(info.pti_priority, stat.priority);
  };
  darwin::proc_taskinfo own_read{};
  ASSERT_EQ(darwin::proc_pidinfo(pid, darwin::PROC_PIDTASKINFO, 0, &own_read, sizeof(own_read)),
            static_cast<int>(sizeof(own_read)));
  {
    SCOPED_TRACE("own read");
    expect_stat_file(own_read);
  }
  darwin::proc_bsdinfowithuniqid bsd{};
  ASSERT_EQ(darwin::proc_pidinfo(pid, darwin::PROC_PIDT_BSDINFOWITHUNIQID, 0, &bsd, sizeof(bsd)),
            static_cast<int>(sizeof(bsd)));
  darwin::proc_taskinfo after_bsd{};
  ASSERT_EQ(darwin::proc_pidinfo(pid, darwin::PROC_PIDTASKINFO, 0, &after_bsd, sizeof(after_bsd)),
            static_cast<int>(sizeof(after_bsd)));
  {
    SCOPED_TRACE("after a BSD query");
    expect_stat_file(after_bsd);
  }
  EXPECT_EQ(std::memcmp(&after_bsd, &own_read, sizeof(own_read)), 0);
}

TEST(PlatformCalls, DescriptorAndThreadListsAnswerOnlyWholeRecordsThatFit) {
  const struct {
    const char* name;
    int flavor;
  } lists[] = {{"descriptors", darwin::PROC_PIDLISTFDS}, {"threads", darwin::PROC_PIDLISTTHREADS}};
  constexpr int record = 8;
  alignas(8) unsigned char buffer[record * 2] = {};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    // The test process has at least stdin, stdout and stderr open and at least one thread.
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), list.flavor, 0, buffer, record + 3), record);
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), list.flavor, 0, buffer, record - 1), 0);
    EXPECT_EQ(darwin::proc_pidinfo(::getpid(), list.flavor, 0, nullptr, 0), 0);
  }
}

}  // namespace
}  // namespace kestrune::core
