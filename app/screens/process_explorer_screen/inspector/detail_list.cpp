/*
 * Shows the inspector's detail items as a scrolling column in which only rows near the viewport
 * have widgets. setItems compares the new items with the old ones, keeps the widgets of unchanged
 * items, and gives each banner or divider its own widget. It measures changed rows without a
 * widget, using a hidden probe row and cached font metrics. relayout stacks the heights into
 * tops_, sizes the canvas and places the fixed widgets. placeWidgets then lends pooled DetailRow
 * widgets to the rows within the viewport plus overscan, taking back those that left it; a watched
 * trailing widget may follow the items.
 */
#include "app/screens/process_explorer_screen/inspector/detail_list.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

constexpr int kMargin = 18;
constexpr int kSpacing = 12;
constexpr int kRowGap = 3;
// Rows this far above and below the viewport have widgets too, so scrolling a little builds
// nothing.
constexpr int kOverscan = 400;

}  // namespace

DetailRow::DetailRow(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), value_(new DetailValueText(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowGap);
  // Labels and values may carry process names, paths and command lines: plain text only.
  label_->setTextFormat(Qt::PlainText);
  // The pane has a fixed width: long values wrap and long labels are cut instead of widening it.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  layout->addWidget(label_);
  // The value takes any extra height and stays at the top of it.
  layout->addWidget(value_, 1, Qt::AlignTop);
  applyStyles();
}

QFont DetailRow::labelFont() {
  return KestruneType::ui(QColor(), 11.5, 600).font;
}

QFont DetailRow::valueFont() {
  return KestruneType::mono(QColor(), 12, 500).font;
}

void DetailRow::setContent(const QString& label, const QString& value) {
  if (label_->text() != label) label_->setText(label);
  // The empty-text check makes the first call apply even when the value equals the initially empty
  // rawValue_.
  if (rawValue_ != value || value_->text().isEmpty()) {
    rawValue_ = value;
    applyValue();
  }
}

QString DetailRow::labelText() const {
  return label_->text();
}

QString DetailRow::valueText() const {
  return value_->text();
}

void DetailRow::applyValue() {
  // Empty values read as the localized Unknown, which is why a locale change reruns this.
  value_->setValue(rawValue_, tx(this, "Unknown", "Unbekannt"));
}

void DetailRow::applyStyles() {
  const KestrunePalette& palette = paletteFor(this);
  applyTextStyle(label_, TextStyle{labelFont(), palette.textSecondary});
  applyTextStyle(value_, TextStyle{valueFont(), palette.textPrimary});
}

bool DetailRow::event(QEvent* event) {
  if (isThemeEvent(event)) applyStyles();
  if (event->type() == QEvent::LocaleChange) applyValue();
  return QWidget::event(event);
}

DetailDivider::DetailDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
}

void DetailDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).hairline);
}

DetailList::DetailList(QWidget* parent)
    : QScrollArea(parent), canvas_(new QWidget), probe_(new DetailRow) {
  setFrameShape(QFrame::NoFrame);
  // Not resizable: relayout sizes the canvas to the content height itself.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(canvas_);
  viewport()->setAutoFillBackground(false);
  canvas_->setAutoFillBackground(false);
  probe_->hide();
  // Scrolling changes which rows need widgets.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeWidgets(); });
}

DetailList::~DetailList() {
  delete probe_;
}

int DetailList::contentWidth() const {
  // A list not laid out yet measures for the inspector's default width.
  const int viewportWidth =
      viewport()->width() > 0 && testAttribute(Qt::WA_WState_Created) ? viewport()->width() : 360;
  // Never below 1, so measurements never see a zero or negative width.
  return std::max(1, viewportWidth - 2 * kMargin);
}

// Caches what measure needs for one width: a one-line row's full height and its value part, the
// widest printable ASCII glyph or middle dot, and the value font's metrics. measuredWidth_ records
// the width these hold for.
void DetailList::calibrate(int width) {
  probe_->setContent(QStringLiteral("0"), QStringLiteral("0"));
  oneLineRowHeight_ = probe_->heightForWidth(width);
  const QFontMetricsF metrics(DetailRow::valueFont());
  oneLineValueHeight_ =
      DetailValueText::textHeight(QStringLiteral("0"), DetailRow::valueFont(), width);
  widestPlain_ = metrics.horizontalAdvance(QChar(u'\u00B7'));
  for (char c = ' '; c <= '~'; ++c)
    widestPlain_ = std::max(widestPlain_, metrics.horizontalAdvance(QLatin1Char(c)));
  valueMetrics_ = std::make_unique<QFontMetricsF>(metrics);
  measuredWidth_ = width;
}

bool DetailList::fitsOneLine(const QString& shown, double room) const {
  // Values of printable ASCII and middle dots no wider than the widest such glyph times their
  // length surely fit; anything else is measured.
  const bool plain = std::all_of(shown.begin(), shown.end(), [](QChar c) {
    return (c >= u' ' && c <= u'~') || c == u'\u00B7';
  });
  // For example, a 20-character plain value with widestPlain_ 8 needs at most 160 pixels, so a
  // room of 200 skips the real measurement.
  if (plain && static_cast<double>(shown.size()) * widestPlain_ <= room) return true;
  return valueMetrics_->horizontalAdvance(shown) <= room;
}

int DetailList::measure(std::size_t index, int width) {
  const DetailItem& item = items_[index];
  if (std::holds_alternative<DetailRowItem>(item)) {
    // Rows are measured on the text they show, laid out as the value widget lays it out.
    const QString& shown = shown_[index];
    const bool multiline = shown.contains(u'\n') || shown.contains(QChar::LineSeparator);
    if (!multiline && fitsOneLine(shown, width)) return oneLineRowHeight_;
    const int valueHeight = DetailValueText::textHeight(shown, DetailRow::valueFont(), width);
    return oneLineRowHeight_ + std::max(0, valueHeight - oneLineValueHeight_);
  }
  QWidget* widget = fixed_[index];
  // Banners and dividers are measured through their own widget.
  return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

QWidget* DetailList::itemWidget(std::size_t index) const {
  if (index >= items_.size()) return nullptr;
  // Banners and dividers always have a widget in fixed_. A row has one only while placeWidgets
  // keeps it in rowWidgets_.
  if (fixed_[index]) return fixed_[index];
  const auto found = rowWidgets_.find(index);
  return found == rowWidgets_.end() ? nullptr : found->second;
}

void DetailList::releaseRow(std::size_t index) {
  const auto found = rowWidgets_.find(index);
  if (found == rowWidgets_.end()) return;
  // The widget is hidden and pooled rather than deleted, so the next row to show reuses it.
  found->second->hide();
  spareRows_.push_back(found->second);
  rowWidgets_.erase(found);
}

void DetailList::setItems(const DetailItems& items) {
  const int width = contentWidth();
  // The cached measurements must match the current width before any changed item is measured.
  if (width != measuredWidth_) calibrate(width);
  const std::size_t previous = items_.size();
  // Items past the old end count as changed. A shared position is unchanged only when label and
  // value, or banner state, are equal.
  std::vector<bool> changed(items.size(), true);
  for (std::size_t i = 0; i < items.size() && i < previous; ++i)
    changed[i] = !(items_[i] == items[i]);
  // Widgets of items past the new end, and row widgets whose item is no row any more, go.
  for (std::size_t i = items.size(); i < previous; ++i) {
    releaseRow(i);
    delete fixed_[i];
  }
  // New slots start with no widget and height 0 until they are measured below.
  fixed_.resize(items.size(), nullptr);
  heights_.resize(items.size(), 0);
  shown_.resize(items.size());
  items_ = items;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!changed[i]) continue;
    const DetailItem& item = items_[i];
    if (const auto* row = std::get_if<DetailRowItem>(&item)) {
      // A slot that held a banner or divider loses that widget. The row gets a pooled one in
      // placeWidgets.
      delete std::exchange(fixed_[i], nullptr);
      // The shown text is what measure uses: Unknown when the value is empty, else the value cut
      // to kShownValueClusters clusters.
      shown_[i] = row->value.isEmpty() ? tx(this, "Unknown", "Unbekannt")
                                       : boundedText(row->value, kShownValueClusters);
    } else {
      shown_[i].clear();
      releaseRow(i);
      const bool banner = std::holds_alternative<DetailBannerItem>(item);
      // A widget of the right kind is kept and only updated, so a banner whose message changes is
      // not rebuilt.
      const bool fits = fixed_[i] && (banner ? qobject_cast<StateBanner*>(fixed_[i]) != nullptr
                                             : qobject_cast<DetailDivider*>(fixed_[i]) != nullptr);
      if (!fits) {
        delete fixed_[i];
        fixed_[i] = banner ? static_cast<QWidget*>(new StateBanner)
                           : static_cast<QWidget*>(new DetailDivider);
        fixed_[i]->setParent(canvas_);
        fixed_[i]->show();
      }
      if (banner)
        static_cast<StateBanner*>(fixed_[i])->setState(std::get<DetailBannerItem>(item).state);
    }
    heights_[i] = measure(i, width);
  }
  // Heights of unchanged items are kept from before.
  relayout(false);
}

void DetailList::relayout(bool remeasure) {
  const int width = contentWidth();
  // remeasure comes from font, polish or locale changes. A new width also invalidates every cached
  // height.
  if (remeasure || width != measuredWidth_) {
    calibrate(width);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      // "Unknown" follows the language.
      const auto* row = std::get_if<DetailRowItem>(&items_[i]);
      if (row && row->value.isEmpty()) shown_[i] = tx(this, "Unknown", "Unbekannt");
      heights_[i] = measure(i, width);
    }
  }
  tops_.resize(items_.size());
  int y = kMargin;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + kSpacing;
  }
  // A hidden trailing widget takes no room.
  if (trailing_ && !trailing_->isHidden()) {
    const int height = trailing_->hasHeightForWidth() ? trailing_->heightForWidth(width)
                                                      : trailing_->sizeHint().height();
    trailing_->setGeometry(kMargin, y, width, height);
    y += height + kSpacing;
  }
  // Subtracting kSpacing drops the gap after the last item. With no items y is 18, so the canvas
  // is 18 + 18 = 36 pixels tall.
  bottom_ = std::max(kMargin, y - kSpacing) + kMargin;
  canvas_->resize(width + 2 * kMargin, bottom_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (fixed_[i]) fixed_[i]->setGeometry(kMargin, tops_[i], width, heights_[i]);
  }
  placeWidgets();
}

void DetailList::placeWidgets() {
  const int width = contentWidth();
  // Before layout the viewport is assumed to be 800 pixels tall.
  const int viewportHeight = viewport()->height() > 0 ? viewport()->height() : 800;
  const int top = verticalScrollBar()->value() - kOverscan;
  const int bottom = verticalScrollBar()->value() + viewportHeight + kOverscan;
  // The first item whose bottom lies below the top of the range.
  auto first = std::upper_bound(tops_.begin(), tops_.end(), top - 1) - tops_.begin();
  // upper_bound finds the first item whose top is at or below top. The item before it may still
  // reach into the range, so begin steps back one. For example, with tops 18, 60, 120 and top 50,
  // first is 1 and begin is 0.
  std::size_t begin = first > 0 ? static_cast<std::size_t>(first - 1) : 0;
  std::size_t end = begin;
  while (end < items_.size() && tops_[end] <= bottom) ++end;
  // Rows that left the range give their widgets back first, so the ones entering reuse them.
  std::vector<std::size_t> leaving;
  for (const auto& [index, widget] : rowWidgets_) {
    // An index that now holds a banner or divider also gives its row widget back.
    if (index < begin || index >= end || !std::holds_alternative<DetailRowItem>(items_[index])) {
      leaving.push_back(index);
    }
  }
  for (std::size_t index : leaving) releaseRow(index);
  for (std::size_t i = begin; i < end; ++i) {
    const auto* row = std::get_if<DetailRowItem>(&items_[i]);
    if (!row) continue;
    // operator[] inserts a null entry for a row that has no widget yet.
    DetailRow*& widget = rowWidgets_[i];
    if (!widget) {
      if (!spareRows_.empty()) {
        widget = spareRows_.back();
        spareRows_.pop_back();
      } else {
        widget = new DetailRow(canvas_);
      }
    }
    widget->setContent(row->label, row->value);
    const QRect geometry(kMargin, tops_[i], width, heights_[i]);
    // Geometry is set only on change, so unchanged rows cause no extra layout work.
    if (widget->geometry() != geometry) widget->setGeometry(geometry);
    if (widget->isHidden()) widget->show();
  }
}

void DetailList::setTrailingWidget(QWidget* widget) {
  trailing_ = widget;
  // Parented to the canvas so it scrolls with the items.
  widget->setParent(canvas_);
  widget->installEventFilter(this);
  // The canvas is watched for LayoutRequest, which reaches it when the trailing widget's size
  // needs change.
  canvas_->installEventFilter(this);
  relayout(false);
}

void DetailList::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // relayout(false) recalibrates only when the width actually changed.
  relayout(false);
}

bool DetailList::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  // The viewport narrows when the scroll bar appears: the rows are measured for the new width.
  if (event->type() == QEvent::Resize && contentWidth() != measuredWidth_) relayout(false);
  return handled;
}

bool DetailList::event(QEvent* event) {
  const QEvent::Type type = event->type();
  // New fonts or texts change every measurement.
  if (type == QEvent::Polish || type == QEvent::LocaleChange || type == QEvent::FontChange) {
    // The base class handles the event first, so the new font or locale is in place before
    // measuring.
    const bool handled = QScrollArea::event(event);
    relayout(true);
    return handled;
  }
  return QScrollArea::event(event);
}

bool DetailList::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The trailing widget shown, hidden or grown: lay the column out again once the events settle.
  const bool moved =
      (watched == canvas_ && type == QEvent::LayoutRequest) ||
      (watched == trailing_ && (type == QEvent::ShowToParent || type == QEvent::HideToParent));
  // relayoutPending_ folds a burst of these events into a single queued relayout.
  if (moved && !relayoutPending_) {
    relayoutPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The flag is cleared before relayout, so events raised during it can queue a fresh
          // pass.
          relayoutPending_ = false;
          relayout(false);
        },
        Qt::QueuedConnection);
  }
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace kestrune::app
