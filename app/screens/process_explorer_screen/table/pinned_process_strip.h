#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "app/models/process_identity.h"
#include "app/screens/process_explorer_screen/table/selection_aware_builder.h"

class QHBoxLayout;
class QScrollArea;

namespace kestrune::app {

class KsChip;

// One pinned chip's content.
struct PinnedChipEntry {
  ProcessIdentity identity;
  // The displayed name: the record's name, or its privacy display name.
  QString label;

  friend bool operator==(const PinnedChipEntry&, const PinnedChipEntry&) = default;
};

// The band above the table with one chip per visible pinned row; a click selects the row. Each
// chip repaints only when its own selection flips. Chips keep their whole (bounded) names; when
// they do not fit, the band scrolls sideways: the wheel scrolls it in either direction, and a chip
// that takes keyboard focus is scrolled into view.
class PinnedProcessStrip : public QWidget {
 public:
  static constexpr int kHeight = 32;
  static constexpr int kChipSpacing = 6;

  PinnedProcessStrip(SelectionAwareBuilder::SelectedIdentity& selectedIdentity,
                     std::function<void(ProcessIdentity)> selectRow, QWidget* parent = nullptr);

  // Shows these chips in this order; the chips are rebuilt only when the entries change.
  void setEntries(std::vector<PinnedChipEntry> entries);
  const std::vector<PinnedChipEntry>& entries() const { return entries_; }

  // The chip widgets, in order (tests click them).
  QList<KsChip*> chips() const;
  // The scrolling list that holds the chips.
  QScrollArea* scrollArea() const { return scroll_; }
  SelectionAwareBuilder& selection() { return selection_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SelectionAwareBuilder selection_;
  std::function<void(ProcessIdentity)> selectRow_;
  std::vector<PinnedChipEntry> entries_;
  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
};

}  // namespace kestrune::app
