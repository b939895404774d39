// What the core asks of the system beyond the process-information calls: where its own binary
// lies and pipes that programs it spawns do not inherit.
#pragma once

#include <string>

namespace kestrune::core::platform {

// The path of the executable or shared library the core is linked into; empty when unknown.
std::string core_binary_path();

// Opens a pipe whose ends close in every spawned program unless handed over explicitly; returns
// 0 with the read and write ends in `ends`, or the errno of the failure.
int open_private_pipe(int ends[2]);

}  // namespace kestrune::core::platform
