// Small helpers the inspection calls share: paths under the procfs root, whole-file reads,
// link reads and the translation of Linux failures into the errno values the callers expect.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrune::core::darwin::linux_impl {

// The directory of one process under the procfs root, without a trailing slash.
std::string process_dir(int pid);

// Reads a whole file into `out`; returns 0 or the errno of the failure.
int read_whole_file(const std::string& path, std::string& out);

// Reads the open file `fd` to its end into `out` and closes it; returns 0 or the errno of the
// failure.
int read_to_end(int fd, std::string& out);

// Reads a symbolic link relative to `dirfd` (or an absolute path with AT_FDCWD); returns 0 or the
// errno of the failure.
int read_link_at(int dirfd, const char* name, std::string& out);

// Turns the failure `err` of a read below a process's directory into the errno the macOS calls
// give: ESRCH when the directory is gone (the process ended), EACCES/EPERM when refused, the
// error itself otherwise.
int process_errno(int pid, int err);

// Parses all of `text` as a number in `base`; false when it is empty or holds anything else.
template <typename Int>
bool parse_whole_number(std::string_view text, Int& value, int base = 10) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// Copies as many whole records as fit in `buffersize` bytes; returns the bytes copied.
template <typename Record>
int copy_whole_records(const std::vector<Record>& records, void* buffer, int buffersize) {
  const std::size_t capacity =
      buffersize > 0 ? static_cast<std::size_t>(buffersize) / sizeof(Record) : 0;
  const std::size_t count = std::min(capacity, records.size());
  if (count > 0) std::memcpy(buffer, records.data(), count * sizeof(Record));
  return static_cast<int>(count * sizeof(Record));
}

}  // namespace kestrune::core::darwin::linux_impl
