#include "api/detail.h"

#include <utility>

#include "wire/reply.h"

namespace kestrune::api {
namespace {

// Maps a section state variant for variant, converting an available value with `convert`.
template <typename Dto, typename T, typename Convert>
Dto section_to_dto(core::InspectionSection<T> section, Convert convert) {
  switch (section.state) {
    case core::SectionState::Available:
      return Dto::available(convert(std::move(section.value)));
    case core::SectionState::Restricted:
      return Dto::restricted(std::move(section.reason));
    case core::SectionState::Unsupported:
      return Dto::unsupported(std::move(section.reason));
    case core::SectionState::NotFound:
      break;
  }
  return Dto::not_found(std::move(section.reason));
}

// Converts each element of a list, keeping its order.
template <typename Out, typename In, typename Convert>
std::vector<Out> convert_all(std::vector<In> items, Convert convert) {
  std::vector<Out> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(convert(std::move(item)));
  return out;
}

}  // namespace

wire::ProcessDetailDto inspect_process_detail(std::int32_t pid, std::uint64_t start_time_unix_ms) {
  return process_detail_to_dto(core::inspect_process(pid, start_time_unix_ms));
}

wire::WireWriter inspect_process_detail_reply(std::int32_t pid, std::uint64_t start_time_unix_ms) {
  return wire::frame_success(inspect_process_detail(pid, start_time_unix_ms));
}

wire::ProcessIdentityDto process_identity_to_dto(std::uint64_t start_time_unix_ms,
                                                 std::int32_t pid) {
  return wire::ProcessIdentityDto{pid, start_time_unix_ms};
}

wire::ProcessDetailDto process_detail_to_dto(core::ProcessInspection inspection) {
  wire::ProcessDetailDto detail;
  detail.identity = process_identity_to_dto(inspection.key.start_time_unix_ms, inspection.key.pid);
  detail.files = file_section_to_dto(std::move(inspection.files));
  detail.sockets = socket_section_to_dto(std::move(inspection.sockets));
  detail.threads = thread_section_to_dto(std::move(inspection.threads));
  detail.security = security_section_to_dto(std::move(inspection.security));
  return detail;
}

wire::FileDetailSectionDto file_section_to_dto(
    core::InspectionSection<std::vector<core::FileDescriptorEntry>> section) {
  return section_to_dto<wire::FileDetailSectionDto>(
      std::move(section), [](std::vector<core::FileDescriptorEntry> files) {
        return convert_all<wire::FileDescriptorDto>(std::move(files), file_descriptor_to_dto);
      });
}

wire::SocketDetailSectionDto socket_section_to_dto(
    core::InspectionSection<std::vector<core::SocketEndpoint>> section) {
  return section_to_dto<wire::SocketDetailSectionDto>(
      std::move(section), [](std::vector<core::SocketEndpoint> sockets) {
        return convert_all<wire::NetworkEndpointDto>(std::move(sockets), network_endpoint_to_dto);
      });
}

wire::ThreadDetailSectionDto thread_section_to_dto(
    core::InspectionSection<core::ThreadListing> section) {
  return section_to_dto<wire::ThreadDetailSectionDto>(std::move(section), thread_inspection_to_dto);
}

wire::SecurityDetailSectionDto security_section_to_dto(
    core::InspectionSection<core::SecuritySummary> section) {
  return section_to_dto<wire::SecurityDetailSectionDto>(std::move(section), security_detail_to_dto);
}

wire::FileDescriptorDto file_descriptor_to_dto(core::FileDescriptorEntry entry) {
  return {entry.fd, std::move(entry.fd_type), std::move(entry.description)};
}

wire::NetworkEndpointDto network_endpoint_to_dto(core::SocketEndpoint e) {
  return {std::move(e.protocol), std::move(e.local_address),   e.local_port,
          e.local_estimated,     std::move(e.remote_address),  e.remote_port,
          e.remote_estimated,    std::move(e.connection_state)};
}

wire::ThreadInspectionDto thread_inspection_to_dto(core::ThreadListing listing) {
  wire::ThreadInspectionDto dto;
  if (listing.task_summary) dto.task_summary = task_summary_to_dto(*listing.task_summary);
  dto.threads = convert_all<wire::ThreadInfoDto>(std::move(listing.threads), thread_info_to_dto);
  return dto;
}

wire::TaskSummaryDto task_summary_to_dto(core::TaskSummary summary) {
  return {summary.thread_count, summary.mach_syscall_count, summary.translated};
}

wire::ThreadInfoDto thread_info_to_dto(core::ThreadEntry entry) {
  return {entry.tid, entry.cpu_percent, entry.cpu_estimated, std::move(entry.run_state)};
}

wire::SecurityDetailDto security_detail_to_dto(core::SecuritySummary s) {
  return {std::move(s.signing),
          std::move(s.authority),
          std::move(s.team_id),
          std::move(s.bundle_id),
          std::move(s.entitlements),
          s.inspected,
          std::move(s.origin),
          s.sandboxed,
          s.hardened_runtime,
          std::move(s.architecture),
          s.translated};
}

}  // namespace kestrune::api
