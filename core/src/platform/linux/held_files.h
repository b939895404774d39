// Per-process files the process-table read keeps open from one poll to the next: each process's
// stat file, read again with pread at offset 0, a pidfd whose info query gives the credentials
// without the status file, and the fd directory whose size counts the open descriptors. Held only
// on a real procfs root, within a descriptor budget well under the open-file limit, which goes to
// the stat files of every listed process first, then to pidfds, then to fd directories; past it,
// the stat file is opened, read and closed, and a pidfd is opened for the length of the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/procfs.h"

namespace kestrune::core::darwin::linux_impl {

// Reads the stat record of every pid in `pids` (ascending) into `out` (room for pids.size()
// records), in order, skipping processes that ended or cannot be read; returns the count.
// Credentials are filled in where a held pidfd answers them. Closes the files of processes no
// longer listed. With `ended`, the pids whose process was found gone are added to it, ascending;
// a pid that a thread holds now (its process ended, and a thread of another took the pid) is one.
std::size_t read_table_stats(const RootHandle& root, const std::vector<int>& pids, StatRecord* out,
                             std::vector<int>* ended = nullptr);

// How many descriptors the held files may use at most, and how many they use now (for tests).
std::size_t held_files_budget();
std::size_t held_files_in_use();

// Closes every held file (tests, and a change of the procfs root).
void release_held_files();

}  // namespace kestrune::core::darwin::linux_impl
