// Tests of the detail call: the conversion of an inspection into the detail transfer records and
// the reply bytes it becomes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "api/detail.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::api {
namespace {

using core::SectionState;
using wire::DetailSectionTag;

// Builds one inspection section from a state, a value and a reason. The reason defaults to empty
// because the available sections here carry none.
template <typename T>
core::InspectionSection<T> section(SectionState state, T value, std::string reason = {}) {
  return {state, std::move(value), std::move(reason)};
}

// Every section is available and holds non-empty, partly non-ASCII data. This lets the conversion
// test see each field, and the order of each list, arrive unchanged.
core::ProcessInspection full_inspection() {
  core::ProcessInspection inspection;
  inspection.key = {4242, 1700000000123ULL};
  inspection.files = section<std::vector<core::FileDescriptorEntry>>(
      SectionState::Available,
      {{0, "vnode", "/dev/null"}, {3, "socket", "tcp/4 \u00B7 x"}, {7, "pipe", "pipe"}});
  inspection.sockets = section<std::vector<core::SocketEndpoint>>(
      SectionState::Available, {{"tcp/4", "127.0.0.1", 8080, false, "0.0.0.0", 0, false, "listen"},
                                {"unix", "/tmp/s", 0, false, "\u2014", 0, false, "\u2014"}});
  inspection.threads = section<core::ThreadListing>(
      SectionState::Available,
      {core::TaskSummary{3, 0, false}, {{11, 75.0, true, "running"}, {12, 25.0, true, "waiting"}}});
  core::SecuritySummary security;
  security.signing = "unknown";
  security.bundle_id = "/Applications/Example.app";
  security.inspected = true;
  security.hardened_runtime = true;
  security.architecture = "universal (x86_64, arm64)";
  inspection.security = section(SectionState::Available, security);
  return inspection;
}

// Each list must come out in the same order it went in. Each record must keep its values field for
// field.
TEST(DetailConversion, CopiesEveryFieldAndKeepsListOrder) {
  const wire::ProcessDetailDto dto = process_detail_to_dto(full_inspection());
  EXPECT_EQ(dto.identity, (wire::ProcessIdentityDto{4242, 1700000000123ULL}));
  EXPECT_EQ(dto.files,
            wire::FileDetailSectionDto::available(
                {{0, "vnode", "/dev/null"}, {3, "socket", "tcp/4 \u00B7 x"}, {7, "pipe", "pipe"}}));
  EXPECT_EQ(dto.sockets, wire::SocketDetailSectionDto::available(
                             {{"tcp/4", "127.0.0.1", 8080, false, "0.0.0.0", 0, false, "listen"},
                              {"unix", "/tmp/s", 0, false, "\u2014", 0, false, "\u2014"}}));
  EXPECT_EQ(dto.threads, wire::ThreadDetailSectionDto::available(
                             {wire::TaskSummaryDto{3, 0, false},
                              {{11, 75.0, true, "running"}, {12, 25.0, true, "waiting"}}}));
  // The security transfer record has eleven fields. Those the summary leaves unset must arrive as
  // empty strings and false.
  EXPECT_EQ(dto.security, wire::SecurityDetailSectionDto::available(
                              {"unknown", "", "", "/Applications/Example.app", "", true, "", false,
                               true, "universal (x86_64, arm64)", false}));
}

// For every state other than Available, all four sections must get the matching tag and carry the
// reason text through unchanged. The values are left empty because only the tag and the reason are
// checked.
TEST(DetailConversion, MapsEachSectionStateWithItsReason) {
  const struct {
    SectionState state;
    DetailSectionTag tag;
    const char* reason;
  } cases[] = {
      {SectionState::Restricted, DetailSectionTag::restricted, "protected system process"},
      {SectionState::Unsupported, DetailSectionTag::unsupported, "proc_pidinfo failed (-1)"},
      {SectionState::NotFound, DetailSectionTag::notFound, "process terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    core::ProcessInspection inspection;
    inspection.files = section<std::vector<core::FileDescriptorEntry>>(c.state, {}, c.reason);
    inspection.sockets = section<std::vector<core::SocketEndpoint>>(c.state, {}, c.reason);
    inspection.threads = section<core::ThreadListing>(c.state, {}, c.reason);
    inspection.security = section<core::SecuritySummary>(c.state, {}, c.reason);
    const auto dto = process_detail_to_dto(std::move(inspection));
    EXPECT_EQ(dto.files.tag, c.tag);
    EXPECT_EQ(dto.files.reason, c.reason);
    EXPECT_EQ(dto.sockets.tag, c.tag);
    EXPECT_EQ(dto.sockets.reason, c.reason);
    EXPECT_EQ(dto.threads.tag, c.tag);
    EXPECT_EQ(dto.threads.reason, c.reason);
    EXPECT_EQ(dto.security.tag, c.tag);
    EXPECT_EQ(dto.security.reason, c.reason);
  }
}

// On the wire a section is an i32 tag followed by its payload. Restricted is tag 1, and its
// payload is only the reason string: an i32 byte count and then the bytes.
TEST(DetailConversion, RestrictedSectionIsTagOneThenItsText) {
  wire::WireWriter out;
  wire::encode(out, file_section_to_dto(section<std::vector<core::FileDescriptorEntry>>(
                        SectionState::Restricted, {}, "protected system process")));
  wire::WireWriter expected;
  expected.put_i32(1);
  expected.put_string("protected system process");
  EXPECT_EQ(out.to_vector(), expected.to_vector());
}

// The optional task summary is written as one presence byte, 0 when absent, with no summary bytes
// after it. The thread list's count follows directly.
TEST(DetailConversion, AnAbsentTaskSummaryIsOneZeroByteBeforeTheThreads) {
  wire::WireWriter out;
  wire::encode(out, thread_inspection_to_dto({std::nullopt, {}}));
  wire::WireWriter expected;
  expected.put_u8(0);
  expected.put_count(0);  // the empty thread list
  EXPECT_EQ(out.to_vector(), expected.to_vector());
}

// The child exits at once and is reaped by waitpid, so its pid no longer names a live process. The
// detail call must still reply with success and mark all four sections not found with the same
// reason.
TEST(DetailCall, AnEndedProcessIsASuccessfulReplyWithFourNotFoundSections) {
  const pid_t child = ::fork();
  // _exit ends the child without running the test runner's exit handlers or flushing its copied
  // stdio buffers.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The second argument comes back unchanged as the second field of the identity, as the check
  // below requires.
  const wire::WireWriter reply = inspect_process_detail_reply(child, 99);
  const auto bytes = reply.to_vector();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 0);  // success
  // Byte 0 is the reply action; the encoded detail record starts right after it.
  wire::WireReader in(std::span<const std::uint8_t>(bytes).subspan(1));
  const wire::ProcessDetailDto detail = wire::decode_process_detail(in);
  EXPECT_EQ(detail.identity, (wire::ProcessIdentityDto{child, 99}));
  EXPECT_EQ(detail.files, wire::FileDetailSectionDto::not_found("process terminated"));
  EXPECT_EQ(detail.sockets, wire::SocketDetailSectionDto::not_found("process terminated"));
  EXPECT_EQ(detail.threads, wire::ThreadDetailSectionDto::not_found("process terminated"));
  EXPECT_EQ(detail.security, wire::SecurityDetailSectionDto::not_found("process terminated"));
}

// Inspecting the test's own process must yield four available sections. The ASSERTs stop the test
// before task_summary is dereferenced if the thread section is not available or holds no summary.
TEST(DetailCall, OwnProcessHasFourAvailableSections) {
  const wire::ProcessDetailDto detail =
      inspect_process_detail(static_cast<std::int32_t>(::getpid()), 5);
  EXPECT_EQ(detail.files.tag, DetailSectionTag::available);
  EXPECT_EQ(detail.sockets.tag, DetailSectionTag::available);
  ASSERT_EQ(detail.threads.tag, DetailSectionTag::available);
  ASSERT_TRUE(detail.threads.value.task_summary.has_value());
  EXPECT_GE(detail.threads.value.task_summary->thread_count, 1);
  EXPECT_EQ(detail.security.tag, DetailSectionTag::available);
  EXPECT_TRUE(detail.security.value.inspected);
}

}  // namespace
}  // namespace kestrune::api
