/*
 * Builds the process tree view from the pipeline and publishes it, and handles the user input that
 * changes sort, filter, tree search, selection, expansion, pins and subtree focus. Each input
 * changes the service state (selected_, expanded_, pinned_, focusRoot_, focusStack_, the search
 * texts) and then calls publishTree. publishTree asks the pipeline for rows, fixes the selection
 * against those rows, and publishes the view, then the selected identity, then the inspector.
 * Navigation reads the rows of the last published view, so it moves through exactly what the user
 * sees.
 */
#include "app/services/impl/process_service_impl.h"
#include "app/utils/async.h"

namespace kestrune::app {

// ---- publishing ----

void ProcessServiceImpl::publishTree(bool allowInteractionOrderLock, bool recordMetrics) {
  ProcessTreeViewPtr previous = treeView_.value();
  // The order lock holds only when the caller allows it, the lock is set and an earlier view has
  // rows to keep the order of. Sort, filter and search changes pass false, so they always reorder.
  const bool lockApplies =
      allowInteractionOrderLock && orderLock_.locked().value() && !previous->rows.empty();
  // Caches are rebuilt only when they no longer match the records, and only a rebuild here can
  // record metrics.
  if (!pipeline_.cachesMatchRecords()) pipeline_.rebuildCaches(recordMetrics);

  const ProcessSearchOptions options = *searchOptions_.value();
  const ProcessSearchMatcher filterMatcher(options, filter_.value());
  const ProcessSearchMatcher treeSearchMatcher(options, treeSearch_);
  RowBuildRequest request;
  request.filter = &filterMatcher;
  request.treeSearch = &treeSearchMatcher;
  request.treeSearchColumns = treeSearchColumnIds_;
  request.language = language_;
  // The earlier rows reach the pipeline only while the lock holds, so it can keep rows where the
  // user sees them.
  request.previousRows = lockApplies ? &previous->rows : nullptr;
  request.selected = selected_;
  request.expanded = &expanded_;
  request.focusRoot = focusRoot_;
  RowBuild build = pipeline_.buildRows(request);
  // The focus root was not built this time, so the focus is dropped together with its back stack.
  if (build.focusLost) {
    focusRoot_.reset();
    focusStack_.clear();
  }
  // Roots the pipeline expanded on its own are stored, so they stay expanded in later builds.
  for (const ProcessIdentity& root : build.seededExpanded) expanded_.insert(root);
  std::vector<ProcessTreeRow> rows = std::move(build.rows);

  // Terminated rows never count as hits. selectTreeSearchOffset applies the same rule, so its walk
  // agrees with the count and index shown here.
  auto isHit = [](const ProcessTreeRow& row) {
    return row.isTreeSearchMatch && row.changeMarker != ProcessChangeMarker::terminated;
  };
  // A new search text selects its first hit once. The flag is cleared even when nothing matched,
  // so later publishes do not move the selection.
  if (selectFirstTreeSearchHit_) {
    for (const ProcessTreeRow& row : rows) {
      if (isHit(row)) {
        selected_ = row.identity;
        break;
      }
    }
    selectFirstTreeSearchHit_ = false;
  }
  bool selectionShown = false;
  if (selected_) {
    for (const ProcessTreeRow& row : rows) {
      if (row.identity == *selected_) {
        selectionShown = true;
        break;
      }
    }
  }
  // A selection that was filtered out, collapsed away or has vanished moves to the first row that
  // is not terminated. For rows [A terminated, B], B is selected. With no such row the selection
  // stays empty.
  if (!selectionShown) {
    selected_.reset();
    for (const ProcessTreeRow& row : rows) {
      if (row.changeMarker != ProcessChangeMarker::terminated) {
        selected_ = row.identity;
        break;
      }
    }
  }

  auto view = std::make_shared<ProcessTreeView>();
  std::int64_t hits = 0;
  std::int64_t selectedHit = -1;
  // selectedHit is the selection's zero-based place among the hits, or -1 when it is not a hit.
  // For hits A, B, C with B selected, index 1 of count 3.
  for (const ProcessTreeRow& row : rows) {
    if (!isHit(row)) continue;
    if (selectedHit < 0 && selected_ && row.identity == *selected_) selectedHit = hits;
    ++hits;
  }
  view->snapshot = currentSnapshot_.value();
  view->leftOutRecords = pipeline_.leftOutRecords();
  view->rows = std::move(rows);
  view->selectedIdentity = selected_;
  view->treeSearch = treeSearch_;
  view->treeSearchMatchCount = hits;
  view->treeSearchMatchIndex = selectedHit;
  view->searchOptions = options;
  view->treeLockState = ProcessTreeLockState{
      frozen_, pendingSnapshot_ != nullptr,
      pendingSnapshot_ ? static_cast<std::int64_t>(pendingSnapshot_->processes.size()) : 0,
      lockApplies};
  view->sortColumn = pipeline_.sortColumn();
  view->sortDirection = pipeline_.sortDirection();
  view->pinnedIdentities = pinned_;
  view->focusRoot = focusRoot_;
  view->focusStack = focusStack_;
  if (focusRoot_) {
    if (const ProcessRecordPtr record = pipeline_.recordOf(*focusRoot_))
      view->focusRootName = record->name;
  }
  view->treeCpuScale = pipeline_.treeCpuScale();
  treeView_.set(std::move(view));
  // This order is needed: publishInspector finds the selected row through treeView_, so the new
  // view must already be set.
  selectedIdentity_.set(selected_);
  publishInspector();
  // Freeing thousands of rows takes a while: when this is the last hold on the view before, the
  // tree builder's thread frees it.
  constexpr std::size_t kReleaseAsideRows = 1024;
  // A use count of one means only this local still holds the old view. Moving it into the task
  // frees its rows on the tree builder's thread instead of here.
  if (previous.use_count() == 1 && previous->rows.size() >= kReleaseAsideRows) {
    treeBuilder_.start([dropped = std::move(previous)]() mutable { dropped.reset(); });
  }
}

// A linear scan of the published rows. The pointer stays valid only until treeView_ is set again.
const ProcessTreeRow* ProcessServiceImpl::selectedVisibleRow() const {
  if (!selected_) return nullptr;
  for (const ProcessTreeRow& row : treeView_.value()->rows) {
    if (row.identity == *selected_) return &row;
  }
  return nullptr;
}

// ---- sort, filter and tree search ----

void ProcessServiceImpl::sortBy(ProcessSortColumn column) {
  ProcessSortDirection direction;
  // Choosing the current column again flips its direction. A new column starts ascending for tree,
  // name, status and start time, and descending for every other column.
  if (column == pipeline_.sortColumn()) {
    direction = pipeline_.sortDirection() == ProcessSortDirection::ascending
                    ? ProcessSortDirection::descending
                    : ProcessSortDirection::ascending;
  } else {
    switch (column) {
      case ProcessSortColumn::tree:
      case ProcessSortColumn::name:
      case ProcessSortColumn::status:
      case ProcessSortColumn::startTime:
        direction = ProcessSortDirection::ascending;
        break;
      default:
        direction = ProcessSortDirection::descending;
        break;
    }
  }
  pipeline_.setSort(column, direction);
  // Storing the sort is best effort: a failed future is logged, and a synchronous throw is caught.
  // Either way the new sort is still applied.
  try {
    async::logFailure(settingsService_->updateProcessSort(column, direction), logger_,
                      QStringLiteral("Failed to store the sort order."), LogLevel::warning,
                      &context_);
  } catch (...) {
    logger_.warning(QStringLiteral("Failed to store the sort order."), std::current_exception());
  }
  // The children are re-sorted after setSort and before publishing, so the rows come out in the
  // new order.
  pipeline_.rebuildSortedChildren();
  publishTree(false, false);
}

void ProcessServiceImpl::setFilter(const QString& text) {
  const QString trimmed = text.trimmed();
  // Text is compared after trimming, so added spaces alone cause no republish.
  if (trimmed == filter_.value()) return;
  filter_.set(trimmed);
  publishTree(false, false);
}

void ProcessServiceImpl::setSearchMatchCase(bool matchCase) {
  if (searchOptions_.value()->matchCase == matchCase) return;
  searchOptions_.set(
      std::make_shared<const ProcessSearchOptions>(searchOptions_.value()->copyWith(matchCase)));
  publishTree(false, false);
}

void ProcessServiceImpl::setSearchWholeWord(bool wholeWord) {
  if (searchOptions_.value()->wholeWord == wholeWord) return;
  searchOptions_.set(std::make_shared<const ProcessSearchOptions>(
      searchOptions_.value()->copyWith(std::nullopt, wholeWord)));
  publishTree(false, false);
}

void ProcessServiceImpl::setTreeSearch(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == treeSearch_) return;
  treeSearch_ = trimmed;
  // Clearing the search also clears the flag, so an empty search selects nothing.
  selectFirstTreeSearchHit_ = !trimmed.isEmpty();
  publishTree(false, false);
}

void ProcessServiceImpl::selectNextTreeSearchMatch() {
  markTreeInteraction();
  selectTreeSearchOffset(1);
}

void ProcessServiceImpl::selectPreviousTreeSearchMatch() {
  markTreeInteraction();
  selectTreeSearchOffset(-1);
}

void ProcessServiceImpl::selectTreeSearchOffset(int step) {
  if (treeSearch_.isEmpty()) return;
  std::vector<ProcessIdentity> hits;
  for (const ProcessTreeRow& row : treeView_.value()->rows) {
    if (row.isTreeSearchMatch && row.changeMarker != ProcessChangeMarker::terminated) {
      hits.push_back(row.identity);
    }
  }
  if (hits.empty()) return;
  const auto count = static_cast<std::ptrdiff_t>(hits.size());
  std::ptrdiff_t position = -1;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (selected_ && hits[static_cast<std::size_t>(i)] == *selected_) {
      position = i;
      break;
    }
  }
  std::ptrdiff_t target = 0;
  // When the selection is not a hit, forward goes to the first hit and backward to the last.
  if (position < 0) {
    target = step < 0 ? count - 1 : 0;
  } else {
    // Wraps around both ends. With 3 hits, position 0 and step -1: ((0 - 1) % 3 + 3) % 3 = 2, the
    // last hit.
    target = ((position + step) % count + count) % count;
  }
  selectIdentity(hits[static_cast<std::size_t>(target)]);
}

// ---- selection ----

void ProcessServiceImpl::selectIdentity(ProcessIdentity identity) {
  // Reselecting the same process keeps its fetched detail.
  if (selected_ == identity) return;
  selected_ = identity;
  // Bumping the generation makes a detail fetch for the previous selection be ignored when it
  // returns.
  inspectorDetail_.reset();
  ++detailGeneration_;
  publishTree(true, false);
  startInspectorDetailRefresh();
}

void ProcessServiceImpl::selectProcess(ProcessIdentity identity) {
  markTreeInteraction();
  selectIdentity(identity);
}

void ProcessServiceImpl::selectNextVisible() {
  markTreeInteraction();
  selectVisibleOffset(1);
}

void ProcessServiceImpl::selectPreviousVisible() {
  markTreeInteraction();
  selectVisibleOffset(-1);
}

void ProcessServiceImpl::selectVisibleOffset(int step) {
  std::vector<ProcessIdentity> candidates;
  for (const ProcessTreeRow& row : treeView_.value()->rows) {
    if (row.changeMarker != ProcessChangeMarker::terminated) candidates.push_back(row.identity);
  }
  if (candidates.empty()) return;
  const auto count = static_cast<std::ptrdiff_t>(candidates.size());
  std::ptrdiff_t position = -1;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (selected_ && candidates[static_cast<std::size_t>(i)] == *selected_) {
      position = i;
      break;
    }
  }
  // Unlike search navigation this clamps instead of wrapping: stepping past the last row stays on
  // it. A selection not among the candidates goes to the first row.
  const std::ptrdiff_t target =
      position < 0 ? 0 : std::clamp<std::ptrdiff_t>(position + step, 0, count - 1);
  selectIdentity(candidates[static_cast<std::size_t>(target)]);
}

// ---- expansion and pins ----

void ProcessServiceImpl::toggleExpansion(ProcessIdentity identity) {
  markTreeInteraction();
  // remove reports false when the identity was not expanded, and then it is inserted, so one call
  // toggles.
  if (!expanded_.remove(identity)) expanded_.insert(identity);
  publishTree(true, false);
}

void ProcessServiceImpl::expandSelected() {
  markTreeInteraction();
  const ProcessTreeRow* row = selectedVisibleRow();
  if (row == nullptr || !row->hasChildren) return;
  expanded_.insert(row->identity);
  publishTree(true, false);
}

void ProcessServiceImpl::collapseSelected() {
  markTreeInteraction();
  const ProcessTreeRow* row = selectedVisibleRow();
  if (row == nullptr) return;
  // Collapsing a row that is already collapsed moves the selection to its parent. For a row with
  // no parent nothing happens.
  if (!row->expanded) {
    if (const std::optional<ProcessIdentity> parent = pipeline_.parentOf(row->identity)) {
      selectIdentity(*parent);
    }
    return;
  }
  expanded_.remove(row->identity);
  publishTree(true, false);
}

void ProcessServiceImpl::expandSelectedSubtree() {
  markTreeInteraction();
  const ProcessTreeRow* row = selectedVisibleRow();
  if (row == nullptr) return;
  // Every identity the pipeline lists for the subtree is added, including rows that are not
  // visible now.
  for (const ProcessIdentity& identity : pipeline_.subtreeIdentities(row->identity)) {
    expanded_.insert(identity);
  }
  publishTree(true, false);
}

void ProcessServiceImpl::collapseSelectedSubtree() {
  markTreeInteraction();
  const ProcessTreeRow* row = selectedVisibleRow();
  if (row == nullptr) return;
  for (const ProcessIdentity& identity : pipeline_.subtreeIdentities(row->identity)) {
    expanded_.remove(identity);
  }
  publishTree(true, false);
}

void ProcessServiceImpl::togglePin(ProcessIdentity identity) {
  markTreeInteraction();
  if (!pinned_.remove(identity)) pinned_.insert(identity);
  publishTree(true, false);
}

// ---- subtree focus ----

void ProcessServiceImpl::focusSubtree(ProcessIdentity identity) {
  // Unknown identities and the current root are ignored, so the stack never gains a duplicate of
  // the root.
  if (!pipeline_.hasRecord(identity) || focusRoot_ == identity) return;
  // Focusing inside the current focus pushes the old root so popSubtreeFocus can return to it.
  // Focusing anywhere else starts the stack over.
  if (!focusRoot_ || !pipeline_.isInSubtree(*focusRoot_, identity)) {
    focusStack_.clear();
  } else {
    focusStack_.append(*focusRoot_);
  }
  focusRoot_ = identity;
  selected_ = identity;
  expanded_.insert(identity);
  publishTree(false, false);
}

void ProcessServiceImpl::focusSelectedSubtree() {
  markTreeInteraction();
  if (selected_) focusSubtree(*selected_);
}

void ProcessServiceImpl::popSubtreeFocus() {
  if (!focusRoot_) return;
  const ProcessIdentity old = *focusRoot_;
  std::optional<ProcessIdentity> next;
  if (!focusStack_.isEmpty()) next = focusStack_.takeLast();
  focusRoot_ = next;
  // Popping the last level leaves no root and keeps the old root selected, so the user stays on
  // it.
  selected_ = next ? *next : old;
  if (next) expanded_.insert(*next);
  publishTree(false, false);
}

void ProcessServiceImpl::clearSubtreeFocus() {
  if (!focusRoot_) return;
  const ProcessIdentity old = *focusRoot_;
  focusRoot_.reset();
  focusStack_.clear();
  // The old root is selected so the full tree opens on the process that was focused.
  selected_ = old;
  publishTree(false, false);
}

// ---- order lock inputs ----

void ProcessServiceImpl::setTreeHovering(bool hovering) {
  // Hover and overlay only feed the order lock; the lock takes effect at the next publish that
  // allows it.
  orderLock_.setHovering(hovering);
}

void ProcessServiceImpl::setModalOverlayOpen(bool open) {
  orderLock_.setModalOverlayOpen(open);
}

void ProcessServiceImpl::markTreeInteraction() {
  // Interactions lock the order only in live mode, where polls could reorder rows under the user.
  if (isLive()) orderLock_.markInteraction();
}

}  // namespace kestrune::app
