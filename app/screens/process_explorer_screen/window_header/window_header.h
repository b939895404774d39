#pragma once
// The main column's top bar: the app's name, the update check and the inspector switch; its empty
// space moves the window.

#include <QWidget>
#include <functional>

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

}  // namespace kestrune::app
