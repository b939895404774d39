/*
 * Tracks the selected identity and, for each identity, the entries registered for it, then listens
 * to the selection observable. On each change only the entries of the old and the new selected
 * identity run their apply callbacks.
 */
#include "app/screens/process_explorer_screen/table/selection_aware_builder.h"

namespace kestrune::app {

SelectionAwareBuilder::SelectionAwareBuilder(SelectedIdentity& selected, QObject* parent)
    : QObject(parent), selected_(selected.value()) {
  subscription_ = selected.listen(
      [this](const std::optional<ProcessIdentity>& next) { onSelectionChanged(next); });
}

void SelectionAwareBuilder::add(const ProcessIdentity& identity, QWidget* entry,
                                std::function<void(bool)> apply) {
  if (entry == nullptr || !apply) return;
  apply(isSelected(identity));
  entries_[identity].push_back(Entry{entry, std::move(apply)});
}

void SelectionAwareBuilder::clear() {
  entries_.clear();
}

void SelectionAwareBuilder::onSelectionChanged(const std::optional<ProcessIdentity>& next) {
  // A repeated notification of the same selection touches nothing.
  if (next == selected_) return;
  const std::optional<ProcessIdentity> previous = selected_;
  selected_ = next;
  tell(previous, false);
  tell(next, true);
}

void SelectionAwareBuilder::tell(const std::optional<ProcessIdentity>& identity, bool selected) {
  if (!identity) return;
  const auto it = entries_.find(*identity);
  if (it == entries_.end()) return;
  // Entries whose widget is destroyed are pruned here, when their identity is next told. An
  // emptied list is erased.
  std::erase_if(it.value(), [](const Entry& entry) { return entry.widget.isNull(); });
  for (const Entry& entry : it.value()) {
    ++applyCount_;
    entry.apply(selected);
  }
  if (it.value().empty()) entries_.erase(it);
}

}  // namespace kestrune::app
