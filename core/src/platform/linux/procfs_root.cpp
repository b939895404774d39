/*
 * Holds the configured procfs root path and the one shared RootHandle opened from it, both behind
 * one mutex. root_handle opens the handle on first use; set_procfs_root drops it, so the next call
 * opens the new path with a new generation, while holders of the old handle keep its descriptor
 * until they release it. Opening also records clock ticks, page size, whether the tree is a real
 * procfs, and the boot time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/darwin_api.h"
#include "platform/linux/procfs_io.h"

namespace kestrune::core::darwin {
namespace {

constexpr long kProcSuperMagic = 0x9fa0;

struct RootState {
  std::mutex mutex;
  std::string path = "/proc";
  std::shared_ptr<const linux_impl::RootHandle> handle;
};

RootState& root_state() {
  // The state is allocated once and never destroyed, so it stays usable during static destruction.
  static auto* state = new RootState;
  return *state;
}

std::uint64_t read_boot_time(const linux_impl::RootHandle& root) {
  std::string text;
  if (!linux_impl::read_whole_file(root, "stat", text)) {
    return 0;
  }
  // The leading newline makes the key match btime only at the start of a line.
  constexpr std::string_view key = "\nbtime ";
  const std::string_view view(text);
  const std::size_t at = view.find(key);
  if (at == std::string_view::npos) {
    return 0;
  }
  std::uint64_t value = 0;
  const char* begin = view.data() + at + key.size();
  // If parsing fails, from_chars leaves value at 0, which callers read as unknown.
  std::from_chars(begin, view.data() + view.size(), value);
  return value;
}

std::shared_ptr<const linux_impl::RootHandle> open_root(const std::string& path) {
  auto handle = std::make_shared<linux_impl::RootHandle>();
  // This is reached only from root_handle under the state mutex; the first handle gets generation
  // 1, so no handle's generation equals the default 0.
  static std::uint64_t next_generation = 0;
  handle->path = path;
  handle->generation = ++next_generation;
  handle->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  handle->clock_ticks_per_sec = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
  const long page = ::sysconf(_SC_PAGESIZE);
  handle->page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  if (handle->fd >= 0) {
    struct statfs fs {};
    handle->is_procfs =
        ::fstatfs(handle->fd, &fs) == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
    if (handle->is_procfs) {
      struct stat st {};
      // A nonzero size for self/fd is taken as the sign that directory sizes count descriptors.
      handle->fd_dir_size_counts = ::fstatat(handle->fd, "self/fd", &st, 0) == 0 && st.st_size > 0;
    }
    handle->boot_time_secs = read_boot_time(*handle);
  }
  return handle;
}

}  // namespace

std::string procfs_root() {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void set_procfs_root(std::string root) {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  state.path = std::move(root);
  state.handle.reset();
}

namespace linux_impl {

RootHandle::~RootHandle() {
  if (fd >= 0) {
    ::close(fd);
  }
}

std::shared_ptr<const RootHandle> root_handle() {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  if (!state.handle) {
    state.handle = open_root(state.path);
  }
  return state.handle;
}

}  // namespace linux_impl
}  // namespace kestrune::core::darwin
