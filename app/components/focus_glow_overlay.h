#pragma once

// A widget cannot paint outside itself, so each window has one pointer-transparent overlay above
// its content that draws the 3-px focus glow around the controls that show one. Controls register
// themselves when their glow changes; the overlay is created for a window on first use.

#include <QPointer>
#include <QWidget>
#include <vector>

namespace kestrune::app {

class KsControl;

// The per-window glow layer (see the file comment).
class FocusGlowOverlay : public QWidget {
  Q_OBJECT

 public:
  // The glow's width around a control, in logical pixels.
  static constexpr double kSpread = 3;

  // Draws `control`'s glow while it has one; creates the overlay of its window when needed.
  static void track(KsControl* control);
  // The overlay of `window` (a top-level widget), or null before any control asked for it.
  static FocusGlowOverlay* of(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  explicit FocusGlowOverlay(QWidget* window);
  void follow(KsControl* control);

  std::vector<QPointer<KsControl>> controls_;
};

}  // namespace kestrune::app
