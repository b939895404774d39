/*
 * Lists a process's threads from /proc/PID/task and fills one thread record from a thread's stat
 * line. list_threads takes the numeric directory entries as thread handles, sorts them and copies
 * them into the caller's buffer. thread_info reads task/TID/stat, and parse_thread_stat turns its
 * fields into a proc_threadinfo. run_state_from_letter maps the stat state letter to a run state
 * number.
 */
#include "platform/linux/thread_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/inspection_calls.h"
#include "platform/linux/procfs.h"

namespace kestrune::core::darwin::linux_impl {
int run_state_from_letter(char state) {
  switch (state) {
    case 'R':
      return 1;
    case 'T':
    case 't':
      return 2;
    case 'S':
    case 'I':
      return 3;
    case 'D':
      return 4;
    case 'Z':
    case 'X':
    case 'x':
      return 5;
    default:
      return 0;
  }
}

std::optional<proc_threadinfo> parse_thread_stat(std::string_view text, long per_second) {
  const std::size_t open = text.find('(');
  // The thread name may itself hold spaces or ')', so the last ')' is taken as the end of the
  // name.
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      per_second <= 0) {
    return std::nullopt;
  }
  // Fields after the name, from the state (field 3) on.
  std::vector<std::string_view> fields;
  std::size_t i = close + 1;
  // fields[k] is stat field k+3, so utime (14), stime (15) and priority (18) sit at indexes 11, 12
  // and 15; 17 fields reach field 19.
  while (i < text.size() && fields.size() < 17) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    // Runs of spaces or newlines yield no empty fields.
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  if (fields.size() < 17 || fields[0].size() != 1) return std::nullopt;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::int64_t priority = 0;
  if (!parse_whole_number(fields[11], utime) || !parse_whole_number(fields[12], stime) ||
      !parse_whole_number(fields[15], priority)) {
    return std::nullopt;
  }
  proc_threadinfo info{};
  const auto rate = static_cast<std::uint64_t>(per_second);
  info.pth_user_time = clock_ticks_to_nanos(utime, rate);
  info.pth_system_time = clock_ticks_to_nanos(stime, rate);
  info.pth_run_state = run_state_from_letter(fields[0][0]);
  info.pth_curpri = static_cast<std::int32_t>(priority);
  info.pth_priority = static_cast<std::int32_t>(priority);
  const std::string_view name = text.substr(open + 1, close - open - 1);
  // The copy stops at most one byte short of the array, so the zeroed record keeps a terminating
  // NUL and a longer name is cut.
  std::memcpy(info.pth_name, name.data(), std::min(name.size(), sizeof info.pth_name - 1));
  return info;
}

int list_threads(int pid, void* buffer, int buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  const auto root = root_handle();
  const PidPath dir_path = pid_path(pid, "task");
  const DirHandle dir = open_dir_below(*root, dir_path.text);
  if (dir == nullptr) {
    return -1;
  }
  std::vector<std::uint64_t> handles;
  for (;;) {
    // errno is cleared so that a null from readdir tells the end of the directory (errno still 0)
    // from a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::uint64_t tid = 0;
    // Entries such as "." and "..", which are not whole numbers, and a tid of 0 are skipped.
    if (parse_whole_number(entry->d_name, tid) && tid > 0) handles.push_back(tid);
  }
  const int read_error = errno;
  if (handles.empty()) {
    errno = read_error != 0 ? process_errno(read_error) : ESRCH;
    return -1;
  }
  std::sort(handles.begin(), handles.end());
  return copy_whole_records(handles, buffer, buffersize);
}

int thread_info(int pid, std::uint64_t handle, void* buffer, int buffersize) {
  // The buffer size is checked before the pid, so a short buffer reports ENOMEM even for a bad
  // pid.
  if (buffersize < 0 || static_cast<std::size_t>(buffersize) < sizeof(proc_threadinfo)) {
    errno = ENOMEM;
    return -1;
  }
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  std::string text;
  const PidPath path = pid_path(pid, "task/" + std::to_string(handle) + "/stat");
  if (!read_whole_file(*root_handle(), path.text, text)) {
    return -1;
  }
  const auto info = parse_thread_stat(text, static_cast<long>(clock_ticks_per_second()));
  if (!info) {
    // A read failure keeps the errno left by read_whole_file, while an unparsable stat line
    // reports EIO.
    errno = EIO;
    return -1;
  }
  std::memcpy(buffer, &*info, sizeof *info);
  return static_cast<int>(sizeof *info);
}

}  // namespace kestrune::core::darwin::linux_impl
