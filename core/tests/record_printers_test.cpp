// A failed comparison of process entries names each field with its value.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace kestrune::core {
namespace {

// An entry whose fields all hold different values, so a value printed under another field's name
// shows.
ProcessEntry distinct_entry() {
  ProcessEntry entry;
  // The key is printed as a nested record of pid and start time.
  entry.key = {4242, 1700000000999};
  entry.ppid = 1;
  entry.uid = 501;
  entry.user = "juergen";
  entry.state = ProcessState::Stopped;
  entry.rss_bytes = 11;
  entry.virtual_memory_bytes = 12;
  entry.cpu_time_nanos = 13;
  entry.thread_count = 14;
  entry.open_file_count = 15;
  // A negative nice shows that the sign is printed.
  entry.nice = -16;
  entry.priority = 17;
  // These fractions are exact in binary, so their printed text is predictable.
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
  // icon_uri is optional, printed in parentheses when set and as (nullopt) when empty.
  entry.icon_uri = "file:///i.png";
  return entry;
}

// The same entry with more resident memory.
ProcessEntry entry_with_more_memory() {
  ProcessEntry entry = distinct_entry();
  // Only rss_bytes differs, so a failure message must show both 11 and 30.
  entry.rss_bytes = 30;
  return entry;
}

TEST(ProcessEntryPrinter, NamesEveryFieldWithItsValue) {
  // Strings print quoted, the state prints by enumerator name, and fields appear in the order
  // listed.
  EXPECT_EQ(::testing::PrintToString(distinct_entry()),
            "{ key: { pid: 4242, start_time_unix_ms: 1700000000999 }, ppid: 1, uid: 501, "
            "user: \"juergen\", state: Stopped, rss_bytes: 11, virtual_memory_bytes: 12, "
            "cpu_time_nanos: 13, thread_count: 14, open_file_count: 15, nice: -16, priority: 17, "
            "cpu_usage: 18.125, gpu_usage: 19.5, network_in_bytes_per_second: 20.25, "
            "network_out_bytes_per_second: 21.75, total_network_in_bytes: 22, "
            "total_network_out_bytes: 23, tree_cpu_usage: 24.5, tree_gpu_usage: 25.5, "
            "tree_rss_bytes: 26, tree_network_in_bytes_per_second: 27.5, "
            "tree_network_out_bytes_per_second: 28.5, descendant_count: 29, name: \"name\", "
            "executable_path: \"/bin/x\", command_line: \"x -y\", app_bundle_path: \"/A.app\", "
            "icon_uri: (\"file:///i.png\") }");
  // An entry without an icon.
  EXPECT_TRUE(::testing::PrintToString(ProcessEntry{})
                  .ends_with("app_bundle_path: \"\", icon_uri: (nullopt) }"));
}

TEST(ProcessEntryPrinter, AFailedComparisonNamesTheFields) {
  // EXPECT_NONFATAL_FAILURE passes only if the inner EXPECT_EQ fails and its message contains the
  // substring. The two checks find each operand's printed value under its field name.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(distinct_entry(), entry_with_more_memory()),
                          "state: Stopped, rss_bytes: 11, virtual_memory_bytes: 12");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(distinct_entry(), entry_with_more_memory()),
                          "state: Stopped, rss_bytes: 30, virtual_memory_bytes: 12");
}

}  // namespace
}  // namespace kestrune::core
