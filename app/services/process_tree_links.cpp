/*
 * Turns a process list into parent links in two forms: parentLinks maps each identity to its
 * parent's identity, which structureChanged uses to compare the shown list with the next one,
 * while linkNodes writes the same links into a node table as parent indices plus one flat children
 * list. Both first choose one identity per pid, letting a live process replace a ghost (a
 * terminated marker) that held the pid first. A record whose parent pid is its own pid, or names
 * no listed pid, becomes a root.
 */
#include "app/services/process_tree_links.h"

#include "app/models/flat_index.h"

namespace kestrune::app {

ParentLinks parentLinks(const std::vector<ProcessRecordPtr>& records,
                        const ChangeMarkers& markers) {
  // Folding repeats first means the last record of an identity alone decides its parent pid, and
  // an identity claims its pid only once.
  const std::vector<ProcessRecordPtr> unique = uniqueByIdentity(records);
  auto isGhost = [&markers](const ProcessIdentity& identity) {
    if (markers.empty()) return false;
    const auto it = markers.find(identity);
    return it != markers.end() && it->second == ProcessChangeMarker::terminated;
  };
  std::unordered_map<std::int64_t, ProcessIdentity> byPid;
  byPid.reserve(unique.size());
  for (const ProcessRecordPtr& record : unique) {
    const ProcessIdentity identity = record->identity();
    const auto [it, inserted] = byPid.emplace(record->pid, identity);
    // emplace keeps the first holder of a pid; only a ghost holder is replaced, and only by a live
    // process, so two ghosts or two live processes of one pid keep the earliest.
    if (!inserted && isGhost(it->second) && !isGhost(identity)) {
      it->second = identity;
    }
  }
  ParentLinks links;
  links.reserve(unique.size());
  for (const ProcessRecordPtr& record : unique) {
    std::optional<ProcessIdentity> parent;
    if (record->ppid != record->pid) {
      if (const auto it = byPid.find(record->ppid); it != byPid.end()) parent = it->second;
    }
    links.emplace(record->identity(), parent);
  }
  return links;
}

bool structureChanged(const std::vector<ProcessRecordPtr>& shown,
                      const std::vector<ProcessRecordPtr>& next, const ChangeMarkers& markers) {
  // With nothing shown there is no tree to keep, so any next list counts as unchanged.
  if (shown.empty()) return false;
  const ParentLinks shownLinks = parentLinks(shown, markers);
  const ParentLinks nextLinks = parentLinks(next, markers);
  // Equal sizes plus every shown identity found in next with the same parent mean both maps hold
  // the same identities.
  if (shownLinks.size() != nextLinks.size()) return true;
  for (const auto& [identity, parent] : shownLinks) {
    const auto it = nextLinks.find(identity);
    if (it == nextLinks.end() || it->second != parent) return true;
  }
  return false;
}

std::vector<ProcessRecordPtr> uniqueByIdentity(const std::vector<ProcessRecordPtr>& records) {
  FlatIndex<ProcessIdentity> place(records.size());
  std::vector<ProcessRecordPtr> unique;
  unique.reserve(records.size());
  for (const ProcessRecordPtr& record : records) {
    if (!record) continue;
    const auto [held, inserted] =
        place.emplace(record->identity(), static_cast<int>(unique.size()));
    if (inserted) {
      unique.push_back(record);
    } else {
      // The later record takes the earlier one's position, so records A1, B, A2 yield A2, B.
      unique[static_cast<std::size_t>(*held)] = record;
    }
  }
  return unique;
}

void linkNodes(std::vector<TreeNode>& nodes, TreeChildren& children,
               FlatIndex<std::int64_t>& byPid) {
  const auto n = static_cast<TreeIndex>(nodes.size());
  // A pid names its first identity, except that a ghost yields to a later live process.
  byPid.reset(n);
  for (TreeIndex i = 0; i < n; ++i) {
    const auto [held, inserted] = byPid.emplace(nodes[i].identity.pid, static_cast<int>(i));
    if (!inserted &&
        nodes[static_cast<TreeIndex>(*held)].marker == ProcessChangeMarker::terminated &&
        nodes[i].marker != ProcessChangeMarker::terminated) {
      *held = static_cast<int>(i);
    }
  }
  // A counting sort: counts[i] is the child count of node i and counts[n] the root count.
  std::vector<TreeIndex> counts(n + 1, 0);
  for (TreeNode& node : nodes) {
    const int parent = node.record->ppid != node.identity.pid ? byPid.find(node.record->ppid) : -1;
    node.parent = parent < 0 ? kNoTreeIndex : static_cast<TreeIndex>(parent);
    ++counts[parent < 0 ? n : node.parent];
  }
  children.start.assign(n + 2, 0);
  // start holds prefix sums. For example, with n = 2, node 1 a root and node 0 its child: counts =
  // [0, 1, 1] and start = [0, 0, 1, 2], so node 1's children are order[0..1) and the roots are
  // order[1..2).
  for (TreeIndex i = 0; i <= n; ++i) children.start[i + 1] = children.start[i] + counts[i];
  children.order.assign(n, 0);
  // Each list's write position starts at its beginning, and nodes are placed in index order, so
  // siblings keep node order.
  std::vector<TreeIndex> fill(children.start.begin(), children.start.end() - 1);
  for (TreeIndex i = 0; i < n; ++i) {
    const TreeIndex parent = nodes[i].parent;
    children.order[fill[parent == kNoTreeIndex ? n : parent]++] = i;
  }
}

}  // namespace kestrune::app
