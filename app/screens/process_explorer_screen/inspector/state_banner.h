#pragma once

// The inspector's state banner (an icon chosen by the availability and the state's message) and the
// tab content made of a banner alone.

#include <QScrollArea>
#include <QWidget>

#include "app/services/process_tree_view.h"

class QLabel;

namespace kestrune::app {

// The glyph name of the banner icon for `availability`.
QString stateBannerIconName(InspectorAvailability availability);

// An icon in the accent colour beside the state's message in the secondary text colour.
class StateBanner : public QWidget {
  Q_OBJECT

 public:
  explicit StateBanner(InspectorSectionState state = {}, QWidget* parent = nullptr);

  // Shows another state; the message label changes only when its text does.
  void setState(const InspectorSectionState& state);
  const InspectorSectionState& state() const { return state_; }
  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void applyColours();

  InspectorSectionState state_;
  QLabel* message_;
};

// A tab's content when it has nothing else to show: its banner alone in a scrollable area.
class StateTab : public QScrollArea {
  Q_OBJECT

 public:
  explicit StateTab(InspectorSectionState state = {}, QWidget* parent = nullptr);

  void setState(const InspectorSectionState& state) { banner_->setState(state); }
  StateBanner* banner() const { return banner_; }

 private:
  StateBanner* banner_;
};

}  // namespace kestrune::app
