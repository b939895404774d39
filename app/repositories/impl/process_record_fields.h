#pragma once

#include <cstddef>
#include <type_traits>

#include "app/bridge/core_dtos.h"
#include "app/models/process_record.h"

namespace kestrune::app {

// One field of a process's transfer record and the field of the record it becomes.
template <auto DtoMember, auto RecordMember>
struct ProcessRecordField {
  static constexpr auto dto = DtoMember;
  static constexpr auto record = RecordMember;
};

// Fields walked in their order, each handed to the caller as a `ProcessRecordField`.
template <class... Fields>
struct ProcessRecordFieldList {
  static constexpr std::size_t size = sizeof...(Fields);

  template <class Visit>
  static void forEach(Visit&& visit) {
    (visit(Fields{}), ...);
  }
  // Whether `test` holds for every field; stops at the first for which it does not.
  template <class Test>
  static bool all(Test&& test) {
    return (test(Fields{}) && ...);
  }
};

// Every field of a process record, named once for the mapping of transfer records, the comparison
// that hands an unchanged process its last record, and their tests. A field added to either record
// without its entry here does not compile.
using ProcessRecordFields = ProcessRecordFieldList<
    ProcessRecordField<&ProcessRecordDto::pid, &ProcessRecord::pid>,
    ProcessRecordField<&ProcessRecordDto::ppid, &ProcessRecord::ppid>,
    ProcessRecordField<&ProcessRecordDto::uid, &ProcessRecord::uid>,
    ProcessRecordField<&ProcessRecordDto::user, &ProcessRecord::user>,
    ProcessRecordField<&ProcessRecordDto::status, &ProcessRecord::status>,
    ProcessRecordField<&ProcessRecordDto::rssBytes, &ProcessRecord::rssBytes>,
    ProcessRecordField<&ProcessRecordDto::virtualMemoryBytes, &ProcessRecord::virtualMemoryBytes>,
    ProcessRecordField<&ProcessRecordDto::cpuTimeNanos, &ProcessRecord::cpuTimeNanos>,
    ProcessRecordField<&ProcessRecordDto::threadCount, &ProcessRecord::threadCount>,
    ProcessRecordField<&ProcessRecordDto::openFileCount, &ProcessRecord::openFileCount>,
    ProcessRecordField<&ProcessRecordDto::nice, &ProcessRecord::nice>,
    ProcessRecordField<&ProcessRecordDto::priority, &ProcessRecord::priority>,
    ProcessRecordField<&ProcessRecordDto::cpuUsage, &ProcessRecord::cpuUsage>,
    ProcessRecordField<&ProcessRecordDto::gpuUsage, &ProcessRecord::gpuUsage>,
    ProcessRecordField<&ProcessRecordDto::networkInBytesPerSecond,
                       &ProcessRecord::networkInBytesPerSecond>,
    ProcessRecordField<&ProcessRecordDto::networkOutBytesPerSecond,
                       &ProcessRecord::networkOutBytesPerSecond>,
    ProcessRecordField<&ProcessRecordDto::totalNetworkInBytes, &ProcessRecord::totalNetworkInBytes>,
    ProcessRecordField<&ProcessRecordDto::totalNetworkOutBytes,
                       &ProcessRecord::totalNetworkOutBytes>,
    ProcessRecordField<&ProcessRecordDto::treeCpuUsage, &ProcessRecord::treeCpuUsage>,
    ProcessRecordField<&ProcessRecordDto::treeGpuUsage, &ProcessRecord::treeGpuUsage>,
    ProcessRecordField<&ProcessRecordDto::treeRssBytes, &ProcessRecord::treeRssBytes>,
    ProcessRecordField<&ProcessRecordDto::treeNetworkInBytesPerSecond,
                       &ProcessRecord::treeNetworkInBytesPerSecond>,
    ProcessRecordField<&ProcessRecordDto::treeNetworkOutBytesPerSecond,
                       &ProcessRecord::treeNetworkOutBytesPerSecond>,
    ProcessRecordField<&ProcessRecordDto::descendantCount, &ProcessRecord::descendantCount>,
    ProcessRecordField<&ProcessRecordDto::startTimeUnixMs, &ProcessRecord::startTimeUnixMs>,
    ProcessRecordField<&ProcessRecordDto::name, &ProcessRecord::name>,
    ProcessRecordField<&ProcessRecordDto::executablePath, &ProcessRecord::executablePath>,
    ProcessRecordField<&ProcessRecordDto::commandLine, &ProcessRecord::commandLine>,
    ProcessRecordField<&ProcessRecordDto::appBundlePath, &ProcessRecord::appBundlePath>,
    ProcessRecordField<&ProcessRecordDto::iconUri, &ProcessRecord::iconUri>>;

namespace process_record_fields_check {

// Converts to any field's type: how many of them a record's braces take is its number of fields.
struct AnyValue {
  template <class T>
  operator T() const;
};

template <class Record, class... Values>
constexpr std::size_t fieldCount() {
  if constexpr (requires { Record{Values{}..., AnyValue{}}; }) {
    return fieldCount<Record, Values..., AnyValue>();
  } else {
    return sizeof...(Values);
  }
}

template <auto A, auto B>
constexpr bool sameMember() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A == B;
  } else {
    return false;
  }
}

template <auto Member, auto... Members>
constexpr int timesNamed() {
  return (0 + ... + (sameMember<Member, Members>() ? 1 : 0));
}

template <class... Fields>
constexpr bool namesEachOnce(ProcessRecordFieldList<Fields...>) {
  return ((timesNamed<Fields::dto, Fields::dto...>() == 1 &&
           timesNamed<Fields::record, Fields::record...>() == 1) &&
          ...);
}

static_assert(fieldCount<ProcessRecord>() == ProcessRecordFields::size,
              "a field of ProcessRecord is missing from ProcessRecordFields");
static_assert(fieldCount<ProcessRecordDto>() == ProcessRecordFields::size,
              "a field of ProcessRecordDto is missing from ProcessRecordFields");
static_assert(namesEachOnce(ProcessRecordFields{}), "ProcessRecordFields names a field twice");

}  // namespace process_record_fields_check

}  // namespace kestrune::app
