/*
 * Turns pointer, wheel and key input on the process grid into table actions, and keeps the hover,
 * held-button and column-width state that the row delegate paints from. A press goes through
 * hitAt, which maps a viewport point to a row and a name-cell part. The press selects the row at
 * once, and a release on the same row and part toggles expansion or the pin. setState swaps in a
 * published tree view, lays out the columns again only when the column count or the settings
 * handle changed, and moves the hover to the row now under the still pointer. Scroll-bar actions,
 * wheel turns, column drags and reveals each mark an interaction. Widths that applyColumnWidths
 * sets itself are kept out of the settings by applyingWidths_.
 */
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/app/startup_marks.h"
#include "app/screens/process_explorer_screen/table/plain_column_header.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/services/process_service.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

// Reveals wait at most this many turns of the event loop for the view to get a size.
constexpr int kRevealRetries = 4;
// Frame interval of the spawned rows' entry slide.
constexpr int kSlideFrameMs = 16;
// How far into the name cell a menu opened from the keyboard starts.
constexpr int kMenuInset = 24;

}  // namespace

// delegate_ is built from visual_, which the header declares before it, so visual_ already exists
// when the delegate is constructed; reordering those members would break that.
ProcessTreeTableView::ProcessTreeTableView(ProcessTableActions& actions, QWidget* parent)
    : QTableView(parent), actions_(actions), model_(this), delegate_(visual_, this) {
  setModel(&model_);
  setItemDelegate(&delegate_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAutoScroll(false);
  verticalHeader()->hide();
  // Every row is exactly kRowHeight tall, and isRowInView and revealSelectedRow rely on this when
  // they compute a row's top as index * kRowHeight.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  installHeader(new PlainColumnHeader(this));
  visual_.clock.start();

  // User scrolling from either bar holds the live order; a clamp after rows vanish does not.
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
    // Wheel scrolling also triggers slider actions, and inWheel_ keeps them from counting twice
    // because wheelEvent has already marked the turn. Page Up, Page Down, Home and End from
    // keyPressEvent go through triggerAction, so they are marked here.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) {
      if (action != QAbstractSlider::SliderNoAction && !inWheel_) markInteraction();
    });
  }
}

void ProcessTreeTableView::installHeader(QHeaderView* header) {
  if (header == nullptr) return;
  header->setParent(this);
  setHorizontalHeader(header);
  header->setFixedHeight(kHeaderHeight);
  // A one-pixel minimum lets applyColumnWidths set any computed width without the header raising
  // it to its default minimum.
  header->setMinimumSectionSize(1);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // While applyColumnWidths is resizing sections, this handler must stay quiet; otherwise every
  // layout would be written back into the settings as a user drag and marked as an interaction.
  connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (applyingWidths_) return;
    const auto& columns = model_.columns();
    if (logical < 0 || logical >= static_cast<int>(columns.size())) return;
    resizeColumn(QString(columns[static_cast<std::size_t>(logical)].columnId), size);
  });
  // Double-clicking a section handle drops the stored width, so the column falls back to the width
  // the settings give it without an entry.
  connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this](int logical) {
    const auto& columns = model_.columns();
    if (logical < 0 || logical >= static_cast<int>(columns.size())) return;
    resetColumnWidth(QString(columns[static_cast<std::size_t>(logical)].columnId));
  });
  // Run right away so a newly installed header matches the model's current columns.
  applyColumnWidths();
}

void ProcessTreeTableView::setState(ProcessTreeViewPtr view, AppSettingsPtr settings,
                                    AppLocalization language) {
  // Both values are read before the model changes so they can be compared with the new state
  // below.
  const int columnsBefore = model_.columnCount();
  const auto oldSettings = model_.settings();
  model_.setState(std::move(view), std::move(settings), language);
  visual_.motionEnabled = motionEnabledFor(this) && !model_.settings()->reduceMotion;
  visual_.pruneSlides(*model_.treeView());
  // The settings are compared by handle, so any new settings object triggers a layout even when
  // its widths are equal.
  if (columnsBefore != model_.columnCount() || oldSettings != model_.settings())
    applyColumnWidths();
  // Rows may have moved under a pointer that did not move.
  followPointer();
}

// left adds up the rounded pixel widths of the columns before the current one, and the flexible
// column gets what the viewport has beyond them. With a 1000 px viewport and fixed columns of
// 120.4 and 99.6, these round to 120 and 100, so left = 220 and the flexible column gets
// flexibleNameColumnWidth(780). Columns after the flexible one are not subtracted.
void ProcessTreeTableView::applyColumnWidths() {
  const auto& columns = model_.columns();
  const AppSettings& settings = *model_.settings();
  applyingWidths_ = true;
  double left = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    double width = 0;
    if (usesFlexibleWidth(columns[i], settings)) {
      width = flexibleNameColumnWidth(viewport()->width() - left);
    } else {
      width = app::columnWidth(columns[i], settings);
    }
    const int pixels = static_cast<int>(std::lround(width));
    // Unchanged sections are not resized, so they emit no sectionResized.
    if (horizontalHeader()->sectionSize(static_cast<int>(i)) != pixels) {
      horizontalHeader()->resizeSection(static_cast<int>(i), pixels);
    }
    left += pixels;
  }
  applyingWidths_ = false;
}

// widths is a copy of the stored list. The entry for columnId is updated with the clamped value,
// or appended if it is missing, and the whole list goes to the actions.
void ProcessTreeTableView::resizeColumn(const QString& columnId, double width) {
  markInteraction();
  ColumnWidths widths = model_.settings()->columnWidths;
  const double clamped = clampColumnWidth(columnId, width);
  auto it = std::find_if(widths.begin(), widths.end(),
                         [&](const ColumnWidth& w) { return w.columnId == columnId; });
  if (it != widths.end()) {
    it->width = clamped;
  } else {
    widths.push_back({columnId, clamped});
  }
  actions_.updateColumnWidths(std::move(widths));
}

void ProcessTreeTableView::resetColumnWidth(const QString& columnId) {
  markInteraction();
  ColumnWidths widths = model_.settings()->columnWidths;
  // Removes every entry with this id, including duplicates.
  std::erase_if(widths, [&](const ColumnWidth& w) { return w.columnId == columnId; });
  actions_.updateColumnWidths(std::move(widths));
}

// A linear scan that returns the first row with this identity, or nothing when the process is no
// longer listed.
std::optional<int> ProcessTreeTableView::rowOf(const ProcessIdentity& identity) const {
  const auto& rows = model_.treeView()->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].identity == identity) return static_cast<int>(i);
  }
  return std::nullopt;
}

// With no row, part stays none; any row hit is at least other. Only the name column is split
// further. The pin is tested first, the expander only for rows with children, then the name area,
// and the rest of the name cell stays other. The layout is built from visualRect, so it is in the
// same viewport coordinates as pos.
ProcessTreeTableView::Hit ProcessTreeTableView::hitAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  Hit hit;
  hit.row = model_.rowAt(index.row());
  if (hit.row == nullptr) return hit;
  hit.part = Part::other;
  const auto& columns = model_.columns();
  if (index.column() < 0 || index.column() >= static_cast<int>(columns.size()) ||
      columns[static_cast<std::size_t>(index.column())].columnId != QLatin1String("name")) {
    return hit;
  }
  const NameCellLayout layout =
      ProcessRowDelegate::nameCellLayoutFor(QRectF(visualRect(index)), *hit.row);
  const QPointF p(pos);
  if (layout.pin.contains(p)) {
    hit.part = Part::pin;
  } else if (hit.row->hasChildren && layout.expander.contains(p)) {
    hit.part = Part::expander;
  } else if (layout.nameArea.contains(p)) {
    hit.part = Part::nameArea;
  }
  return hit;
}

void ProcessTreeTableView::selectRow(const ProcessIdentity& identity) {
  emit pointerSelection();
  setFocus(Qt::OtherFocusReason);
  actions_.process().selectProcess(identity);
}

void ProcessTreeTableView::mousePressEvent(QMouseEvent* event) {
  const Hit hit = hitAt(event->position().toPoint());
  // A new press always clears the previous one, so a release can only act on the press that came
  // just before it.
  pressedIdentity_.reset();
  pressedPart_ = Part::none;
  if (hit.row == nullptr) {
    // A press on empty space still takes the focus but changes nothing else.
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  const ProcessIdentity identity = hit.row->identity;
  if (event->button() == Qt::LeftButton) {
    // The left press selects immediately whatever part it hits. Toggling waits for a release on
    // the same row and part.
    pressedIdentity_ = identity;
    pressedPart_ = hit.part;
    setHoveredButton(hit.row, hit.part, true);
    selectRow(identity);
  }
  // A secondary press opens the row menu through the context-menu event that follows it.
  event->accept();
}

void ProcessTreeTableView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
    const Hit hit = hitAt(event->pos());
    if (hit.row == nullptr) {
      // Ignored over empty space, so no menu opens there.
      event->ignore();
      return;
    }
    const ProcessIdentity identity = hit.row->identity;
    selectRow(identity);
    emit rowMenuRequested(identity, event->globalPos(), QRect());
    event->accept();
    return;
  }
  // The Menu key or Shift+F10: the selected row's menu, below its name (the pointer may be
  // anywhere). The row is first brought into view.
  const auto& selected = model_.treeView()->selectedIdentity;
  const std::optional<int> row = selected ? rowOf(*selected) : std::nullopt;
  if (!row) {
    event->ignore();
    return;
  }
  // The reveal runs synchronously, so visualRect below sees the scrolled position.
  revealSelectedRow();
  const QRect cell = visualRect(model_.index(*row, 0));
  // The anchor is clamped into the viewport so the menu opens at the table even if the row is
  // still partly out of view; it sits kMenuInset (24 px) right of the cell's left edge, on its
  // bottom line.
  const QPoint anchor(std::clamp(cell.left() + kMenuInset, 0, viewport()->width() - 1),
                      std::clamp(cell.bottom(), 0, viewport()->height() - 1));
  const QRect globalRow(viewport()->mapToGlobal(QPoint(0, cell.top())),
                        QSize(viewport()->width(), cell.height()));
  emit rowMenuRequested(*selected, viewport()->mapToGlobal(anchor), globalRow);
  event->accept();
}

void ProcessTreeTableView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressedIdentity_) {
    const Hit hit = hitAt(event->position().toPoint());
    // Acts only when the release lands on the same row and the same part as the press; dragging
    // off the button cancels it.
    if (hit.row != nullptr && hit.row->identity == *pressedIdentity_ && hit.part == pressedPart_) {
      if (hit.part == Part::expander) actions_.process().toggleExpansion(*pressedIdentity_);
      if (hit.part == Part::pin) actions_.process().togglePin(*pressedIdentity_);
    }
  }
  pressedIdentity_.reset();
  pressedPart_ = Part::none;
  // The hit is resolved again after the actions ran, and the held look is dropped.
  const Hit hit = hitAt(event->position().toPoint());
  setHoveredButton(hit.row, hit.part, false);
  event->accept();
}

void ProcessTreeTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Hit hit = hitAt(event->position().toPoint());
  // Only the name area of a row that has not terminated focuses its subtree. The press before the
  // double click has already selected the row.
  if (event->button() == Qt::LeftButton && hit.row != nullptr && hit.part == Part::nameArea &&
      hit.row->changeMarker != ProcessChangeMarker::terminated) {
    actions_.process().focusSubtree(hit.row->identity);
  }
  event->accept();
}

void ProcessTreeTableView::mouseMoveEvent(QMouseEvent* event) {
  hoverAt(event->position().toPoint());
  event->accept();
}

void ProcessTreeTableView::hoverAt(const QPoint& pos) {
  const Hit hit = hitAt(pos);
  // setHoveredRow runs before setHoveredButton, because the latter repaints whichever row is
  // hovered.
  setHoveredRow(hit.row != nullptr ? std::optional(hit.row->identity) : std::nullopt);
  // A button stays held only while the pointer stays on the button it pressed.
  const bool held = pressedIdentity_ && hit.row != nullptr &&
                    hit.row->identity == *pressedIdentity_ && hit.part == pressedPart_;
  setHoveredButton(hit.row, hit.part, held);
}

void ProcessTreeTableView::followPointer() {
  if (viewport()->underMouse()) {
    hoverAt(viewport()->mapFromGlobal(QCursor::pos()));
  } else if (visual_.hovered && !rowOf(*visual_.hovered)) {
    visual_.hovered.reset();
  }
}

void ProcessTreeTableView::leaveEvent(QEvent* event) {
  // The row is unhovered first, so setHoveredButton has no hovered row left to repaint;
  // setHoveredRow has already repainted it.
  setHoveredRow(std::nullopt);
  setHoveredButton(nullptr, Part::none, false);
  QTableView::leaveEvent(event);
}

void ProcessTreeTableView::setHoveredButton(const ProcessTreeRow* row, Part part, bool pressed) {
  using Button = RowVisualState::Button;
  const Button button = row == nullptr           ? Button::none
                        : part == Part::pin      ? Button::pin
                        : part == Part::expander ? Button::expander
                                                 : Button::none;
  const bool held = pressed && button != Button::none;
  // Returns early when nothing changed, which avoids a repaint and a cursor change on every mouse
  // move.
  if (button == visual_.hoveredButton && held == visual_.buttonPressed) return;
  if (button != visual_.hoveredButton)
    viewport()->setCursor(button == Button::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
  visual_.hoveredButton = button;
  visual_.buttonPressed = held;
  if (visual_.hovered) updateRowOf(*visual_.hovered);
}

void ProcessTreeTableView::setHoveredRow(const std::optional<ProcessIdentity>& identity) {
  if (identity == visual_.hovered) return;
  const std::optional<ProcessIdentity> previous = visual_.hovered;
  visual_.hovered = identity;
  // Both the old row and the new row are repainted, so the old highlight goes away.
  if (previous) updateRowOf(*previous);
  if (identity) updateRowOf(*identity);
}

void ProcessTreeTableView::updateRowOf(const ProcessIdentity& identity) {
  const std::optional<int> row = rowOf(identity);
  if (!row) return;
  const int y = rowViewportPosition(*row);
  // Only this row's strip is repainted, across the full viewport width. Rows that are no longer
  // listed are skipped.
  viewport()->update(QRect(0, y, viewport()->width(), rowHeight(*row)));
}

void ProcessTreeTableView::wheelEvent(QWheelEvent* event) {
  // One wheel turn is one interaction, also at the end of the range where nothing scrolls.
  markInteraction();
  inWheel_ = true;
  QTableView::wheelEvent(event);
  inWheel_ = false;
}

void ProcessTreeTableView::scrollContentsBy(int dx, int dy) {
  // The content moved under a pointer that stayed still.
  QTableView::scrollContentsBy(dx, dy);
  followPointer();
}

void ProcessTreeTableView::keyPressEvent(QKeyEvent* event) {
  // The handler gets each key first and can take any key, including the ones handled below.
  if (keyHandler_ && keyHandler_(event)) {
    event->accept();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_PageDown:
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      break;
    case Qt::Key_PageUp:
      bar->triggerAction(QAbstractSlider::SliderPageStepSub);
      break;
    case Qt::Key_Home:
      bar->triggerAction(QAbstractSlider::SliderToMinimum);
      break;
    case Qt::Key_End:
      bar->triggerAction(QAbstractSlider::SliderToMaximum);
      break;
    case Qt::Key_F10: {
      // KeypadModifier is masked out, so only Shift+F10 with no other modifier opens the menu; a
      // plain F10 goes on to the parent.
      if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) {
        event->ignore();
        return;
      }
      // The platform sends the Menu key as a context-menu event; Shift+F10 arrives as a key.
      QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
      // The synthesized event is handled directly and is not posted.
      contextMenuEvent(&menu);
      break;
    }
    default:
      // Arrows and typing belong to the keyboard handler; the item view's own moves stay off.
      event->ignore();
      return;
  }
  event->accept();
}

void ProcessTreeTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The flexible name column depends on the viewport width.
  applyColumnWidths();
}

void ProcessTreeTableView::paintEvent(QPaintEvent* event) {
  // The palette is read on every paint, so theme changes appear on the next frame.
  visual_.palette = paletteFor(this);
  QTableView::paintEvent(event);
  // The start-up benchmark counts the first frame that shows process rows.
  if (model_.rowCount() > 0) markStartup("first_paint");
  if (visual_.hasRunningSlides()) {
    // Each frame with a running slide schedules the next one about 16 ms later. The chain ends on
    // the first paint with no running slide.
    QTimer::singleShot(kSlideFrameMs, this, [this] { viewport()->update(); });
  }
}

void ProcessTreeTableView::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  // Runs on the first show only; later shows leave the focus alone.
  if (takenFirstFocus_) return;
  takenFirstFocus_ = true;
  // Arrows and typing work at start unless something else on the screen already has the focus.
  // A container that holds the focus only because it was given it at start (the window's root) is
  // nobody: the table takes it from there too.
  QTimer::singleShot(0, this, [this] {
    QWidget* focused = window()->focusWidget();
    if (focused == nullptr || focused == window() || focused->isAncestorOf(this) ||
        focused->focusPolicy() == Qt::NoFocus) {
      setFocus(Qt::OtherFocusReason);
    }
  });
}

void ProcessTreeTableView::markInteraction() {
  actions_.process().markTreeInteraction();
}

void ProcessTreeTableView::scheduleRevealSelectedRow(bool resetRetryCount) {
  // Retries from revealSelectedRow pass false, so they use up the same count of kRevealRetries
  // (4).
  if (resetRetryCount) revealRetryCount_ = 0;
  revealLater_.request();
}

bool ProcessTreeTableView::isRowInView(const ProcessIdentity& identity) const {
  const int viewportHeight = viewport()->height();
  if (!isVisible() || viewportHeight <= 0) return true;
  // Only the rows wholly inside the viewport are looked at, not the whole list.
  const auto& rows = model_.treeView()->rows;
  const int position = verticalScrollBar()->value();
  // first rounds up, so a row cut off at the top is left out. With a scroll position of 50 and a
  // 200 px viewport, first = (50+36)/37 = 2 and end = 250/37 = 6. That covers rows 2 to 5: row 5
  // spans 185 to 222 and fits, while row 6 would end at 259.
  const int first = (position + kRowHeight - 1) / kRowHeight;
  const int end = std::min(static_cast<int>(rows.size()), (position + viewportHeight) / kRowHeight);
  for (int i = std::max(0, first); i < end; ++i) {
    if (rows[static_cast<std::size_t>(i)].identity == identity) return true;
  }
  return false;
}

void ProcessTreeTableView::revealSelectedRow() {
  const auto& selected = model_.treeView()->selectedIdentity;
  if (!selected) return;
  const int viewportHeight = viewport()->height();
  // Without a size there is no row geometry. The reveal tries again after the current event, up to
  // four times, then gives up silently.
  if (!isVisible() || viewportHeight <= 0) {
    if (revealRetryCount_ < kRevealRetries) {
      ++revealRetryCount_;
      scheduleRevealSelectedRow();
    }
    return;
  }
  const std::optional<int> index = rowOf(*selected);
  if (!index) return;
  // The scroll bar's range is refreshed first, so a row count that just grew is included in it.
  updateGeometries();
  QScrollBar* bar = verticalScrollBar();
  const double position = bar->value();
  const double top = static_cast<double>(*index) * kRowHeight;
  double target = position;
  // A row above the view is aligned to the top, and one below it is aligned to the bottom. For row
  // 10 (top 370) at scroll 100 in a 200 px viewport, 370+37 = 407 > 300, so the target is 407−200
  // = 207.
  if (top < position) {
    target = top;
  } else if (top + kRowHeight > position + viewportHeight) {
    target = top + kRowHeight - viewportHeight;
  } else {
    return;
  }
  const double maximum =
      std::max(0.0, static_cast<double>(model_.rowCount()) * kRowHeight - viewportHeight);
  target = std::clamp(target, 0.0, maximum);
  // Moves of less than half a pixel would round to the same value, so they are skipped.
  if (std::abs(target - position) < 0.5) return;
  // If the bar's maximum still lags behind the row count, it is raised so setValue is not cut
  // short.
  if (bar->maximum() < target) bar->setMaximum(static_cast<int>(std::ceil(maximum)));
  markInteraction();
  bar->setValue(static_cast<int>(std::lround(target)));
  // Reports the bar's value as it stands after the bar has clamped it.
  emit revealed(bar->value());
}

}  // namespace kestrune::app
