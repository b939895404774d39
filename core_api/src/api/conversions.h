// Conversions of the sampling library's snapshot records into transfer records.
#pragma once

#include "process.h"
#include "snapshot.h"
#include "wire/transfer.h"

namespace kestrune::api {

// Converts a snapshot, moving its texts; the sequence number is not carried over.
wire::ProcessSnapshotDto process_snapshot_to_dto(core::EngineSnapshot snapshot);

// Converts one process record field by field, moving its texts.
wire::ProcessRecordDto process_record_to_dto(core::ProcessEntry entry);

// Maps a run state one to one by position.
wire::ProcessStatusDto process_status_to_dto(core::ProcessState state);

}  // namespace kestrune::api
