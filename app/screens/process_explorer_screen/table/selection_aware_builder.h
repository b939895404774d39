#pragma once

// Entries (pinned chips, rail rows) that show whether their process is the selected one. Each
// entry is told only when its own flag flips, so a new selection touches at most two entries.
//
//   SelectionAwareBuilder builder(service.selectedIdentity());
//   builder.add(identity, chip, [chip](bool selected) { chip->setSelected(selected); });

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/models/process_identity.h"
#include "app/utils/observable.h"

namespace kestrune::app {

// Tells registered entries when their process becomes or stops being the selected one.
class SelectionAwareBuilder : public QObject {
 public:
  using SelectedIdentity = Observable<std::optional<ProcessIdentity>>;

  explicit SelectionAwareBuilder(SelectedIdentity& selected, QObject* parent = nullptr);

  // Registers `entry` for `identity`; `apply` runs now with the current flag and again on each
  // flip. The entry is dropped when the widget is destroyed.
  void add(const ProcessIdentity& identity, QWidget* entry, std::function<void(bool)> apply);

  // Drops every entry.
  void clear();

  // Whether `identity` is the selected process.
  bool isSelected(const ProcessIdentity& identity) const { return selected_ == identity; }

  // How many times an entry was told about a flip (for tests of the repaint economy).
  int applyCount() const { return applyCount_; }

 private:
  struct Entry {
    QPointer<QWidget> widget;
    std::function<void(bool)> apply;
  };

  void onSelectionChanged(const std::optional<ProcessIdentity>& next);
  void tell(const std::optional<ProcessIdentity>& identity, bool selected);

  QHash<ProcessIdentity, std::vector<Entry>> entries_;
  std::optional<ProcessIdentity> selected_;
  Subscription subscription_;
  int applyCount_ = 0;
};

}  // namespace kestrune::app
