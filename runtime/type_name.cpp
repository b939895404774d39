/*
 * Demangles the name with the C++ ABI demangler and falls back to the raw name when that fails.
 */
#include "runtime/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace kestrune::runtime {

QString readableTypeName(const std::type_info& type) {
  int status = 0;
  // The buffer comes from malloc, hence std::free.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromUtf8(type.name());
}

}  // namespace kestrune::runtime
