/*
 * Draws and drives the process table's column header. Each section is painted as a flat button
 * with a hover wash and its label; the sorted column also gets an arrow that turns half a circle
 * when the direction flips. A right-click opens the column-visibility menu. A left press in the
 * strip at a section's right edge resizes that column through the table view. Any other left press
 * sorts on release or, once moved past the drag distance, drags the column. A drag shows a
 * floating image in the window and marks the section under the pointer. On release the new order
 * is written through ProcessTableActions.
 */
#include "app/screens/process_explorer_screen/table/process_table_header.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/components/ks_menu.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/services/process_service.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// The dragged image's scale and its shadow's reach around the plate, before the scale.
constexpr double kDragScale = 1.05;
constexpr int kDragShadow = 4;
// The label's padding inside the button on each side, then the sort arrow's size and its gap after
// the label, all in pixels.
constexpr int kPlateInset = 8;
constexpr int kArrowSize = 14;
constexpr int kArrowGap = 4;

}  // namespace

// Adds one checkable entry per catalogue column, checked when the column is in the normalized
// visible list. The name column's entry is disabled, so the menu cannot hide it. Each entry
// toggles its id in the list as it was when the menu was built. `actions` is held by reference, so
// it must outlive the menu.
QMenu* buildColumnContextMenu(QWidget* parent, const AppSettings& settings,
                              ProcessTableActions& actions) {
  auto* menu = new KsMenu(parent);
  menu->setObjectName(QStringLiteral("columnContextMenu"));
  const QStringList visible = normalizedVisibleColumnIds(settings.visibleColumns);
  for (const ProcessColumn& column : processColumnCatalogue()) {
    const QString id(column.columnId);
    QAction* item = menu->addAction(columnLabel(parent, id));
    item->setCheckable(true);
    item->setChecked(visible.contains(id));
    item->setEnabled(id != QLatin1String("name"));
    QObject::connect(item, &QAction::triggered, menu, [&actions, visible, id] {
      actions.updateVisibleColumns(toggleColumn(visible, id));
    });
  }
  menu->addSeparator();
  // Replaces the whole visible list with the default ids in one write.
  const auto all = [&actions] { actions.updateVisibleColumns(defaultVisibleColumnIds()); };
  QObject::connect(menu->addAction(tx(parent, "Show All Columns", "Alle Spalten anzeigen")),
                   &QAction::triggered, menu, all);
  QObject::connect(
      menu->addAction(tx(parent, "Reset Column Order", "Spaltenreihenfolge zurücksetzen")),
      &QAction::triggered, menu, all);
  return menu;
}

ProcessTableHeader::ProcessTableHeader(ProcessTreeTable& table)
    : QHeaderView(Qt::Horizontal), table_(table) {
  setObjectName(QStringLiteral("processTableHeader"));
  // Clicks are handled by the mouse events below, so the built-in section clicking and
  // highlighting are off. Tracking on both the widget and its viewport lets hover and cursor
  // changes happen with no button held.
  setSectionsClickable(false);
  setHighlightSections(false);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  arrowTurn_.setDuration(120);
  arrowTurn_.setEasingCurve(QEasingCurve::OutCubic);
  // The arrow angle animates over 120 ms with an ease-out curve, and each step repaints the
  // viewport.
  connect(&arrowTurn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    arrowAngle_ = value.toDouble();
    viewport()->update();
  });
  hoverFade_.setDuration(kControlTransitionMs);
  hoverFade_.setEasingCurve(easeOutCurve());
  hoverFade_.setStartValue(0.0);
  hoverFade_.setEndValue(1.0);
  // A single value t drives both plates. The hovered section rises with t while the previous one
  // falls as hoverOutFrom_ × (1 − t). Example: leaving a plate at 0.6, at t = 0.5 the new section
  // is at 0.5 and the old one at 0.3.
  connect(&hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double t = value.toDouble();
    hoverIn_ = t;
    hoverOut_ = hoverOutFrom_ * (1 - t);
    viewport()->update();
  });
}

// Gives 0 for −1 and for any section that is neither hovered nor fading out.
double ProcessTableHeader::hoverLevel(int logicalIndex) const {
  if (logicalIndex < 0) return 0;
  if (logicalIndex == hovered_) return hoverIn_;
  return logicalIndex == unhovered_ ? hoverOut_ : 0;
}

// Example: A is hovered at 0.8 and B is fading at 0.2. Moving back to B starts B's fade-in at 0.2,
// while A fades out from 0.8.
void ProcessTableHeader::setHovered(int logicalIndex) {
  if (logicalIndex == hovered_) return;
  hoverFade_.stop();
  // The plate going away fades from where it stands; one coming back starts from its fading level.
  const double back = logicalIndex == unhovered_ ? hoverOut_ : 0;
  unhovered_ = hovered_;
  hoverOutFrom_ = hoverIn_;
  hoverOut_ = hoverIn_;
  hovered_ = logicalIndex;
  hoverIn_ = back;
  hoverFade_.setStartValue(back);
  hoverFade_.start();
  viewport()->update();
}

// Out of range, including the −1 that logicalIndexAt gives off any section, yields an empty id,
// which callers treat as no column.
QString ProcessTableHeader::columnIdAt(int logicalIndex) const {
  const auto& columns = table_.tableView()->tableModel().columns();
  if (logicalIndex < 0 || logicalIndex >= static_cast<int>(columns.size())) return {};
  return QString(columns[static_cast<std::size_t>(logicalIndex)].columnId);
}

// A column counts as sorted when its sort key equals the tree's sort column. `ascending` may be
// null and is written only when the column is sorted.
bool ProcessTableHeader::isSorted(const QString& columnId, bool* ascending) const {
  const ProcessTreeViewPtr& view = table_.tableView()->tableModel().treeView();
  const ProcessColumn* column = findProcessColumn(columnId);
  if (!view || !column || view->sortColumn != column->sortColumn) return false;
  if (ascending) *ascending = view->sortDirection == ProcessSortDirection::ascending;
  return true;
}

// Runs at each paint to notice a direction change in the tree snapshot. On the first call
// lastAscending_ is empty, so the arrow jumps straight to its angle. Later flips animate from the
// current angle when motion is enabled. 0° points up (ascending) and 180° points down.
void ProcessTableHeader::followSortDirection() {
  const ProcessTreeViewPtr& view = table_.tableView()->tableModel().treeView();
  if (!view) return;
  const bool ascending = view->sortDirection == ProcessSortDirection::ascending;
  const double target = ascending ? 0.0 : 180.0;
  if (lastAscending_ == ascending) return;
  const bool animate = lastAscending_.has_value() && motionEnabledFor(this);
  lastAscending_ = ascending;
  arrowTurn_.stop();
  if (!animate) {
    arrowAngle_ = target;
    return;
  }
  arrowTurn_.setStartValue(arrowAngle_);
  arrowTurn_.setEndValue(target);
  arrowTurn_.start();
}

// The strip is the last kResizeStrip pixels inside a section's right edge, so a press just left of
// a divider resizes the section on its left. Example: a section at x 100 that is 80 wide, with a
// strip of w pixels, has its strip from 180 − w up to 179.
std::optional<int> ProcessTableHeader::resizeStripAt(const QPoint& pos) const {
  const int logical = logicalIndexAt(pos);
  if (logical < 0) return std::nullopt;
  const int right = sectionViewportPosition(logical) + sectionSize(logical);
  if (pos.x() >= right - kResizeStrip && pos.x() < right) return logical;
  return std::nullopt;
}

void ProcessTableHeader::paintButton(QPainter& painter, const QRect& rect, const QString& columnId,
                                     double plate) const {
  const KestrunePalette& palette = paletteFor(this);
  const ProcessColumn* column = findProcessColumn(columnId);
  const bool numeric = column && column->isNumeric;
  bool ascending = true;
  const bool sorted = isSorted(columnId, &ascending);
  // The wash keeps the palette's own alpha, scaled by `plate` capped at 1.
  if (plate > 0) {
    QColor wash = palette.hoverWash;
    wash.setAlphaF(static_cast<float>(wash.alphaF() * std::min(plate, 1.0)));
    painter.fillRect(rect, wash);
  }
  const QRect inner = rect.adjusted(kPlateInset, 0, -kPlateInset, 0);
  const TextStyle style =
      KestruneType::ui(sorted ? palette.textPrimary : palette.textMuted, 11, 600);
  // Only the sorted column reserves room for the arrow. The label is clipped so that the label and
  // arrow fit inside the inner width.
  const int arrowRoom = sorted ? kArrowGap + kArrowSize : 0;
  const QString label = columnLabel(this, columnId);
  const int labelWidth = std::min(static_cast<int>(std::ceil(styledTextWidth(style, label))),
                                  std::max(0, inner.width() - arrowRoom));
  const int used = labelWidth + arrowRoom;
  // Numeric columns push the label and arrow to the right edge. Example: an inner area 100 wide
  // starting at x 8, a sorted column and a 40 px label give used = 58 and left = 108 − 58 = 50.
  const int left = numeric ? inner.right() + 1 - used : inner.left();
  paintStyledText(painter, QRectF(left, inner.top(), labelWidth, inner.height()),
                  Qt::AlignLeft | Qt::AlignVCenter, label, style);
  if (!sorted) return;
  const QRectF arrow(left + labelWidth + kArrowGap, inner.center().y() - kArrowSize / 2.0 + 0.5,
                     kArrowSize, kArrowSize);
  // The rotation is about the arrow's own centre, so the upward icon points down at 180° without
  // moving.
  painter.save();
  painter.translate(arrow.center());
  painter.rotate(arrowAngle_);
  painter.translate(-arrow.center());
  paintIcon(painter, arrow, QStringLiteral("outlined/arrow_upward"), palette.accent);
  painter.restore();
}

void ProcessTableHeader::paintCell(QPainter& painter, int logicalIndex, const QRect& rect) const {
  const KestrunePalette& palette = paletteFor(this);
  const QString id = columnIdAt(logicalIndex);
  // The save and restore keep the dragged column's dimming off the hairlines drawn afterwards.
  painter.save();
  if (!dragged_.isEmpty() && id == dragged_) painter.setOpacity(0.45);
  // The button spans the whole column width (the label's room is the width less the plate's
  // insets); the divider drawn over its last pixel column never meets a label.
  paintButton(painter, rect.adjusted(0, 0, 0, -1), id, hoverLevel(logicalIndex));
  painter.restore();
  painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), palette.hairline);
  painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), palette.hairline);
  // A 2 px accent bar on the target's left edge marks where the dragged column will land, just
  // before the target.
  if (!dropTarget_.isEmpty() && id == dropTarget_) {
    painter.fillRect(QRect(rect.left(), rect.top(), 2, rect.height()), palette.accent);
  }
}

void ProcessTableHeader::paintEvent(QPaintEvent*) {
  // Runs first so the arrow angle matches the current sort before anything is drawn.
  followSortDirection();
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(viewport()->rect(), paletteFor(this).raisedSurface);
  // Walks sections in visual order, skipping hidden ones and any that lie wholly outside the
  // viewport.
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
    if (rect.right() < 0 || rect.left() > viewport()->width()) continue;
    paintCell(painter, logical, rect);
  }
}

QPixmap ProcessTableHeader::dragImage(const QString& columnId) const {
  const ProcessColumn* column = findProcessColumn(columnId);
  // The plate takes the catalogue's default width, or 180 for flexible or unknown columns.
  // Example: a width of 100 gives a pixmap (100 + 8) × 1.05 = 113.4, rounded up to 114 logical
  // pixels wide.
  const int width = column && !column->isFlexible() ? static_cast<int>(column->defaultWidth) : 180;
  constexpr double kScale = kDragScale;
  constexpr int kShadow = kDragShadow;
  const QSize size(static_cast<int>(std::ceil((width + 2 * kShadow) * kScale)),
                   static_cast<int>(std::ceil((kDragHeight + 2 * kShadow) * kScale)));
  const qreal ratio = devicePixelRatioF();
  // The pixmap is allocated at the device pixel ratio so the image stays sharp on high-density
  // screens.
  QPixmap image(size * ratio);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(kScale, kScale);
  // The painter is scaled first and then shifted by the shadow, so the plate starts at (4, 4) in
  // unscaled units and the whole image, shadow included, grows by the scale.
  painter.translate(kShadow, kShadow);
  const QRect plate(0, 0, width, kDragHeight);
  // A soft shadow: black at 0.18 spread over the blur radius in fading rings.
  for (int ring = kShadow; ring >= 1; --ring) {
    QColor shade(0, 0, 0, static_cast<int>(255 * 0.18 / kShadow));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    // Each ring reaches one pixel further on every side and is shifted one pixel down. Layering
    // the translucent rings darkens the area nearest the plate most.
    painter.drawRoundedRect(QRectF(plate).adjusted(-ring, -ring + 1, ring, ring + 1), 6 + ring,
                            6 + ring);
  }
  painter.setBrush(paletteFor(this).raisedSurface);
  painter.drawRoundedRect(QRectF(plate), 6, 6);
  paintButton(painter, plate, columnId, 0);
  return image;
}

void ProcessTableHeader::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Clears any press or resize left over, so a right-click or another button never resumes them.
  pressed_ = -1;
  resizing_ = -1;
  if (event->button() == Qt::RightButton) {
    const AppSettingsPtr& settings = table_.tableView()->tableModel().settings();
    // Without settings there is no visible list to build the menu from, so a right-click does
    // nothing.
    if (!settings) return;
    QMenu* menu = buildColumnContextMenu(this, *settings, table_.actions());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu holds the pointer while it is open, so the header sees no leave: light the cell
    // under the pointer again once it closes.
    connect(
        menu, &QMenu::aboutToHide, this, [this] { followPointer(); }, Qt::QueuedConnection);
    menu->popup(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // The resize strip takes priority over a sort or drag press on the same section.
  if (const std::optional<int> strip = resizeStripAt(pos)) {
    resizing_ = *strip;
    resizeStartX_ = pos.x();
    resizeStartWidth_ = sectionSize(*strip);
    return;
  }
  pressed_ = logicalIndexAt(pos);
  pressPos_ = pos;
}

void ProcessTableHeader::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // The order matters: an active drag, then a resize, then a pending press, and only with none of
  // these the hover and cursor update.
  if (!dragged_.isEmpty()) {
    moveDrag(pos.x());
    return;
  }
  if (resizing_ >= 0) {
    // The width at the press plus the whole movement, so a drag outrunning the redraws loses
    // nothing.
    table_.tableView()->resizeColumn(columnIdAt(resizing_),
                                     resizeStartWidth_ + pos.x() - resizeStartX_);
    return;
  }
  if (pressed_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    // Only horizontal travel counts. Past the start distance the press becomes a drag, and
    // pressed_ is cleared so the release does not also sort.
    if (std::abs(pos.x() - pressPos_.x()) >= QApplication::startDragDistance()) {
      const QString id = columnIdAt(pressed_);
      pressed_ = -1;
      startDrag(id);
      moveDrag(pos.x());
    }
    return;
  }
  const bool onStrip = resizeStripAt(pos).has_value();
  const int hovered = onStrip ? -1 : logicalIndexAt(pos);
  viewport()->setCursor(onStrip ? Qt::SplitHCursor
                                : (hovered >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor));
  setHovered(hovered);
}

void ProcessTableHeader::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (!dragged_.isEmpty()) {
    // Only the left button ends a drag with a drop; other buttons leave it running.
    if (event->button() == Qt::LeftButton) endDrag(true, pos.x());
    return;
  }
  // A sort needs the release over the same section as the press and outside its resize strip, so a
  // press that wanders off cancels the sort.
  if (event->button() == Qt::LeftButton && pressed_ >= 0 && logicalIndexAt(pos) == pressed_ &&
      !resizeStripAt(pos)) {
    if (const ProcessColumn* column = findProcessColumn(columnIdAt(pressed_))) {
      table_.actions().process().sortBy(column->sortColumn);
    }
  }
  pressed_ = -1;
  resizing_ = -1;
}

ProcessTableHeader::~ProcessTableHeader() {
  // The drag image is a child of the window, not of the header, so deleting the header alone would
  // leave it on screen.
  delete feedback_.data();
}

void ProcessTableHeader::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A double-click on the strip resets the column to its default width. It also clears the resize
  // that the first click's press began.
  if (const std::optional<int> strip = resizeStripAt(event->position().toPoint())) {
    resizing_ = -1;
    table_.tableView()->resetColumnWidth(columnIdAt(*strip));
    return;
  }
  // A quick second click on a label sorts again, as two clicks would.
  mousePressEvent(event);
}

void ProcessTableHeader::leaveEvent(QEvent* event) {
  setHovered(-1);
  QHeaderView::leaveEvent(event);
}

void ProcessTableHeader::followPointer() {
  // Works from the global cursor position rather than an event, so it also serves after a menu or
  // a drag ends. The pointer counts only when the widget under it is the header or its viewport,
  // so a window above the header lights no cell.
  const QPoint global = QCursor::pos();
  const QPoint pos = viewport()->mapFromGlobal(global);
  const QWidget* under = QApplication::widgetAt(global);
  const bool inside = under == viewport() || under == this;
  setHovered(inside && !resizeStripAt(pos) ? logicalIndexAt(pos) : -1);
}

void ProcessTableHeader::startDrag(const QString& columnId) {
  // No drag starts for an empty id, or when the header is its own window with no window to carry
  // the image.
  if (columnId.isEmpty() || window() == this) return;
  // The image is a widget of the window, above everything, so it may reach past the header's
  // edges with its shadow; only its x follows the pointer.
  auto* image = new QLabel(window());
  image->setObjectName(QStringLiteral("columnDragImage"));
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
  image->setAttribute(Qt::WA_TranslucentBackground);
  image->setPixmap(dragImage(columnId));
  image->resize(image->sizeHint());
  feedback_ = image;
  // The press's distance from its section's left edge, so the image keeps the grabbed point under
  // the pointer.
  grabOffset_ = std::max(0, pressPos_.x() - sectionViewportPosition(logicalIndexAt(pressPos_)));
  setDragState(columnId, QString());
  setHovered(-1);
  image->show();
  image->raise();
  moveDrag(pressPos_.x());
}

void ProcessTableHeader::moveDrag(int x) {
  if (feedback_) {
    // The plate's top on the header's top: the shadow and the scale reach a little past it.
    const int reach = static_cast<int>(std::lround(kDragShadow * kDragScale));
    const QPoint origin = viewport()->mapTo(window(), QPoint(0, 0));
    feedback_->move(origin.x() + x - grabOffset_ - reach, origin.y() - reach);
  }
  // x is clamped into the viewport, so dragging past either end still targets the outermost
  // visible section there. Hovering over the dragged column itself marks no target.
  const QString target = targetAt(QPoint(std::clamp(x, 0, viewport()->width() - 1), height() / 2));
  setDragState(dragged_, target == dragged_ ? QString() : target);
}

void ProcessTableHeader::endDrag(bool drop, int x) {
  const QString dragged = dragged_;
  // The target is read before the image is deleted and the state cleared; a cancelled drag has no
  // target.
  const QString target =
      drop ? targetAt(QPoint(std::clamp(x, 0, viewport()->width() - 1), height() / 2)) : QString();
  delete feedback_.data();
  setDragState(QString(), QString());
  if (!target.isEmpty()) dropColumn(dragged, target);
  // Restores the hover that was cleared when the drag started.
  followPointer();
}

void ProcessTableHeader::setDragState(const QString& draggedId, const QString& targetId) {
  dragged_ = draggedId;
  dropTarget_ = targetId;
  viewport()->update();
}

QString ProcessTableHeader::targetAt(const QPoint& pos) const {
  return columnIdAt(logicalIndexAt(pos));
}

void ProcessTableHeader::dropColumn(const QString& draggedId, const QString& targetId) {
  // An empty id or a drop onto itself writes nothing. Otherwise the dragged column is placed just
  // before the target in the normalized visible list.
  if (draggedId.isEmpty() || targetId.isEmpty() || draggedId == targetId) return;
  const AppSettingsPtr& settings = table_.tableView()->tableModel().settings();
  if (!settings) return;
  table_.actions().updateVisibleColumns(
      moveColumnBefore(normalizedVisibleColumnIds(settings->visibleColumns), draggedId, targetId));
}

}  // namespace kestrune::app
