// Attribution of TCP sockets to the processes that hold them, through /proc/PID/fd.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_ledger.h"

namespace kestrune::nettop {

// Lists every process under `proc_root` that holds one of the `tcp` sockets or that the ledger
// tracks, with its start time, its name and the counters of the sockets it holds. Processes whose
// descriptors cannot be read contribute no sockets; processes that vanish while read are left out.
std::vector<ProcessSockets> collect_process_sockets(
    const std::unordered_map<std::uint64_t, SocketBytes>& tcp, const ByteLedger& ledger,
    const std::string& proc_root = "/proc");

}  // namespace kestrune::nettop
