// The open-files section of an inspection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "introspection/proc.h"

namespace kestrune::core {

// One open descriptor of a process.
struct FileDescriptorEntry {
  std::int32_t fd = 0;
  std::string fd_type;
  std::string description;

  friend bool operator==(const FileDescriptorEntry&, const FileDescriptorEntry&) = default;
};

// The descriptor records of a process (at most the first 500 of the listing), or the outcome of
// the failed listing.
struct FdListing {
  std::vector<darwin::proc_fdinfo> records;
  IntrospectionStatus status;
};
FdListing list_fd_records(std::int32_t pid);

// The open descriptors of a process, sorted by number.
std::pair<std::vector<FileDescriptorEntry>, IntrospectionStatus> list_open_files(std::int32_t pid);
// The same from a listing already taken.
std::pair<std::vector<FileDescriptorEntry>, IntrospectionStatus> list_open_files(
    std::int32_t pid, const FdListing& listing);

}  // namespace kestrune::core
