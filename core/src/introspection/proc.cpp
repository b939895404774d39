#include "introspection/proc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kestrune::core {
namespace {

constexpr std::size_t PATH_BUFFER_BYTES = 4096;

// Appends U+FFFD.
void append_replacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

template <typename Record>
IntrospectionStatus typed_info(std::int32_t pid, int flavor, std::uint64_t arg, Record& record) {
  const int result =
      darwin::proc_pidinfo(pid, flavor, arg, &record, static_cast<int>(sizeof record));
  if (result <= 0) return status_from_errno(result, pid);
  return IntrospectionStatus::complete();
}

}  // namespace

IntrospectionStatus status_from_errno(int result, std::int32_t pid) {
  const int e = errno;
  if (e == EPERM || e == EACCES) {
    if (pid >= 1 && pid <= 99 && pid != static_cast<std::int32_t>(::getpid())) {
      return IntrospectionStatus::access_denied("protected system process");
    }
    return IntrospectionStatus::access_denied("permission denied (errno " + std::to_string(e) +
                                              ")");
  }
  if (e == ESRCH) return IntrospectionStatus::terminated();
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

ByteCountOrStatus pid_info_raw(std::int32_t pid, int flavor, std::uint64_t arg,
                               std::span<unsigned char> buffer) {
  const int result =
      darwin::proc_pidinfo(pid, flavor, arg, buffer.data(), static_cast<int>(buffer.size()));
  if (result <= 0) return {0, status_from_errno(result, pid)};
  return {std::min(static_cast<std::size_t>(result), buffer.size()),
          IntrospectionStatus::complete()};
}

ByteCountOrStatus pid_fd_info(std::int32_t pid, std::int32_t fd, int flavor,
                              std::span<unsigned char> buffer) {
  const int result =
      darwin::proc_pidfdinfo(pid, fd, flavor, buffer.data(), static_cast<int>(buffer.size()));
  if (result <= 0) return {0, status_from_errno(result, pid)};
  return {std::min(static_cast<std::size_t>(result), buffer.size()),
          IntrospectionStatus::complete()};
}

PathOrStatus pid_path_with_status(std::int32_t pid) {
  std::vector<unsigned char> buffer(PATH_BUFFER_BYTES, 0);
  const int result =
      darwin::proc_pidpath(pid, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  if (result <= 0) return {{}, status_from_errno(result, pid)};
  const std::size_t length = std::min(static_cast<std::size_t>(result), buffer.size());
  std::string path = utf8_text_until_nul(std::span<const unsigned char>(buffer.data(), length));
  if (path.empty()) return {{}, IntrospectionStatus::terminated()};
  return {std::move(path), IntrospectionStatus::complete()};
}

std::string pid_path(std::int32_t pid) {
  return pid_path_with_status(pid).path;
}

std::string utf8_text_until_nul(std::span<const unsigned char> bytes) {
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  std::string out;
  out.reserve(end);
  std::size_t i = 0;
  while (i < end) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    // Accept the longest valid prefix; an incomplete sequence becomes one replacement character.
    std::size_t taken = 1;
    while (taken < length && i + taken < end) {
      const unsigned char c = bytes[i + taken];
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      append_replacement(out);
    }
    i += taken;
  }
  return out;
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
