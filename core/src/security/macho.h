// The processor architectures an executable file holds, from its Mach-O header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::core {

// The architecture name of a Mach-O cputype ("arm64", "x86_64", "i386", "arm", "unknown").
std::string arch_name(std::uint32_t cputype);

// The architecture names of a thin or universal Mach-O file; empty when it is none or unreadable.
std::vector<std::string> read_cpu_types(const std::string& path);

// "arm64", "universal (x86_64, arm64)", or the host architecture when the file names none.
std::string architecture_text(const std::string& path);

// The architecture this core library was built for.
std::string host_architecture();

}  // namespace kestrune::core
