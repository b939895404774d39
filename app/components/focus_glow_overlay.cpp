/*
 * Draws focus glows for controls on a transparent child widget laid over a whole window, because a
 * control's own painting is clipped to its rectangle. `track` looks up the window's overlay by
 * object name through `of`, creates one on first use, and `follow` adds the control to a list of
 * guarded pointers without duplicates, then asks for a repaint. An event filter on the window
 * keeps the overlay the window's size and stacked above children added later. Each paint first
 * drops destroyed controls and those whose glow has faded, then fills a ring around each remaining
 * visible one.
 */
#include "app/components/focus_glow_overlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

#include "app/components/ks_control.h"

namespace kestrune::app {
namespace {
// The object name is how `of()` finds this overlay among the window's children, so every lookup
// lands on the one instance.
constexpr char kOverlayName[] = "kestrune-focus-glow-overlay";
}  // namespace

FocusGlowOverlay::FocusGlowOverlay(QWidget* window) : QWidget(window) {
  setObjectName(QLatin1String(kOverlayName));
  // Clicks pass through to the widgets below, so covering the whole window takes no input away
  // from them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(window->rect());
  // Watching the window's events lets the overlay follow its resizes and new children without the
  // window calling it.
  window->installEventFilter(this);
  raise();
  show();
}

FocusGlowOverlay* FocusGlowOverlay::of(const QWidget* window) {
  if (window == nullptr) return nullptr;
  return window->findChild<FocusGlowOverlay*>(QLatin1String(kOverlayName),
                                              Qt::FindDirectChildrenOnly);
}

void FocusGlowOverlay::track(KsControl* control) {
  QWidget* window = control->window();
  // A control without a window of its own yet (no parent) has nowhere to glow.
  if (window == control) return;
  FocusGlowOverlay* overlay = of(window);
  if (overlay == nullptr) overlay = new FocusGlowOverlay(window);
  overlay->follow(control);
}

void FocusGlowOverlay::follow(KsControl* control) {
  const auto known = std::find(controls_.begin(), controls_.end(), control);
  if (known == controls_.end()) controls_.emplace_back(control);
  raise();
  update();
}

bool FocusGlowOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    // The overlay spans the full window rect, so its coordinates match the window's and controls
    // can be mapped to it directly.
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Keep above widgets added later.
    if (event->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
  }
  return QWidget::eventFilter(watched, event);
}

void FocusGlowOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A control stays listed until the first repaint after its glow fades. `QPointer` goes null when
  // a control is destroyed, so pruning here keeps the loop below from touching deleted controls.
  std::erase_if(controls_,
                [](const QPointer<KsControl>& c) { return c.isNull() || !c->glowing(); });
  for (const QPointer<KsControl>& control : controls_) {
    if (!control->isVisible() || control->glowColor().alpha() == 0) continue;
    // `glowRect` is in the control's coordinates. Mapping the control's origin to the window,
    // whose origin the overlay shares, moves the rect into the overlay's coordinates.
    const QRectF inner =
        control->glowRect().translated(QPointF(control->mapTo(parentWidget(), QPoint(0, 0))));
    const double radius = control->glowRadius();
    QPainterPath ring;
    // Odd-even fill of an outer and an inner rounded rect paints only the band between them, so
    // the control itself stays uncovered. With radius 8 and `kSpread` 3, the outer rect grows 3 px
    // per side with corner radius 11, so the band stays 3 px wide around the corners too.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(inner.adjusted(-kSpread, -kSpread, kSpread, kSpread), radius + kSpread,
                        radius + kSpread);
    ring.addRoundedRect(inner, radius, radius);
    painter.fillPath(ring, control->glowColor());
  }
}

}  // namespace kestrune::app
