// Conversions of the sampling library's snapshot records into transfer records.
#pragma once

#include "process.h"
#include "snapshot.h"
#include "wire/transfer.h"
#include "wire/wire_codec.h"

namespace kestrune::api {

// Converts a snapshot, moving its texts; the sequence number is not carried over.
wire::ProcessSnapshotDto process_snapshot_to_dto(core::EngineSnapshot snapshot);

// Converts one process record field by field, moving its texts.
wire::ProcessRecordDto process_record_to_dto(core::ProcessEntry entry);

// Writes the snapshot onto `out` straight from the capture's entries: byte for byte what
// encode(out, process_snapshot_to_dto(snapshot)) writes, without building the transfer records.
void encode_process_snapshot(wire::WireWriter& out, const core::EngineSnapshot& snapshot);

// Maps a run state one to one by position.
wire::ProcessStatusDto process_status_to_dto(core::ProcessState state);

}  // namespace kestrune::api
