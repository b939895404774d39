#include <mutex>
#include <string>
#include <utility>

#include "platform/darwin_api.h"

namespace kestrune::core::darwin {
namespace {

std::mutex& root_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::string& root_value() {
  static auto* root = new std::string("/proc");
  return *root;
}

}  // namespace

std::string procfs_root() {
  std::lock_guard lock(root_mutex());
  return root_value();
}

void set_procfs_root(std::string root) {
  std::lock_guard lock(root_mutex());
  root_value() = std::move(root);
}

}  // namespace kestrune::core::darwin
