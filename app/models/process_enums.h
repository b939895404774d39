#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace kestrune::app {

// Run state of a process; the index is the core's status index, the name is the value in snapshot
// files.
enum class ProcessStatus { running, sleeping, stopped, zombie, unknown };

// Signal a user can send to a process; the index is the signal index on the wire.
enum class ProcessSignal { terminate, kill, suspend, resume };

// Column the process tree is sorted by; the name is the stored preference value.
enum class ProcessSortColumn {
  tree,
  name,
  pid,
  cpu,
  treeCpu,
  gpu,
  treeGpu,
  memory,
  treeMemory,
  networkIn,
  networkOut,
  treeNetworkIn,
  treeNetworkOut,
  startTime,
  status,
  uid,
};

// Direction of the tree's sort order; the name is the stored preference value.
enum class ProcessSortDirection { ascending, descending };

// Theme mode of the interface; the name is the stored preference value.
enum class AppAppearanceMode { system, light, dark };

// Value names of each enumeration in index order.
inline constexpr std::array<std::string_view, 5> kProcessStatusNames = {
    "running", "sleeping", "stopped", "zombie", "unknown"};
inline constexpr std::array<std::string_view, 4> kProcessSignalNames = {"terminate", "kill",
                                                                        "suspend", "resume"};
inline constexpr std::array<std::string_view, 16> kProcessSortColumnNames = {
    "tree",           "name",      "pid",        "cpu",       "treeCpu",    "gpu",
    "treeGpu",        "memory",    "treeMemory", "networkIn", "networkOut", "treeNetworkIn",
    "treeNetworkOut", "startTime", "status",     "uid"};
inline constexpr std::array<std::string_view, 2> kProcessSortDirectionNames = {"ascending",
                                                                               "descending"};
inline constexpr std::array<std::string_view, 3> kAppAppearanceModeNames = {"system", "light",
                                                                            "dark"};

// Returns the value name of an enumeration value ("running", "treeCpu", ...).
QString valueName(ProcessStatus value);
QString valueName(ProcessSignal value);
QString valueName(ProcessSortColumn value);
QString valueName(ProcessSortDirection value);
QString valueName(AppAppearanceMode value);

// Returns the text form of an enumeration value: its enumeration's name, a dot and the value name.
QString toString(ProcessStatus value);
QString toString(ProcessSignal value);
QString toString(ProcessSortColumn value);
QString toString(ProcessSortDirection value);
QString toString(AppAppearanceMode value);

// Returns the value whose name equals `name` exactly (case-sensitive), or none.
std::optional<ProcessStatus> processStatusFromName(QStringView name);
std::optional<ProcessSortColumn> processSortColumnFromName(QStringView name);

// Returns the value at a wire index, or none when the index is out of range.
std::optional<ProcessStatus> processStatusFromIndex(long long index);

}  // namespace kestrune::app
