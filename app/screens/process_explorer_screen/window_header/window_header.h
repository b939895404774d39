#pragma once
// The main column's top bar (the app's name, the update check and the inspector switch; its empty
// space moves the window) and the bar that names a focused subtree and leads back out of it.

#include <QWidget>
#include <functional>

#include "app/services/process_tree_view.h"

namespace kestrune::runtime {
class WindowControls;
}

namespace kestrune::app {

class KsIconButton;

// The window header (see the file comment), 42 high on the header surface.
class WindowHeader : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 42;

  WindowHeader(bool inspectorShown, std::function<void()> checkForUpdates,
               std::function<void()> toggleInspector, runtime::WindowControls* window,
               QWidget* parent = nullptr);

  // Flips the inspector button's glyph, look and tooltip at once.
  void setInspectorShown(bool shown);
  bool inspectorShown() const { return inspectorShown_; }
  KsIconButton* updateButton() const { return update_; }
  KsIconButton* inspectorButton() const { return inspector_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyTexts();

  bool inspectorShown_;
  QWidget* subtitle_;
  KsIconButton* update_;
  KsIconButton* inspector_;
};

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
