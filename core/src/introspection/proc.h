// The common machinery of an inspection: section states, query outcomes and the wrappers of the
// process-information calls that every section uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/darwin_api.h"

namespace kestrune::core {

// The outcome of one operating-system query, or of one whole section.
struct IntrospectionStatus {
  enum class Kind { Complete, AccessDenied, NotFound, Terminated, Failed };

  Kind kind = Kind::Complete;
  std::string message;    // AccessDenied and Failed
  std::int32_t code = 0;  // Failed: the error number

  static IntrospectionStatus complete() { return {}; }
  static IntrospectionStatus access_denied(std::string text) {
    return {Kind::AccessDenied, std::move(text), 0};
  }
  static IntrospectionStatus not_found() { return {Kind::NotFound, {}, 0}; }
  static IntrospectionStatus terminated() { return {Kind::Terminated, {}, 0}; }
  static IntrospectionStatus failed(std::string text, std::int32_t error) {
    return {Kind::Failed, std::move(text), error};
  }

  bool is_complete() const { return kind == Kind::Complete; }
  friend bool operator==(const IntrospectionStatus&, const IntrospectionStatus&) = default;
};

// Which state a section is in; the order is the wire order of the section records.
enum class SectionState { Available, Restricted, Unsupported, NotFound };

// One section of an inspection: its state, its value when available, else the reason text.
template <typename T>
struct InspectionSection {
  SectionState state = SectionState::NotFound;
  T value{};
  std::string reason;

  bool available() const { return state == SectionState::Available; }
};

// Turns the failure of the call that just returned `result` for `pid` into an outcome, reading
// this thread's errno.
IntrospectionStatus status_from_errno(int result, std::int32_t pid);

// Builds a section from an outcome and the value read with it; the value is kept only when the
// outcome is Complete.
template <typename T>
InspectionSection<T> into_section(IntrospectionStatus status, T value) {
  InspectionSection<T> section;
  switch (status.kind) {
    case IntrospectionStatus::Kind::Complete:
      section.state = SectionState::Available;
      section.value = std::move(value);
      break;
    case IntrospectionStatus::Kind::AccessDenied:
      section.state = SectionState::Restricted;
      section.reason = std::move(status.message);
      break;
    case IntrospectionStatus::Kind::Failed:
      section.state = status.code == 99 ? SectionState::Unsupported : SectionState::Restricted;
      section.reason = std::move(status.message);
      break;
    case IntrospectionStatus::Kind::NotFound:
      section.state = SectionState::NotFound;
      section.reason = "process not found";
      break;
    case IntrospectionStatus::Kind::Terminated:
      section.state = SectionState::NotFound;
      section.reason = "process terminated";
      break;
  }
  return section;
}

// The BSD facts of a process into a zero-filled record.
IntrospectionStatus pid_info(std::int32_t pid, darwin::proc_bsdinfo& record);
// The task facts of a process into a zero-filled record.
IntrospectionStatus pid_info(std::int32_t pid, darwin::proc_taskinfo& record);
// The facts of one thread of a process into a zero-filled record.
IntrospectionStatus pid_info(std::int32_t pid, std::uint64_t thread_handle,
                             darwin::proc_threadinfo& record);

// A byte count, or the outcome of a failed query.
struct ByteCountOrStatus {
  std::size_t bytes = 0;
  IntrospectionStatus status;
};

// proc_pidinfo into the caller's buffer; on success the number of bytes written.
ByteCountOrStatus pid_info_raw(std::int32_t pid, int flavor, std::uint64_t arg,
                               std::span<unsigned char> buffer);
// proc_pidfdinfo into the caller's buffer; on success the number of bytes written.
ByteCountOrStatus pid_fd_info(std::int32_t pid, std::int32_t fd, int flavor,
                              std::span<unsigned char> buffer);
// The executable path of a process; empty when it cannot be read.
std::string pid_path(std::int32_t pid);

// The executable path of a process with the outcome of its query (Complete when the path is not
// empty).
struct PathOrStatus {
  std::string path;
  IntrospectionStatus status;
};
PathOrStatus pid_path_with_status(std::int32_t pid);

// The text of `bytes` up to the first zero byte, invalid UTF-8 replaced by U+FFFD.
std::string utf8_text_until_nul(std::span<const unsigned char> bytes);

// The name of a descriptor kind ("vnode", "socket", "pshm", "psem", "kqueue", "pipe", "other").
std::string fd_type_name(std::uint32_t kind);
// The name of a TCP state in the TSI_S numbering ("closed" ... "time_wait", "unknown").
std::string tcp_state_name(std::int32_t state);
// The name of a thread run state ("running", "stopped", "waiting", "uninterruptible", "halted").
std::string thread_run_state_name(std::int32_t state);

}  // namespace kestrune::core
