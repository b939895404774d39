/*
 * Finds the path of the binary holding this code, names the system, and opens pipes whose ends
 * close on exec.
 */
#include "platform/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrune::core::platform {

std::string core_binary_path() {
  Dl_info info{};
  link_map* map = nullptr;
  // The loaded object containing this very function's address is the one whose path is wanted.
  if (::dladdr1(reinterpret_cast<void*>(&core_binary_path), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return map->l_name;
  }
  // The main executable has no name of its own in the loader's list.
  std::vector<char> link(4096);
  const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
  // A length equal to the buffer may be a cut-off path, so it reads as none.
  if (length > 0 && static_cast<std::size_t>(length) < link.size()) {
    return std::string(link.data(), static_cast<std::size_t>(length));
  }
  return {};
}

const char* system_name() {
  return "linux";
}

int open_private_pipe(int ends[2]) {
  // 0 on success, otherwise the failure's errno.
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

}  // namespace kestrune::core::platform
