/*
 * Shows one value, or a placeholder when it is empty, cut to a bounded prefix, and lets the user
 * select and copy it. setValue stores the full value, the shown text and how much of the value
 * that text covers. Painting, hit testing and height queries share one layOut routine, so the
 * height a layout asks for matches what is drawn. The layout is cached and rebuilt when it has
 * been dropped or the width changes. Selection is a pair of indices into the shown text, mapped
 * back onto the full value when copied.
 */
#include "app/screens/process_explorer_screen/inspector/detail_value_text.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

// Line feeds end lines as they do in a text label.
QString layoutTextOf(const QString& shown) {
  QString text = shown;
  // The replacement is one character for one, so indices into the laid-out text stay equal to
  // indices into shown_, which selection and hit testing rely on.
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}

// Lays `layout` out at `width` and returns its height.
double layOut(QTextLayout& layout, double width) {
  QTextOption option;
  // Breaks at word boundaries first and inside a word only when that word alone is wider than the
  // line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A width of zero or less is raised to 1 so a widget not yet sized still gets lines and a
    // usable height; each line is stacked directly under the previous one.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

DetailValueText::DetailValueText(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

DetailValueText::~DetailValueText() = default;

void DetailValueText::setValue(const QString& value, const QString& emptyText) {
  // With an empty value the placeholder becomes shown_, and selection and copy then work on that
  // placeholder.
  const QString shown = value.isEmpty() ? emptyText : boundedText(value, kShownValueClusters);
  // Setting the same value again on each refresh returns here, so an existing selection survives.
  if (value == value_ && shown == shown_) return;
  value_ = value;
  shown_ = shown;
  // shownPrefix_ counts UTF-16 units of value_, not clusters; for example, a 300-unit value whose
  // bounded prefix is 200 units gives shownPrefix_ 200 and cut_ true.
  shownPrefix_ = value.isEmpty() ? 0 : shownTextLength(value, kShownValueClusters);
  cut_ = !value.isEmpty() && shownPrefix_ < value.size();
  anchor_ = cursor_ = 0;
  layout_.reset();
  updateGeometry();
  update();
}

void DetailValueText::setSelection(qsizetype start, qsizetype length) {
  // Both ends are clamped into shown_, so a negative start or an overlong length cannot point
  // outside the shown text.
  anchor_ = std::clamp<qsizetype>(start, 0, shown_.size());
  cursor_ = std::clamp<qsizetype>(start + length, 0, shown_.size());
  update();
}

void DetailValueText::selectAll() {
  setSelection(0, shown_.size());
}

QString DetailValueText::selectedText() const {
  const qsizetype start = std::min(anchor_, cursor_);
  const qsizetype end = std::max(anchor_, cursor_);
  if (start == end) return {};
  if (value_.isEmpty()) return shown_.mid(start, end - start);
  // A selection reaching the "…" stands for everything that was not shown.
  if (cut_ && end > shownPrefix_) return value_.mid(start);
  // Below the prefix, a shown index is used directly as an index into value_.
  return value_.mid(start, end - start);
}

void DetailValueText::copy() const {
  if (!hasSelectedText()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(selectedText(), QClipboard::Clipboard);
}

void DetailValueText::offerSelection() const {
  // Only platforms with a selection clipboard, such as X11, get the text here; elsewhere this does
  // nothing.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard && clipboard->supportsSelection() && hasSelectedText())
    clipboard->setText(selectedText(), QClipboard::Selection);
}

// Static so that a list can measure a row's height before any widget exists, using the same
// wrapping as painting.
int DetailValueText::textHeight(const QString& shown, const QFont& font, double width) {
  QTextLayout layout(layoutTextOf(shown), font);
  return static_cast<int>(std::ceil(layOut(layout, width)));
}

const QTextLayout& DetailValueText::layout() const {
  // layout_ and layoutWidth_ are mutable so that const callers such as positionAt and
  // heightForWidth-driven painting can rebuild the cache.
  if (!layout_ || layoutWidth_ != width()) {
    layout_ = std::make_unique<QTextLayout>(layoutTextOf(shown_), font());
    layOut(*layout_, width());
    layoutWidth_ = width();
  }
  return *layout_;
}

int DetailValueText::heightForWidth(int width) const {
  return textHeight(shown_, font(), width);
}

QSize DetailValueText::sizeHint() const {
  // Before the widget has been given a width, 200 pixels is used to estimate the height.
  const int w = width() > 0 ? width() : 200;
  return {w, heightForWidth(w)};
}

QSize DetailValueText::minimumSizeHint() const {
  // Zero width is allowed because the horizontal size policy is Ignored; the height never drops
  // below one line.
  return {0, static_cast<int>(std::ceil(QFontMetricsF(font()).height()))};
}

qsizetype DetailValueText::positionAt(const QPointF& point) const {
  const QTextLayout& text = layout();
  if (text.lineCount() == 0) return 0;
  // A point above the text maps to the start, a point below the last line to the end of shown_.
  if (point.y() < 0) return 0;
  for (int i = 0; i < text.lineCount(); ++i) {
    const QTextLine line = text.lineAt(i);
    if (point.y() < line.y() + line.height())
      return line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
  }
  return shown_.size();
}

void DetailValueText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QList<QTextLayout::FormatRange> selections;
  if (hasSelectedText()) {
    QTextLayout::FormatRange range;
    // QTextLayout takes int ranges, so the qsizetype indices are narrowed here.
    range.start = static_cast<int>(std::min(anchor_, cursor_));
    range.length = static_cast<int>(std::abs(cursor_ - anchor_));
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    selections.append(range);
  }
  layout().draw(&painter, QPointF(0, 0), selections);
}

void DetailValueText::resizeEvent(QResizeEvent* event) {
  // Drops the cached layout at once rather than waiting for layout() to notice the width change.
  layout_.reset();
  QWidget::resizeEvent(event);
}

void DetailValueText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    layout_.reset();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

void DetailValueText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const qsizetype at = positionAt(event->position());
  // Shift keeps the old anchor, so shift-click extends the existing selection to the clicked
  // point.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  cursor_ = at;
  selecting_ = true;
  update();
}

void DetailValueText::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return QWidget::mouseMoveEvent(event);
  const qsizetype at = positionAt(event->position());
  if (at != cursor_) {
    cursor_ = at;
    update();
  }
}

void DetailValueText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && selecting_) {
    selecting_ = false;
    // Releasing ends the drag and hands the finished selection to the selection clipboard.
    offerSelection();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void DetailValueText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Selects the word under the pointer.
  const qsizetype at = positionAt(event->position());
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, shown_);
  words.setPosition(at);
  // Example: in "abc def" with the pointer at 5, the previous boundary is 4 and the next is 7, so
  // "def" is selected; a click at index 4 itself starts there.
  qsizetype start = words.isAtBoundary() ? at : words.toPreviousBoundary();
  words.setPosition(at);
  qsizetype end = words.toNextBoundary();
  if (start < 0) start = 0;
  // toPreviousBoundary and toNextBoundary return -1 when no boundary is left, so these fall back
  // to the text's ends.
  if (end < 0) end = shown_.size();
  setSelection(start, end - start);
  offerSelection();
}

void DetailValueText::keyPressEvent(QKeyEvent* event) {
  // Keys reach this widget only once it has focus, which the ClickFocus policy gives on a click.
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    offerSelection();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DetailValueText::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  // The menu deletes itself when closed, since popup returns without waiting for it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // With nothing selected the menu's Copy takes the whole value, as a label's menu would.
  QAction* copyAction = menu->addAction(tx(this, "Copy", "Kopieren"), this, [this] {
    if (hasSelectedText()) {
      copy();
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      // Copies the full value, not the bounded shown text; with an empty value, the placeholder.
      clipboard->setText(value_.isEmpty() ? shown_ : value_, QClipboard::Clipboard);
    }
  });
  // The shortcut labels the menu item; outside the menu the same keys are handled in
  // keyPressEvent.
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(!shown_.isEmpty());
  QAction* all =
      menu->addAction(tx(this, "Select All", "Alles auswählen"), this, [this] { selectAll(); });
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(!shown_.isEmpty());
  menu->popup(event->globalPos());
}

}  // namespace kestrune::app
