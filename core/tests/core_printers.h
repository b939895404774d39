#pragma once

// How a failed comparison prints the core's process records: field by field, each by its name, not
// as the record's bytes. The build includes this header ahead of every file of the core's and the
// core API's test suites, so every file prints these records the same way (a printer seen by some
// files only would give the template that prints a record two meanings in one program).

#include <gtest/gtest.h>

#include <ostream>

#include "process.h"
#include "process_entry_fields.h"

namespace kestrune::core {

// Writes the state's name.
inline void PrintTo(ProcessState state, std::ostream* out) {
  switch (state) {
    case ProcessState::Running:
      *out << "Running";
      return;
    case ProcessState::Sleeping:
      *out << "Sleeping";
      return;
    case ProcessState::Stopped:
      *out << "Stopped";
      return;
    case ProcessState::Zombie:
      *out << "Zombie";
      return;
    case ProcessState::Unknown:
      *out << "Unknown";
      return;
  }
  *out << "ProcessState(" << static_cast<int>(state) << ')';
}

// Writes { pid: 1, start_time_unix_ms: 2 }.
inline void PrintTo(const ProcessKey& key, std::ostream* out) {
  *out << "{ pid: " << key.pid << ", start_time_unix_ms: " << key.start_time_unix_ms << " }";
}

// Writes { key: { pid: 1, ... }, ppid: 2, ..., icon_uri: (nullopt) }, every field by its name.
inline void PrintTo(const ProcessEntry& entry, std::ostream* out) {
  const char* separator = "{ ";
  kProcessEntryFields.for_each([&](const auto& field) {
    *out << separator << field.name << ": "
         << ::testing::PrintToString(entry.*std::remove_cvref_t<decltype(field)>::member);
    separator = ", ";
  });
  *out << " }";
}

}  // namespace kestrune::core
