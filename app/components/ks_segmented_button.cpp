/*
 * Draws a row of segments, one per value, inside one bordered rounded box with 1-px dividers
 * between them. KsSegmentedButton keeps the values, the label function and the selected value;
 * changing values or labels rebuilds every segment, while setSelected only restyles the existing
 * ones. A tapped segment reports its value through on-selected without selecting itself, so the
 * selection changes only through setSelected.
 */
#include "app/components/ks_segmented_button.h"

#include <QPainter>
#include <cmath>

#include "app/theme/card_frame.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kSegmentHeight = 30;
constexpr int kSegmentInset = 12;
constexpr int kDivider = 1;
constexpr int kDividerHeight = 20;
constexpr int kBorder = 1;

// Both measuring and painting use this style, so a segment's width matches its drawn label.
TextStyle segmentStyle(const QColor& color) {
  return KestruneType::mono(color, 12, 600);
}
}  // namespace

KsSegmentedButton::KsSegmentedButton(QWidget* parent) : KsControl(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KsSegmentedButton::setValues(const QVariantList& values) {
  values_ = values;
  rebuild();
}

void KsSegmentedButton::setLabelFunction(std::function<QString(const QVariant&)> label) {
  label_ = std::move(label);
  rebuild();
}

void KsSegmentedButton::setSelected(const QVariant& value) {
  selected_ = value;
  // Segments match the selected value by QVariant equality.
  for (KsSegment* segment : segments_) segment->setSelected(segment->value() == selected_);
}

void KsSegmentedButton::setOnSelected(std::function<void(const QVariant&)> onSelected) {
  onSelected_ = std::move(onSelected);
}

void KsSegmentedButton::rebuild() {
  // Deferred: the old segments may be inside their own tap handler.
  for (KsSegment* old : segments_) {
    old->hide();
    old->deleteLater();
  }
  segments_.clear();
  for (const QVariant& value : values_) {
    // Without a label function a value is shown by its toString().
    auto* segment = new KsSegment(value, label_ ? label_(value) : value.toString(), this);
    segment->setSelected(value == selected_);
    segment->setOnSelected([this](const QVariant& picked) {
      if (auto selected = onSelected_) selected(picked);
    });
    segment->show();
    segments_.append(segment);
  }
  // adjustSize may leave the size unchanged and then no resize event comes, so the segments are
  // laid out here as well.
  updateGeometry();
  adjustSize();
  layoutSegments();
  update();
}

QSize KsSegmentedButton::sizeHint() const {
  // Example: segments of 60 and 80 px give 2 + 140 + 1 = 143 px wide and 32 px high.
  int width = 2 * kBorder;
  for (const KsSegment* segment : segments_) width += segment->sizeHint().width();
  if (segments_.size() > 1) width += kDivider * static_cast<int>(segments_.size() - 1);
  return QSize(width, kSegmentHeight + 2 * kBorder);
}

void KsSegmentedButton::layoutSegments() {
  int x = kBorder;
  for (KsSegment* segment : segments_) {
    const int w = segment->sizeHint().width();
    segment->setGeometry(x, kBorder, w, kSegmentHeight);
    x += w + kDivider;
  }
}

void KsSegmentedButton::resizeEvent(QResizeEvent* event) {
  layoutSegments();
  KsControl::resizeEvent(event);
}

void KsSegmentedButton::paintEvent(QPaintEvent*) {
  const KestrunePalette& p = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(painter, rect(), 8, p.fieldSurface, p.strongLine);
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.hairline);
  for (qsizetype i = 1; i < segments_.size(); ++i) {
    // Each divider fills the 1-px gap left of a segment after the first, centred vertically: (32 −
    // 20) / 2 = 6 px from the top.
    const double x = segments_[i]->x() - kDivider;
    painter.drawRect(QRectF(x, (height() - kDividerHeight) / 2.0, kDivider, kDividerHeight));
  }
}

KsSegment::KsSegment(QVariant value, QString label, QWidget* parent)
    : KsControl(parent), value_(std::move(value)), label_(std::move(label)) {
  setFixedHeight(kSegmentHeight);
}

void KsSegment::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  refreshLook();
}

void KsSegment::setOnSelected(std::function<void(const QVariant&)> onSelected) {
  onSelected_ = std::move(onSelected);
}

QSize KsSegment::sizeHint() const {
  // The colour does not change the width. Example: a 35.2-px label rounds up to 36, plus 12 px
  // either side, 60 px.
  const double text = std::ceil(styledTextWidth(segmentStyle(Qt::black), label_));
  return QSize(static_cast<int>(text) + 2 * kSegmentInset, kSegmentHeight);
}

std::vector<QColor> KsSegment::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  // Selection wins over hover.
  const QColor background = selected_   ? p.accentWash
                            : hovered() ? p.hoverWash
                                        : QColor(Qt::transparent);
  return {background, selected_ ? p.accent : p.textSecondary};
}

void KsSegment::activate() {
  if (auto selected = onSelected_) selected(value_);
}

void KsSegment::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shown(0));
  // Radius 7 sits just inside the frame's radius 8 and its 1-px border.
  painter.drawRoundedRect(QRectF(rect()), 7, 7);
  paintStyledText(painter, QRectF(rect()).adjusted(kSegmentInset, 0, -kSegmentInset, 0),
                  Qt::AlignCenter, label_, segmentStyle(shown(1)));
}

}  // namespace kestrune::app
