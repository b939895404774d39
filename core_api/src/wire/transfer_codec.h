// Encoders and decoders of the transfer records, each field in wire order.
#pragma once

#include "transfer.h"
#include "wire_codec.h"

namespace kestrune::wire {

// Status and signal are passed by copy; the conversion tests show both map to their core values by
// position.
void encode(WireWriter& out, ProcessStatusDto value);
void encode(WireWriter& out, ProcessSignalDto value);
// A decoder below reads fields back in exactly the order its encoder writes them, so an encoder
// and its decoder must change together.
void encode(WireWriter& out, const ProcessRecordDto& value);
// The number of bytes `encode` writes for a record.
std::size_t encoded_size(const ProcessRecordDto& value);
// The api layer's encode_process_snapshot must write the same bytes as this encoder does for the
// converted record, as the conversion tests check, so a field change here needs the same change
// there.
void encode(WireWriter& out, const ProcessSnapshotDto& value);
void encode(WireWriter& out, const ProcessIdentityDto& value);
void encode(WireWriter& out, const FileDescriptorDto& value);
void encode(WireWriter& out, const NetworkEndpointDto& value);
void encode(WireWriter& out, const TaskSummaryDto& value);
void encode(WireWriter& out, const ThreadInfoDto& value);
void encode(WireWriter& out, const ThreadInspectionDto& value);
void encode(WireWriter& out, const SecurityDetailDto& value);
void encode(WireWriter& out, const FileDetailSectionDto& value);
void encode(WireWriter& out, const SocketDetailSectionDto& value);
void encode(WireWriter& out, const ThreadDetailSectionDto& value);
void encode(WireWriter& out, const SecurityDetailSectionDto& value);
void encode(WireWriter& out, const ProcessDetailDto& value);
void encode(WireWriter& out, const NetworkStreamConfigDto& value);
void encode(WireWriter& out, const NetworkStreamControlDto& value);
void encode(WireWriter& out, const NetworkStreamStatusDto& value);
void encode(WireWriter& out, const NetworkEventDto& value);
void encode(WireWriter& out, const NetworkEventBatchDto& value);

// Decoders of the records the core reads from argument messages.
ProcessSignalDto decode_process_signal(WireReader& in);
// Each decoder reads through a WireReader, so it throws WireError when the bytes run short, a byte
// count is negative or too large, or a string is not UTF-8.
NetworkStreamConfigDto decode_network_stream_config(WireReader& in);
NetworkStreamControlDto decode_network_stream_control(WireReader& in);

// Decoders of the records the core sends, as a receiver of its replies reads them.
ProcessStatusDto decode_process_status(WireReader& in);
// A negative list count in a record is read as an empty list, not rejected.
ProcessRecordDto decode_process_record(WireReader& in);
ProcessSnapshotDto decode_process_snapshot(WireReader& in);
ProcessIdentityDto decode_process_identity(WireReader& in);
FileDescriptorDto decode_file_descriptor(WireReader& in);
NetworkEndpointDto decode_network_endpoint(WireReader& in);
TaskSummaryDto decode_task_summary(WireReader& in);
ThreadInfoDto decode_thread_info(WireReader& in);
ThreadInspectionDto decode_thread_inspection(WireReader& in);
SecurityDetailDto decode_security_detail(WireReader& in);
ProcessDetailDto decode_process_detail(WireReader& in);
NetworkStreamStatusDto decode_network_stream_status(WireReader& in);
NetworkEventDto decode_network_event(WireReader& in);
NetworkEventBatchDto decode_network_event_batch(WireReader& in);

}  // namespace kestrune::wire
