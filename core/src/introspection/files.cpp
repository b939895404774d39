/*
 * Lists the open descriptors of a process with one description each. list_fd_records fetches the
 * raw descriptor table in a single query and copies at most 500 records; list_open_files turns
 * them into entries sorted by descriptor number, describing each with a further query. The
 * two-argument form lets a caller reuse one listing instead of querying again.
 */
#include "introspection/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "introspection/fd_detail.h"

namespace kestrune::core {
namespace {

constexpr std::size_t MAX_DESCRIPTORS = 500;
// With 500 descriptors the first term is 4000 bytes, so the buffer is 65536 bytes.
constexpr std::size_t LISTING_BUFFER_BYTES = std::max<std::size_t>(8 * MAX_DESCRIPTORS, 65536);

}  // namespace

FdListing list_fd_records(std::int32_t pid) {
  // A pid of zero or below is reported as not found without any query.
  if (pid <= 0) return {{}, IntrospectionStatus::not_found()};
  std::vector<unsigned char> buffer(LISTING_BUFFER_BYTES, 0);
  errno = 0;
  const auto answer = pid_info_raw(pid, darwin::PROC_PIDLISTFDS, 0, buffer);
  if (!answer.status.is_complete()) {
    // A process without any open descriptor answers 0 bytes with no error: an empty table.
    if (answer.status.kind == IntrospectionStatus::Kind::Failed && answer.status.code == 0) {
      return {{}, IntrospectionStatus::complete()};
    }
    return {{}, answer.status};
  }
  // Bytes beyond the last whole record are ignored, and the count is capped at 500, so descriptors
  // later in the table are left out.
  const std::size_t count = std::min(answer.bytes / sizeof(darwin::proc_fdinfo), MAX_DESCRIPTORS);
  FdListing listing;
  listing.records.resize(count);
  std::memcpy(listing.records.data(), buffer.data(), count * sizeof(darwin::proc_fdinfo));
  return listing;
}

std::pair<std::vector<FileDescriptorEntry>, IntrospectionStatus> list_open_files(std::int32_t pid) {
  return list_open_files(pid, list_fd_records(pid));
}

std::pair<std::vector<FileDescriptorEntry>, IntrospectionStatus> list_open_files(
    std::int32_t pid, const FdListing& listing) {
  if (!listing.status.is_complete()) return {{}, listing.status};
  std::vector<FileDescriptorEntry> entries;
  entries.reserve(listing.records.size());
  for (const auto& record : listing.records) {
    // Records with a negative descriptor number are skipped.
    if (record.proc_fd < 0) continue;
    entries.push_back({record.proc_fd, fd_type_name(record.proc_fdtype), describe_fd(pid, record)});
  }
  // stable_sort keeps the table's order among records that share a number.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const FileDescriptorEntry& a, const FileDescriptorEntry& b) { return a.fd < b.fd; });
  return {std::move(entries), IntrospectionStatus::complete()};
}

}  // namespace kestrune::core
