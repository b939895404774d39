/*
 * Builds one process inspection by running each section's query in turn and converting each
 * outcome into a section of its own. A failure in one section leaves the others untouched. The
 * files and sockets sections are both built from the same single descriptor listing.
 */
#include "introspection/inspect.h"

namespace kestrune::core {

ProcessInspection inspect_process(std::int32_t pid, std::uint64_t start_time_unix_ms) {
  ProcessInspection inspection;
  // One listing of the descriptor folder serves both the files and the sockets.
  const FdListing listing = list_fd_records(pid);
  auto [files, files_status] = list_open_files(pid, listing);
  inspection.files = into_section(std::move(files_status), std::move(files));
  auto [sockets, sockets_status] = list_sockets(pid, listing);
  inspection.sockets = into_section(std::move(sockets_status), std::move(sockets));
  ThreadListResult threads = list_threads(pid);
  inspection.threads = into_section(std::move(threads.status),
                                    ThreadListing{threads.summary, std::move(threads.threads)});
  auto [security, security_status] = security_summary(pid);
  inspection.security = into_section(std::move(security_status), std::move(security));
  // The key is set last, from the caller's pid and start time as given.
  inspection.key = ProcessKey{pid, start_time_unix_ms};
  return inspection;
}

}  // namespace kestrune::core
