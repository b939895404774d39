#pragma once

#include <QByteArrayView>
#include <optional>

#include "app/models/snapshot_document.h"

namespace kestrune::app {

// Reads a snapshot document straight from its text with the reading rules, without building a JSON
// tree. Returns none for anything it does not read plainly (malformed text, a member of the wrong
// type, a byte-order mark, nesting deeper than 256): the caller then reads the text through the
// JSON tree, which gives the same result or the proper error. Throws FormatError for a document
// with more than SnapshotDocument::kMaxProcessRecords records.
std::optional<SnapshotDocument> readSnapshotDocumentDirectly(QByteArrayView text);

}  // namespace kestrune::app
