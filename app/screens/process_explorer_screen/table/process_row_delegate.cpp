/*
 * Paints each cell of the process tree table according to the model's PainterRole. Name cells show
 * indentation, a change marker, an expander, the icon, the search-highlighted name, the descendant
 * count, a CPU sparkline and a pin button. Other cells show a metric bar, a status dot or plain
 * text. Hover, pressed button, palette override and spawn-slide start times live in
 * RowVisualState, which the delegate reads by reference; its text cache and sparkline painter keep
 * work between paints. helpEvent builds the same name-cell layout as painting, so tooltip hit
 * areas match what is drawn.
 */
#include "app/screens/process_explorer_screen/table/process_row_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/table/cell_text_cache.h"
#include "app/screens/process_explorer_screen/table/process_icon.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"
#include "app/screens/process_explorer_screen/table/search_highlight.h"
#include "app/screens/process_explorer_screen/table/sparkline_painter.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

constexpr double kIndentPerLevel = 18;
constexpr double kIndentBase = 8;
constexpr double kMarkerSlot = 18;
constexpr double kExpanderWidth = 22;
constexpr double kExpanderHeight = 24;
constexpr double kIconSize = 20;
constexpr double kIconGap = 9;
constexpr double kCountGap = 6;
constexpr double kSparklineSlot = 58;
constexpr double kSparklineHeight = 16;
constexpr double kPinSize = 24;
constexpr double kCellPadding = 8;
constexpr double kSpawnSlidePx = 6;
// The deepest indentation drawn; deeper rows line up with it instead of leaving the cell.
constexpr std::int64_t kMaxDrawnDepth = 200;
// The width a text that is never elided is kept for.
constexpr double kUnelidedWidth = 1.0e6;

QColor withAlpha(QColor color, double alpha) {
  // Alpha is clamped to [0, 1], so a heat above 10 or a negative value cannot give an invalid
  // colour.
  color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return color;
}

// `top` composited over `base` (source-over, straight alpha).
QColor blendOver(const QColor& top, const QColor& base) {
  const double ta = top.alphaF();
  const double ba = base.alphaF();
  // Example: top at alpha 0.5 over an opaque base gives a = 1, and each channel is 0.5 t + 0.5 b.
  // Over a fully transparent base the top colour comes back unchanged.
  const double a = ta + ba * (1.0 - ta);
  if (a <= 0.0) return QColor(0, 0, 0, 0);
  auto channel = [&](double t, double b) { return (t * ta + b * ba * (1.0 - ta)) / a; };
  QColor out;
  out.setRgbF(static_cast<float>(channel(top.redF(), base.redF())),
              static_cast<float>(channel(top.greenF(), base.greenF())),
              static_cast<float>(channel(top.blueF(), base.blueF())), static_cast<float>(a));
  return out;
}

QFont struck(QFont font) {
  font.setStrikeOut(true);
  return font;
}

// The fonts and metrics every cell uses, built once (a QFont and its metrics cost a lookup each).
struct CellFonts {
  QFont mono = KestruneType::mono(Qt::black, 12, 500).font;
  QFont monoBold = KestruneType::mono(Qt::black, 12, 700).font;
  QFont name = KestruneType::ui(Qt::black, 13, 500).font;
  QFont nameBold = KestruneType::ui(Qt::black, 13, 700).font;
  QFont nameStruck = struck(name);
  QFont nameBoldStruck = struck(nameBold);
  QFont status = KestruneType::ui(Qt::black, 12, 500).font;
  QFont count = KestruneType::mono(Qt::black, 11.5, 500).font;
  QFontMetricsF monoMetrics{mono};
  QFontMetricsF monoBoldMetrics{monoBold};
  QFontMetricsF nameMetrics{name};
  QFontMetricsF nameBoldMetrics{nameBold};
  QFontMetricsF nameStruckMetrics{nameStruck};
  QFontMetricsF nameBoldStruckMetrics{nameBoldStruck};
  QFontMetricsF statusMetrics{status};
  QFontMetricsF countMetrics{count};
};

const CellFonts& cellFonts() {
  // The fonts are built on the first call and shared by every later paint.
  static const CellFonts fonts;
  return fonts;
}

QString countFontText(const ProcessTreeRow& row) {
  // Only rows with at least one descendant get a count; an empty string means no count slot in the
  // layout.
  return row.descendantCount >= 1 ? QString::number(row.descendantCount) : QString();
}

// Draws `text` on one line in `rect`, elided, with the first match of the search highlighted; the
// elided text and its layout are kept in `texts`.
void drawSearchText(QPainter& painter, CellTextCache& texts, const QFont& font,
                    const QFontMetricsF& metrics, const QRectF& rect, const QString& text,
                    Qt::Alignment alignment, const std::optional<TextRange>& range,
                    const QColor& highlight) {
  // A cell squeezed to zero or negative width draws nothing.
  if (rect.width() <= 0) return;
  painter.setFont(font);
  const CellTextCache::Entry& kept =
      texts.entry(painter, metrics, boundedText(text, kShownNameClusters), rect.width());
  const QString& elided = kept.elided;
  // Elided text never overruns its rect; right-aligned text is placed by its width.
  const bool right = alignment & Qt::AlignRight;
  // Right-aligned text is drawn in a rect as wide as its measured advance, ending at the cell's
  // right. Highlight offsets measured from x then line up with the drawn glyphs.
  const double width = right ? kept.advance + 1 : rect.width();
  const double x = right ? rect.right() - (width - 1) : rect.left();
  if (range) {
    // Once elided, the last unit is the ellipsis, so the match is clamped to the units before it.
    // Example: a match over 5..12 in a name elided to 8 units ("process…") clamps to 5..7.
    const qsizetype visible =
        elided == text ? text.size() : std::max<qsizetype>(0, elided.size() - 1);
    const qsizetype start = std::min(range->start, visible);
    const qsizetype end = std::min(range->end, visible);
    if (end > start) {
      const double hx = x + metrics.horizontalAdvance(elided.left(start));
      const double hw = metrics.horizontalAdvance(elided.mid(start, end - start));
      const double h = metrics.height();
      // The highlight band is one line of the font high and centred vertically in the rect.
      painter.fillRect(QRectF(hx, rect.center().y() - h / 2, hw, h), highlight);
    }
  }
  CellTextCache::draw(painter, kept, QRectF(x, rect.top(), width, rect.height()));
}

QColor statusColor(ProcessStatus status, const KestrunePalette& palette) {
  switch (status) {
    case ProcessStatus::running:
      return palette.positiveGreen;
    case ProcessStatus::sleeping:
      return palette.neutralGrey;
    case ProcessStatus::stopped:
      return palette.warningAmber;
    case ProcessStatus::zombie:
      return palette.dangerRed;
    case ProcessStatus::unknown:
      break;
  }
  // unknown, and any value outside the cases, is drawn in the muted text colour.
  return palette.textMuted;
}

// The part of the cell's text the tree search matched, as the model says.
std::optional<TextRange> searchMatchOf(const QModelIndex& index) {
  const QVariant match = index.data(ProcessTreeTableModel::SearchMatchRole);
  // An invalid variant means the model reports no match for this cell.
  if (!match.isValid()) return std::nullopt;
  return match.value<TextRange>();
}

// `cell` is the whole cell, divider included: the bar's track is measured on the column's width
// (10 px in a cpu column of 82); the number keeps clear of the divider.
void paintMetricBarCell(QPainter& painter, CellTextCache& texts, const QRectF& cell, double value,
                        const QString& text, const KestrunePalette& palette) {
  // A NaN value is drawn as 0: an empty bar and regular weight.
  const double v = std::isnan(value) ? 0.0 : value;
  const QRectF content = cell.adjusted(kCellPadding, 0, -kCellPadding - 1, -1);
  const bool hot = v >= 50;
  // The track leaves 56 px for the number: 82 − 16 − 56 = 10 px in a cpu column of 82. Narrower
  // columns get no track at all.
  const double trackWidth = std::max(0.0, cell.width() - 2 * kCellPadding - 56);
  // The track is 3 px high, and its bottom sits 9 px above the content's bottom.
  const QRectF track(content.left(), content.bottom() - 9 - 3, trackWidth, 3);
  if (track.width() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(palette.hairline, 0.45));
    painter.drawRoundedRect(track, 1.5, 1.5);
    // The fill is the value read as a percentage clamped to 0..100, so 150 fills the track and −5
    // draws nothing.
    const double fill = std::clamp(v / 100.0, 0.0, 1.0) * track.width();
    if (fill > 0) {
      painter.setBrush(hot ? palette.warningAmber : palette.accent);
      painter.drawRoundedRect(QRectF(track.left(), track.top(), fill, track.height()), 1.5, 1.5);
    }
  }
  const CellFonts& fonts = cellFonts();
  // At 10 or more the number turns bold; at 50 or more both the number and the bar turn amber.
  const bool bold = v >= 10;
  painter.setPen(hot ? palette.warningAmber : palette.textSecondary);
  drawSearchText(painter, texts, bold ? fonts.monoBold : fonts.mono,
                 bold ? fonts.monoBoldMetrics : fonts.monoMetrics, content, text, Qt::AlignRight,
                 std::nullopt, {});
}

void paintStatusCell(QPainter& painter, CellTextCache& texts, const QRectF& cell,
                     const ProcessTreeRow& row, const QString& label,
                     const std::optional<TextRange>& range, const KestrunePalette& palette,
                     const QColor& highlight) {
  const QColor dot = statusColor(row.record->status, palette);
  const QRectF box(cell.left() + kCellPadding, cell.center().y() - 5, 10, 10);
  painter.setPen(Qt::NoPen);
  // Only running processes get the faint 10 px halo behind the 6 px dot.
  if (row.record->status == ProcessStatus::running) {
    painter.setBrush(withAlpha(dot, 0.18));
    painter.drawEllipse(box);
  }
  painter.setBrush(dot);
  painter.drawEllipse(QRectF(box.center().x() - 3, box.center().y() - 3, 6, 6));
  painter.setPen(palette.textSecondary);
  // The label starts 6 px right of the dot's box and stops at the cell's right padding.
  const QRectF text(box.right() + 6, cell.top(), cell.right() - kCellPadding - box.right() - 6,
                    cell.height());
  drawSearchText(painter, texts, cellFonts().status, cellFonts().statusMetrics, text, label,
                 Qt::AlignLeft, range, highlight);
}

}  // namespace

double RowVisualState::spawnOffset(const ProcessIdentity& identity) {
  // With motion off, no offset is given and no start time is recorded.
  if (!motionEnabled) return 0;
  // The clock starts on the first request, so all start times share its origin.
  if (!clock.isValid()) clock.start();
  const qint64 now = clock.elapsed();
  const auto it = spawnSlideStartMs.constFind(identity);
  // An identity seen for the first time is stamped with now, so its slide begins on the first
  // paint of that row.
  const qint64 start = it == spawnSlideStartMs.constEnd()
                           ? spawnSlideStartMs.insert(identity, now).value()
                           : it.value();
  const double t = std::clamp(static_cast<double>(now - start) / kMotionMs, 0.0, 1.0);
  // The offset is 6 × (1 − ease(t)) over kMotionMs: 6 px down at t = 0, easing up to 0 at t = 1.
  return kSpawnSlidePx * (1.0 - easeOutCubicCurve().valueForProgress(t));
}

bool RowVisualState::hasRunningSlides() const {
  // Returns true while any recorded start is younger than kMotionMs; without motion or a started
  // clock it returns false.
  if (!motionEnabled || !clock.isValid()) return false;
  const qint64 now = clock.elapsed();
  return std::any_of(spawnSlideStartMs.cbegin(), spawnSlideStartMs.cend(),
                     [now](qint64 start) { return now - start < kMotionMs; });
}

void RowVisualState::pruneSlides(const ProcessTreeView& view) {
  // Start times are kept only for rows still marked spawned in the view. A row that is marked
  // spawned again later gets a fresh slide.
  if (spawnSlideStartMs.isEmpty()) return;
  QSet<ProcessIdentity> spawned;
  for (const ProcessTreeRow& row : view.rows) {
    if (row.changeMarker == ProcessChangeMarker::spawned) spawned.insert(row.identity);
  }
  for (auto it = spawnSlideStartMs.begin(); it != spawnSlideStartMs.end();) {
    it = spawned.contains(it.key()) ? std::next(it) : spawnSlideStartMs.erase(it);
  }
}

ProcessRowDelegate::ProcessRowDelegate(RowVisualState& visual, QObject* parent)
    : QStyledItemDelegate(parent), visual_(visual) {}

const ProcessTreeRow* ProcessRowDelegate::rowOf(const QModelIndex& index) {
  const auto* row = index.data(ProcessTreeTableModel::RowRole).value<const ProcessTreeRow*>();
  // A row without a record counts as absent: paint draws nothing and helpEvent hides the tip.
  return row != nullptr && row->record ? row : nullptr;
}

QColor ProcessRowDelegate::cellBackground(const KestrunePalette& palette, bool selected,
                                          bool searchHit, double heat, bool hovered) {
  // The order of precedence is selection, then search hit, then heat, and hover is blended over
  // whichever applies. Example: heat 0.5 gives the heat wash at alpha 0.05.
  QColor base(0, 0, 0, 0);
  if (selected) {
    base = palette.selectionWash;
  } else if (searchHit) {
    base = withAlpha(palette.positiveGreen, 0.12);
  } else if (heat > 0) {
    base = withAlpha(palette.heatWash, 0.1 * heat);
  }
  return hovered ? blendOver(palette.hoverWash, base) : base;
}

NameCellLayout ProcessRowDelegate::nameCellLayout(const QRectF& cell, std::int64_t depth,
                                                  double countWidth) {
  NameCellLayout l;
  const double cy = cell.center().y();
  // Indent is clamp(depth, 0, 200) × 18 + 8, for example 44 px at depth 2.
  const double indent =
      static_cast<double>(std::clamp<std::int64_t>(depth, 0, kMaxDrawnDepth)) * kIndentPerLevel +
      kIndentBase;
  const double left = cell.left() + indent;
  // From the left the layout is: the 18 px marker slot, the 22 px expander, the 20 px icon and a 9
  // px gap, the text, the count with a 6 px gap, then the 58 px sparkline. The 24 px pin sits
  // against the right edge.
  l.marker = QRectF(left, cell.top(), kMarkerSlot, cell.height());
  l.expander = QRectF(l.marker.right(), cy - kExpanderHeight / 2, kExpanderWidth, kExpanderHeight);
  l.pin = QRectF(cell.right() - kPinSize, cy - kPinSize / 2, kPinSize, kPinSize);
  const double areaLeft = l.expander.right();
  // In a cell too narrow to reach the pin, the name area shrinks to zero width instead of going
  // negative.
  const double areaRight = std::max(areaLeft, l.pin.left());
  l.nameArea = QRectF(areaLeft, cell.top(), areaRight - areaLeft, cell.height());
  l.icon = QRectF(areaLeft, cy - kIconSize / 2, kIconSize, kIconSize);
  l.sparkline = QRectF(areaRight - kSparklineSlot, cy - kSparklineHeight / 2, kSparklineSlot,
                       kSparklineHeight);
  // With no count there is neither a count width nor its gap, so the text reaches up to the
  // sparkline.
  const double countSpace = countWidth > 0 ? countWidth + kCountGap : 0;
  l.count = QRectF(l.sparkline.left() - countSpace, cell.top(), countWidth, cell.height());
  const double textLeft = l.icon.right() + kIconGap;
  // The text width is clamped to 0 when the count or sparkline overlaps the icon.
  l.text = QRectF(textLeft, cell.top(), std::max(0.0, l.count.left() - textLeft), cell.height());
  return l;
}

NameCellLayout ProcessRowDelegate::nameCellLayoutFor(const QRectF& cell,
                                                     const ProcessTreeRow& row) {
  const QString count = countFontText(row);
  const double width = count.isEmpty() ? 0 : cellFonts().countMetrics.horizontalAdvance(count);
  return nameCellLayout(cell, row.treeDepth, width);
}

QSize ProcessRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // Every row is 37 px high; the 80 px width is only a minimum hint.
  return {80, 37};
}

void ProcessRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  using Model = ProcessTreeTableModel;
  const ProcessTreeRow* row = rowOf(index);
  if (row == nullptr) return;
  // A palette set in the shared visual state overrides the widget's.
  const KestrunePalette& palette = visual_.palette ? *visual_.palette : paletteFor(option.widget);
  const bool selected = index.data(Model::SelectedRole).toBool();
  const bool hovered = visual_.hovered == row->identity;
  const QRectF cell(option.rect);

  painter->save();
  // The clip keeps a sliding spawned row, or an oversized glyph, from painting into neighbouring
  // cells.
  painter->setClipRect(option.rect);
  // The divider lines along the bottom and the right edge stay put while the row slides in.
  painter->fillRect(QRectF(cell.left(), cell.bottom(), cell.width(), 1), palette.hairline);
  painter->fillRect(QRectF(cell.right(), cell.top(), 1, cell.height()), palette.hairline);
  // Content is drawn in this area, which leaves out the 1 px dividers on the right and bottom.
  const QRectF area(cell.left(), cell.top(), cell.width() - 1, cell.height() - 1);

  // A terminated row is faded to 40% for everything drawn after this point.
  if (row->changeMarker == ProcessChangeMarker::terminated) painter->setOpacity(0.4);
  if (row->changeMarker == ProcessChangeMarker::spawned) {
    painter->translate(0, visual_.spawnOffset(row->identity));
  }
  painter->setRenderHint(QPainter::Antialiasing);
  const QColor background = cellBackground(palette, selected, row->isTreeSearchMatch,
                                           index.data(Model::HeatRole).toDouble(), hovered);
  if (background.alpha() > 0) painter->fillRect(area, background);

  const QColor highlight = withAlpha(palette.positiveGreen, 0.28);
  const QString text = index.data(Qt::DisplayRole).toString();
  switch (index.data(Model::PainterRole).value<CellPainter>()) {
    case CellPainter::name:
      paintNameCell(*painter, area, index, *row, text, palette, selected,
                    option.widget != nullptr ? option.widget->devicePixelRatioF() : 1.0);
      break;
    case CellPainter::metricBar:
      // The metric bar is given the whole cell, dividers included, because its track width is
      // measured on the column's width.
      paintMetricBarCell(*painter, texts_, cell, index.data(Model::RawValueRole).toDouble(), text,
                         palette);
      break;
    case CellPainter::status:
      paintStatusCell(*painter, texts_, area, *row, text, searchMatchOf(index), palette, highlight);
      break;
    case CellPainter::text:
      painter->setPen(palette.textSecondary);
      drawSearchText(*painter, texts_, cellFonts().mono, cellFonts().monoMetrics,
                     area.adjusted(kCellPadding, 0, -kCellPadding, 0), text,
                     index.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), searchMatchOf(index),
                     highlight);
      break;
  }
  painter->restore();
}

void ProcessRowDelegate::paintNameCell(QPainter& painter, const QRectF& cell,
                                       const QModelIndex& index, const ProcessTreeRow& row,
                                       const QString& name, const KestrunePalette& palette,
                                       bool selected, qreal dpr) const {
  using Model = ProcessTreeTableModel;
  // A selected name cell gets a 2 px accent stripe along its left edge.
  if (selected) painter.fillRect(QRectF(cell.left(), cell.top(), 2, cell.height()), palette.accent);
  const NameCellLayout l = nameCellLayoutFor(cell, row);

  // The 16 px marker glyph is centred in its slot. Rows with no change marker leave the slot
  // empty.
  const QRectF markerIcon(l.marker.center().x() - 8, l.marker.center().y() - 8, 16, 16);
  if (row.changeMarker == ProcessChangeMarker::spawned) {
    paintIcon(painter, markerIcon, QStringLiteral("outlined/add_circle"), palette.positiveGreen);
  } else if (row.changeMarker == ProcessChangeMarker::terminated) {
    paintIcon(painter, markerIcon, QStringLiteral("outlined/remove_circle"), palette.dangerRed);
  }
  // The hover plate of the button under the pointer; held down, the plate deepens.
  const bool hoveredRow = visual_.hovered == row.identity;
  const auto plate = [&](RowVisualState::Button button, const QRectF& rect) {
    if (!hoveredRow || visual_.hoveredButton != button) return;
    painter.setPen(Qt::NoPen);
    // While pressed, the hover wash is composited over itself for a deeper plate; for example, an
    // alpha of 0.1 becomes 0.19.
    painter.setBrush(visual_.buttonPressed ? blendOver(palette.hoverWash, palette.hoverWash)
                                           : palette.hoverWash);
    painter.drawRoundedRect(rect, 6, 6);
  };
  if (row.hasChildren) {
    plate(RowVisualState::Button::expander,
          QRectF(l.expander.center().x() - 11, l.expander.center().y() - 11, 22, 22));
    const QRectF glyph(l.expander.center().x() - 8.5, l.expander.center().y() - 8.5, 17, 17);
    paintIcon(painter, glyph,
              row.expanded ? QStringLiteral("outlined/expand_more")
                           : QStringLiteral("outlined/chevron_right"),
              palette.textSecondary);
  }

  // The icon falls back to the initial of the displayed name, with the initial's layout kept in
  // the shared text cache.
  ProcessIcon::paint(painter, l.icon, name, row.iconUri, palette, dpr, &texts_);

  const bool ghost = row.changeMarker == ProcessChangeMarker::terminated;
  const CellFonts& fonts = cellFonts();
  // Terminated rows use a struck-out font, and selected rows use the bold variant; the metrics are
  // chosen to match the font.
  const QFont& font = ghost ? (selected ? fonts.nameBoldStruck : fonts.nameStruck)
                            : (selected ? fonts.nameBold : fonts.name);
  const QFontMetricsF& metrics =
      ghost ? (selected ? fonts.nameBoldStruckMetrics : fonts.nameStruckMetrics)
            : (selected ? fonts.nameBoldMetrics : fonts.nameMetrics);
  painter.setPen(ghost ? palette.textMuted : palette.textPrimary);
  drawSearchText(painter, texts_, font, metrics, l.text, name, Qt::AlignLeft, searchMatchOf(index),
                 withAlpha(palette.positiveGreen, 0.28));

  const QString count = countFontText(row);
  if (!count.isEmpty()) {
    painter.setFont(fonts.count);
    painter.setPen(palette.textMuted);
    // The count's rect is its own width: it is never elided.
    CellTextCache::draw(painter, texts_.entry(painter, fonts.countMetrics, count, kUnelidedWidth),
                        l.count);
  }
  // The sparkline shows the row's tree CPU history at the scale the model gives for it, and is
  // kept per identity.
  sparklines_.paint(painter, l.sparkline, row.identity,
                    SparklinePainter(row.history(HistoryKind::treeCpu),
                                     index.data(Model::TreeCpuScaleRole).toDouble(),
                                     palette.positiveGreen, palette.accent));

  const bool pinned = index.data(Model::PinnedRole).toBool();
  // A pinned row always shows the accent plate; an unpinned one shows a plate only under the
  // hovered pointer.
  if (pinned) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accentWash);
    painter.drawRoundedRect(l.pin, 6, 6);
  } else {
    plate(RowVisualState::Button::pin, l.pin);
  }
  const QRectF pinGlyph(l.pin.center().x() - 7, l.pin.center().y() - 7, 14, 14);
  paintIcon(painter, pinGlyph,
            pinned ? QStringLiteral("filled/push_pin") : QStringLiteral("outlined/push_pin"),
            pinned ? palette.accent : palette.textSecondary);
}

bool ProcessRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  const ProcessTreeRow* row = rowOf(index);
  // For cells other than the name, or rows without a record, the tip is hidden and false is
  // returned.
  if (event == nullptr || row == nullptr ||
      index.data(ProcessTreeTableModel::PainterRole).value<CellPainter>() != CellPainter::name) {
    QToolTip::hideText();
    return false;
  }
  const NameCellLayout l = nameCellLayoutFor(QRectF(option.rect), *row);
  const QPointF pos = event->pos();
  QString tip;
  // The checks follow the painted layout and run pin first, then expander, then marker; the marker
  // tips apply only to spawned or terminated rows.
  if (l.pin.contains(pos)) {
    tip = index.data(ProcessTreeTableModel::PinnedRole).toBool()
              ? tx(view, "Unpin process", "Prozess lösen")
              : tx(view, "Pin process", "Prozess anheften");
  } else if (row->hasChildren && l.expander.contains(pos)) {
    tip = row->expanded ? tx(view, "Collapse", "Einklappen") : tx(view, "Expand", "Ausklappen");
  } else if (l.marker.contains(pos) && row->changeMarker == ProcessChangeMarker::spawned) {
    tip = tx(view, "Spawned", "Gestartet");
  } else if (l.marker.contains(pos) && row->changeMarker == ProcessChangeMarker::terminated) {
    tip = tx(view, "Terminated", "Beendet");
  }
  // Returning true with no tip reports the event as handled, and any open tip is hidden.
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  // Fixed texts only; escaping keeps the tooltip plain should one ever carry outside text.
  QToolTip::showText(event->globalPos(), tip.toHtmlEscaped(), view->viewport(), option.rect);
  return true;
}

}  // namespace kestrune::app
