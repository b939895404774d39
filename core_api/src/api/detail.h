// The detail call (function id 6): one process's inspection, converted into transfer records.
#pragma once

#include <cstdint>

#include "introspection/inspect.h"
#include "wire/transfer.h"
#include "wire/wire_codec.h"

namespace kestrune::api {

// Inspects a process and converts the result; never fails, problems are section states.
wire::ProcessDetailDto inspect_process_detail(std::int32_t pid, std::uint64_t start_time_unix_ms);

// Builds the complete reply message of the detail call for one process identity.
wire::WireWriter inspect_process_detail_reply(std::int32_t pid, std::uint64_t start_time_unix_ms);

// The identity of the inspected process as it was asked for.
wire::ProcessIdentityDto process_identity_to_dto(std::uint64_t start_time_unix_ms,
                                                 std::int32_t pid);

// Converts a whole inspection, moving its texts.
wire::ProcessDetailDto process_detail_to_dto(core::ProcessInspection inspection);

// Section conversions: the state variant for variant, the value converted, the reason moved.
wire::FileDetailSectionDto file_section_to_dto(
    core::InspectionSection<std::vector<core::FileDescriptorEntry>> section);
wire::SocketDetailSectionDto socket_section_to_dto(
    core::InspectionSection<std::vector<core::SocketEndpoint>> section);
wire::ThreadDetailSectionDto thread_section_to_dto(
    core::InspectionSection<core::ThreadListing> section);
wire::SecurityDetailSectionDto security_section_to_dto(
    core::InspectionSection<core::SecuritySummary> section);

// Field-by-field conversions of the section values.
wire::FileDescriptorDto file_descriptor_to_dto(core::FileDescriptorEntry entry);
wire::NetworkEndpointDto network_endpoint_to_dto(core::SocketEndpoint endpoint);
wire::ThreadInspectionDto thread_inspection_to_dto(core::ThreadListing listing);
wire::TaskSummaryDto task_summary_to_dto(core::TaskSummary summary);
wire::ThreadInfoDto thread_info_to_dto(core::ThreadEntry entry);
wire::SecurityDetailDto security_detail_to_dto(core::SecuritySummary summary);

}  // namespace kestrune::api
