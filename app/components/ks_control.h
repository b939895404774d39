#pragma once

// The shared base of the explorer's painted controls: hover and keyboard-focus flags, colours that
// follow the palette in force and move to new values over a short transition, taps (press and
// release inside) and Enter/Space while focused, and the focus glow that the window's
// FocusGlowOverlay draws around the control. Controls take focus by Tab only, so a click never
// moves the focus away from the table.
//
//   std::vector<QColor> lookColors() const override { return {hovered() ? p.hoverWash : clear}; }
//   void paintEvent(QPaintEvent*) override { ... shown(0) ... }

#include <QColor>
#include <QEasingCurve>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

// A set of colours that moves from what is shown to a new target over one transition.
class ColorTransition {
 public:
  // `onStep` runs after every change of the shown colours (the owner repaints there).
  ColorTransition(QObject* owner, int durationMs, const QEasingCurve& curve,
                  std::function<void()> onStep);
  // Moves towards `target`; without `animate` (or when nothing was shown yet) it jumps.
  void setTarget(const std::vector<QColor>& target, bool animate);
  // The colour `index` as shown now (transparent for an index never set).
  QColor at(std::size_t index) const;
  // Whether a transition is under way.
  bool running() const;

 private:
  void step(double t);

  std::function<void()> onStep_;
  QVariantAnimation animation_;
  std::vector<QColor> from_;
  std::vector<QColor> to_;
  std::vector<QColor> shown_;
};

// The tooltip text Qt shows literally (Qt would guess rich text in plain text), bounded like a
// name.
QString plainToolTip(const QString& text);

// The base of the painted controls (see the file comment).
class KsControl : public QWidget {
  Q_OBJECT

 public:
  // Whether the pointer is over the control.
  bool hovered() const { return hovered_; }
  // Whether the control has focus from the keyboard (the glow shows).
  bool focusShown() const { return focusShown_; }
  // The glow colour shown now (transparent without a glow).
  QColor glowColor() const { return transition_.at(kGlowSlot); }
  // Whether the colours are on their way to a new look.
  bool transitioning() const { return transition_.running(); }
  // Whether a glow is shown or on its way in or out.
  bool glowing() const { return glowColor().alpha() > 0 || (transition_.running() && wantsGlow()); }
  // The rounded rectangle the glow surrounds, in the control's coordinates, and its corner radius.
  virtual QRectF glowRect() const { return QRectF(rect()); }
  virtual double glowRadius() const { return 6; }

 protected:
  KsControl(QWidget* parent, int transitionMs = kControlTransitionMs,
            const QEasingCurve& curve = easeOutCurve());

  // The colours the control shows in its current state, in a fixed order of the control's choosing.
  virtual std::vector<QColor> lookColors() const = 0;
  // Whether the glow shows in the current state (by default: focus from the keyboard).
  virtual bool wantsGlow() const { return focusShown_; }
  // Called on a tap and on Enter or Space while focused; nothing by default.
  virtual void activate() {}
  // Whether taps and keys activate the control (a disabled icon button ignores them).
  virtual bool activatable() const { return true; }

  // The colour `index` of lookColors() as shown now.
  QColor shown(std::size_t index) const { return transition_.at(index); }
  // Re-reads lookColors() after a state change; animates unless told otherwise.
  void refreshLook(bool animate = true);
  // Sets the pointer shape and whether Tab stops here, from activatable().
  void refreshInteraction();

  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Where the glow colour sits among the transition's colours, after any control's own.
  static constexpr std::size_t kGlowSlot = 32;

  void stepped();

  ColorTransition transition_;
  bool hovered_ = false;
  bool focusShown_ = false;
  bool focusShownBeforeDeactivation_ = false;
  bool pressed_ = false;
};

}  // namespace kestrune::app
