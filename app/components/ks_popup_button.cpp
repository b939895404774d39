/*
 * Turns any face widget into a button that opens a popup card of value rows and reports the value
 * picked. KsPopupButton keeps the face, the entries, the width and the on-selected handler; each
 * showMenu builds a fresh KsPopupSurface from them, places it on the screen and holds it in a
 * QPointer, so a card that has been deleted reads as null. A tapped or Enter-picked KsPopupRow
 * calls the shared pick closure, which closes the card through hideMenu before calling
 * on-selected. The surface handles the keyboard itself and passes a press outside it on to the
 * widget beneath.
 */
#include "app/components/ks_popup_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/components/ks_menu.h"
#include "app/theme/card_frame.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kMenuGap = 4;
constexpr int kVerticalInset = 4;
constexpr int kRowHeight = 28;
constexpr int kRowMargin = 4;
constexpr int kRowInset = 8;
}  // namespace

// The face sits at the origin and resizeEvent keeps it the button's size; because it takes neither
// pointer nor focus, every press and key reaches the button. Copying its size policy lets layouts
// treat the button like the bare face.
KsPopupButton::KsPopupButton(QWidget* face, QWidget* parent) : KsControl(parent), face_(face) {
  face_->setParent(this);
  face_->setAttribute(Qt::WA_TransparentForMouseEvents);
  face_->setFocusPolicy(Qt::NoFocus);
  face_->move(0, 0);
  face_->show();
  setSizePolicy(face_->sizePolicy());
}

KsPopupButton::~KsPopupButton() {
  hideMenu();
}

void KsPopupButton::setTooltip(const QString& text) {
  setToolTip(plainToolTip(text));
}

void KsPopupButton::setEntries(QList<KsPopupEntry> entries) {
  entries_ = std::move(entries);
}

void KsPopupButton::setOnSelected(std::function<void(const QVariant&)> onSelected) {
  onSelected_ = std::move(onSelected);
}

void KsPopupButton::setMenuWidth(int width) {
  menuWidth_ = width;
}

void KsPopupButton::activate() {
  // The tap or key action of the control: it toggles the card.
  if (isMenuOpen()) {
    hideMenu();
  } else {
    showMenu();
  }
}

void KsPopupButton::showMenu() {
  // A card that closed itself (Escape or an outside press) is hidden but still waits for deletion,
  // so menu_ may be non-null here; hideMenu drops it before the new card is made.
  if (isMenuOpen() || entries_.isEmpty()) return;
  hideMenu();
  // The closure holds a QPointer, so a pick that arrives after the button is gone does nothing.
  QPointer<KsPopupButton> self(this);
  auto pick = [self](const QVariant& value) {
    if (!self) return;
    // The menu closes before the owner hears of the pick.
    self->hideMenu();
    // The handler is copied before the call, so it may replace on-selected while it runs.
    if (auto selected = self->onSelected_) selected(value);
  };
  // The surface fixes its own size from the width and the row count, so its height is known before
  // it is placed.
  auto* surface = new KsPopupSurface(entries_, pick, menuWidth_, this);
  surface->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = surface;
  QPoint topLeft = face_->mapToGlobal(QPoint(0, face_->height() + kMenuGap));
  if (const QScreen* screen = this->screen()) {
    // Keep the card on the screen; it opens above the face when there is no room below.
    const QRect area = screen->availableGeometry();
    // Example: available bottom 1079, face bottom at global y 1000, so the top is 1004; a
    // three-row card 92 px high would end at 1096, so it moves to the face's top minus 4 minus 92.
    if (topLeft.y() + surface->height() > area.bottom()) {
      topLeft.setY(face_->mapToGlobal(QPoint(0, 0)).y() - kMenuGap - surface->height());
    }
    // The upper bound is at least area.left(), so a card wider than the screen keeps a valid clamp
    // range and sits at the left edge.
    topLeft.setX(std::clamp(topLeft.x(), area.left(),
                            std::max(area.left(), area.right() - surface->width())));
  }
  // A later press inside this rectangle only closes the card (see mousePressEvent).
  surface->setFaceRect(QRect(mapToGlobal(QPoint(0, 0)), size()));
  surface->move(topLeft);
  surface->show();
}

bool KsPopupButton::isMenuOpen() const {
  // Checks visibility as well, since menu_ still points at a card that has closed but is not yet
  // deleted.
  return menu_ && menu_->isVisible();
}

void KsPopupButton::hideMenu() {
  if (!menu_) return;
  // menu_ is cleared before close(), so anything that runs while the card closes already sees the
  // menu as gone.
  KsPopupSurface* surface = menu_;
  menu_ = nullptr;
  surface->close();
}

void KsPopupButton::resizeEvent(QResizeEvent* event) {
  face_->resize(size());
  KsControl::resizeEvent(event);
}

KsPopupSurface::KsPopupSurface(const QList<KsPopupEntry>& entries,
                               std::function<void(const QVariant&)> onPick, int width,
                               QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  setRounded(KsMenu::desktopShowsTranslucency());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, kVerticalInset, 0, kVerticalInset);
  layout->setSpacing(0);
  for (const KsPopupEntry& entry : entries) {
    auto* row = new KsPopupRow(entry, onPick, this);
    rows_.append(row);
    layout->addWidget(row);
  }
  // Example: three entries give 2 × 4 + 28 × 3 = 92 px.
  setFixedSize(width, 2 * kVerticalInset + kRowHeight * static_cast<int>(rows_.size()));
}

void KsPopupSurface::setRounded(bool rounded) {
  rounded_ = rounded;
  setAttribute(Qt::WA_TranslucentBackground, rounded);
  update();
}

void KsPopupSurface::paintEvent(QPaintEvent*) {
  // The card is a window of its own whose parent is the button: the palette is the button's.
  const KestrunePalette& p = paletteFor(this);
  QPainter painter(this);
  if (rounded_) {
    paintCardFrame(painter, rect(), 8, p.panelSurface, p.hairline);
  } else {
    paintSquareCardFrame(painter, rect(), p.panelSurface, p.hairline);
  }
}

void KsPopupSurface::mousePressEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint())) {
    // Qt passes the closing press on only where the platform granted the popup its pointer grab;
    // the menu does it itself so it happens everywhere, and not for a press on the face, which
    // would open the menu again.
    const QPointF global = event->globalPosition();
    // Stops Qt from replaying this press itself, so replayPress is its only route and it is never
    // delivered twice.
    setAttribute(Qt::WA_NoMouseReplay);
    close();
    if (!faceRect_.contains(global.toPoint())) replayPress(*event);
    return;
  }
  QWidget::mousePressEvent(event);
}

void KsPopupSurface::replayPress(const QMouseEvent& press) {
  const QPoint global = press.globalPosition().toPoint();
  QWidget* below = QApplication::widgetAt(global);
  if (below == nullptr) return;
  const QWidget* modal = QApplication::activeModalWidget();
  // While a modal window is open, a press on anything outside it is dropped.
  if (modal != nullptr && !modal->isAncestorOf(below) && modal != below) return;
  QWindow* window = below->window()->windowHandle();
  if (window == nullptr) return;
  // The press is rebuilt in the top-level window's coordinates and posted to the QWindow, so Qt
  // routes it to the widget under the point.
  const QPointF local = window->mapFromGlobal(press.globalPosition());
  // Posted, as the window system's own next event would be: the popup has finished closing by then.
  QCoreApplication::postEvent(
      window, new QMouseEvent(QEvent::MouseButtonPress, local, local, press.globalPosition(),
                              press.button(), press.buttons(), press.modifiers()));
}

void KsPopupSurface::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(rows_.size());
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Down:
      // Down with no current row picks the first; otherwise it wraps, e.g. with 3 rows, row 2 goes
      // to 0. Up with none or row 0 goes to the last row.
      if (count > 0) setCurrentRow(current_ < 0 ? 0 : (current_ + 1) % count);
      return;
    case Qt::Key_Up:
      if (count > 0) setCurrentRow(current_ <= 0 ? count - 1 : current_ - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Enter or Space with no current row does nothing.
      if (current_ >= 0 && current_ < count) rows_[current_]->pick();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void KsPopupSurface::setCurrentRow(int row) {
  current_ = row;
  for (qsizetype i = 0; i < rows_.size(); ++i) rows_[i]->setCurrent(i == row);
}

KsPopupRow::KsPopupRow(KsPopupEntry entry, std::function<void(const QVariant&)> onPick,
                       QWidget* parent)
    : KsControl(parent), entry_(std::move(entry)), onPick_(std::move(onPick)) {
  // The surface's fixed height assumes every row is exactly kRowHeight tall.
  setFixedHeight(kRowHeight);
  setFocusPolicy(Qt::NoFocus);
}

void KsPopupRow::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  refreshLook();
}

std::vector<QColor> KsPopupRow::lookColors() const {
  // Hover and keyboard highlight are separate, so two rows can show the wash at once.
  return {hovered() || current_ ? paletteFor(this).hoverWash : QColor(Qt::transparent)};
}

void KsPopupRow::activate() {
  if (auto pick = onPick_) pick(entry_.value);
}

void KsPopupRow::paintEvent(QPaintEvent*) {
  const KestrunePalette& p = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The wash is inset 4 px from the card's sides and the label a further 8 px, so text starts 12
  // px from the card's edge.
  const QRectF box = QRectF(rect()).adjusted(kRowMargin, 0, -kRowMargin, 0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shown(0));
  painter.drawRoundedRect(box, 6, 6);
  paintStyledText(painter, box.adjusted(kRowInset, 0, -kRowInset, 0),
                  Qt::AlignLeft | Qt::AlignVCenter, entry_.label,
                  KestruneType::ui(p.textPrimary, 12));
}

}  // namespace kestrune::app
