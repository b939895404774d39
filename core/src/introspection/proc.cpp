/*
 * Wraps the process-information calls so each returns an IntrospectionStatus, and supplies the
 * name tables for descriptor kinds, TCP states and thread run states. Every wrapper treats a zero
 * or negative result as failure and maps it through status_from_errno. That function therefore has
 * to run right after the failing call, while errno still holds its error. Buffer-filling calls
 * report their byte count clamped to the buffer size.
 */
#include "introspection/proc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "utf8.h"

namespace kestrune::core {
namespace {

constexpr std::size_t PATH_BUFFER_BYTES = 4096;

template <typename Record>
IntrospectionStatus typed_info(std::int32_t pid, int flavor, std::uint64_t arg, Record& record) {
  const int result =
      darwin::proc_pidinfo(pid, flavor, arg, &record, static_cast<int>(sizeof record));
  if (result <= 0) return status_from_errno(result, pid);
  return IntrospectionStatus::complete();
}

}  // namespace

IntrospectionStatus status_from_errno(int result, std::int32_t pid) {
  // errno is read once, so every branch below tests the same value.
  const int e = errno;
  if (e == EPERM || e == EACCES) {
    // A denial for a pid from 1 to 99 that is not this process gets the protected-process text.
    // For example, pid 50 gets that text, while pid 120 gets "permission denied (errno N)".
    if (pid >= 1 && pid <= 99 && pid != static_cast<std::int32_t>(::getpid())) {
      return IntrospectionStatus::access_denied("protected system process");
    }
    return IntrospectionStatus::access_denied("permission denied (errno " + std::to_string(e) +
                                              ")");
  }
  // ESRCH is reported as Terminated rather than as a failure.
  if (e == ESRCH) return IntrospectionStatus::terminated();
  // into_section later reads this error number to choose between Unsupported and Restricted.
  return IntrospectionStatus::failed("proc_pidinfo failed (" + std::to_string(result) + ")", e);
}

IntrospectionStatus pid_info(std::int32_t pid, darwin::proc_bsdinfo& record) {
  return typed_info(pid, darwin::PROC_PIDTBSDINFO, 0, record);
}

IntrospectionStatus pid_info(std::int32_t pid, darwin::proc_taskinfo& record) {
  return typed_info(pid, darwin::PROC_PIDTASKINFO, 0, record);
}

IntrospectionStatus pid_info(std::int32_t pid, std::uint64_t thread_handle,
                             darwin::proc_threadinfo& record) {
  return typed_info(pid, darwin::PROC_PIDTHREADINFO, thread_handle, record);
}

namespace {

// The answer of a call that fills a buffer: the bytes it wrote, at most the buffer's size, or the
// status of its failure.
ByteCountOrStatus byte_count_or_status(int result, std::int32_t pid, std::size_t buffer_size) {
  if (result <= 0) return {0, status_from_errno(result, pid)};
  // The clamp keeps callers from reading past the buffer. For example, a result of 5000 into a
  // 4096-byte buffer reports 4096 bytes.
  return {std::min(static_cast<std::size_t>(result), buffer_size), IntrospectionStatus::complete()};
}

}  // namespace

ByteCountOrStatus pid_info_raw(std::int32_t pid, int flavor, std::uint64_t arg,
                               std::span<unsigned char> buffer) {
  const int result =
      darwin::proc_pidinfo(pid, flavor, arg, buffer.data(), static_cast<int>(buffer.size()));
  return byte_count_or_status(result, pid, buffer.size());
}

ByteCountOrStatus pid_fd_info(std::int32_t pid, std::int32_t fd, int flavor,
                              std::span<unsigned char> buffer) {
  const int result =
      darwin::proc_pidfdinfo(pid, fd, flavor, buffer.data(), static_cast<int>(buffer.size()));
  return byte_count_or_status(result, pid, buffer.size());
}

PathOrStatus pid_path_with_status(std::int32_t pid) {
  std::vector<unsigned char> buffer(PATH_BUFFER_BYTES, 0);
  const int result =
      darwin::proc_pidpath(pid, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  if (result <= 0) return {{}, status_from_errno(result, pid)};
  const std::size_t length = std::min(static_cast<std::size_t>(result), buffer.size());
  std::string path = utf8_text_until_nul(std::span<const unsigned char>(buffer.data(), length));
  // A successful call whose text is empty before the first zero byte is reported as Terminated.
  if (path.empty()) return {{}, IntrospectionStatus::terminated()};
  return {std::move(path), IntrospectionStatus::complete()};
}

std::string pid_path(std::int32_t pid) {
  // The outcome is dropped, so a denied process and a vanished one both give an empty path.
  return pid_path_with_status(pid).path;
}

std::string utf8_text_until_nul(std::span<const unsigned char> bytes) {
  const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // When no zero byte is present, find returns npos and substr keeps the whole view.
  return text::decode_utf8_lossy(chars.substr(0, chars.find('\0')));
}

std::string fd_type_name(std::uint32_t kind) {
  switch (kind) {
    case 1:
      return "vnode";
    case 2:
      return "socket";
    case 3:
      return "pshm";
    case 4:
      return "psem";
    case 5:
      return "kqueue";
    case 6:
      return "pipe";
    default:
      return "other";
  }
}

std::string tcp_state_name(std::int32_t state) {
  static constexpr const char* names[] = {"closed",      "listen",     "syn_sent",   "syn_received",
                                          "established", "close_wait", "fin_wait_1", "closing",
                                          "last_ack",    "fin_wait_2", "time_wait"};
  // Values outside 0..10 would index past the table. For example, -1 or 11 give "unknown", while 4
  // gives "established".
  if (state < 0 || state > 10) return "unknown";
  return names[state];
}

std::string thread_run_state_name(std::int32_t state) {
  switch (state) {
    case 1:
      return "running";
    case 2:
      return "stopped";
    case 3:
      return "waiting";
    case 4:
      return "uninterruptible";
    case 5:
      return "halted";
    default:
      return "unknown";
  }
}

}  // namespace kestrune::core
