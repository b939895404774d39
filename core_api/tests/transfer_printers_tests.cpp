// A failed comparison of process transfer records names each field with its value.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "wire/transfer.h"

namespace kestrune::wire {
namespace {

// A record whose fields all hold different values, so a value printed under another field's name
// shows.
ProcessRecordDto distinct_record() {
  // The positional initialiser follows wire order. From rss_bytes onward each field holds its own
  // position number, so a value printed under the wrong name is easy to spot.
  return ProcessRecordDto{4242,   1,        501,    "juergen", ProcessStatusDto::stopped,
                          11,     12,       13,     14,        15,
                          -16,    17,       18.125, 19.5,      20.25,
                          21.75,  22,       23,     24.5,      25.5,
                          26,     27.5,     28.5,   29,        1700000000999,
                          "name", "/bin/x", "x -y", "/A.app",  "file:///i.png"};
}

// The same record with more resident memory.
ProcessRecordDto record_with_more_memory() {
  ProcessRecordDto record = distinct_record();
  // Only rss_bytes differs from distinct_record, so a failed comparison must show 11 on one side
  // and 30 on the other.
  record.rss_bytes = 30;
  return record;
}

// The expected text fixes the field order, the names and the format. Strings are quoted, the
// status prints by name, and a present optional prints in parentheses.
TEST(ProcessRecordDtoPrinter, NamesEveryFieldWithItsValue) {
  EXPECT_EQ(::testing::PrintToString(distinct_record()),
            "{ pid: 4242, ppid: 1, uid: 501, user: \"juergen\", status: stopped, rss_bytes: 11, "
            "virtual_memory_bytes: 12, cpu_time_nanos: 13, thread_count: 14, open_file_count: 15, "
            "nice: -16, priority: 17, cpu_usage: 18.125, gpu_usage: 19.5, "
            "network_in_bytes_per_second: 20.25, network_out_bytes_per_second: 21.75, "
            "total_network_in_bytes: 22, total_network_out_bytes: 23, tree_cpu_usage: 24.5, "
            "tree_gpu_usage: 25.5, tree_rss_bytes: 26, tree_network_in_bytes_per_second: 27.5, "
            "tree_network_out_bytes_per_second: 28.5, descendant_count: 29, "
            "start_time_unix_ms: 1700000000999, name: \"name\", executable_path: \"/bin/x\", "
            "command_line: \"x -y\", app_bundle_path: \"/A.app\", icon_uri: (\"file:///i.png\") }");
  // A record without an icon.
  EXPECT_TRUE(::testing::PrintToString(ProcessRecordDto{})
                  .ends_with("app_bundle_path: \"\", icon_uri: (nullopt) }"));
}

TEST(ProcessRecordDtoPrinter, AFailedComparisonNamesTheFields) {
  // EXPECT_NONFATAL_FAILURE captures the inner failure and checks that its message contains the
  // given text. The two checks find each side's rss_bytes, so both records are printed field by
  // field.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(distinct_record(), record_with_more_memory()),
                          "status: stopped, rss_bytes: 11, virtual_memory_bytes: 12");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(distinct_record(), record_with_more_memory()),
                          "status: stopped, rss_bytes: 30, virtual_memory_bytes: 12");
}

}  // namespace
}  // namespace kestrune::wire
