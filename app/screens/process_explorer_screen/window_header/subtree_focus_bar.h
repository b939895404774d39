#pragma once
// The bar that names a focused subtree and leads back out of it.

#include <QWidget>
#include <functional>

#include "app/services/process_tree_view.h"

namespace kestrune::app {

class KsIconButton;

// The focused subtree's bar, 34 high on the accent wash: its name, back or leave, and the full
// tree.
class SubtreeFocusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 34;

  SubtreeFocusBar(std::function<void()> back, std::function<void()> leave,
                  QWidget* parent = nullptr);

  // The tree view shown; with privacy mode the root is named by its privacy display name.
  void setState(ProcessTreeViewPtr view, bool privacyMode);
  // "Focused on " and the root's name (or "subtree").
  QString title() const;
  // The first button: back while the focus stack holds an earlier root, else leave.
  KsIconButton* firstButton() const { return first_; }
  KsIconButton* fullTreeButton() const { return fullTree_; }
  bool showsBack() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();

  std::function<void()> back_;
  std::function<void()> leave_;
  ProcessTreeViewPtr view_;
  bool privacyMode_ = false;
  KsIconButton* first_;
  KsIconButton* fullTree_;
};

}  // namespace kestrune::app
