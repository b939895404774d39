#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "app/models/flat_index.h"
#include "app/models/process_identity.h"
#include "app/models/process_record.h"
#include "app/services/process_tree_nodes.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// Identity to change marker of the last applied snapshot.
using ChangeMarkers = std::unordered_map<ProcessIdentity, ProcessChangeMarker>;

// Identity to parent identity (none for a root).
using ParentLinks = std::unordered_map<ProcessIdentity, std::optional<ProcessIdentity>>;

// Resolves every record's parent; a pid held by a ghost yields to a later live process of that pid.
ParentLinks parentLinks(const std::vector<ProcessRecordPtr>& records, const ChangeMarkers& markers);

// Whether `next` has other identities than `shown` or another parent for any of them.
bool structureChanged(const std::vector<ProcessRecordPtr>& shown,
                      const std::vector<ProcessRecordPtr>& next, const ChangeMarkers& markers);

// Returns the records with one record per identity: a later record replaces an earlier one in
// place.
std::vector<ProcessRecordPtr> uniqueByIdentity(const std::vector<ProcessRecordPtr>& records);

// Sets every node's parent by the same rule as parentLinks and fills `children` with the children
// of each node in node order, reusing its storage and that of `byPid` (the pids' index) from poll
// to poll.
void linkNodes(std::vector<TreeNode>& nodes, TreeChildren& children,
               FlatIndex<std::int64_t>& byPid);

}  // namespace kestrune::app
