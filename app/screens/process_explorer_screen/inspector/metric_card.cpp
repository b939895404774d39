/*
 * A card in which a layout stacks the label over the value, and the card paints its own rounded
 * frame behind them. The value's style callback reads warning_, so a new colour only needs the
 * flag flipped and the value repainted; valueColour makes the same choice. Theme events make both
 * labels recompute their size and the card repaint.
 */
#include "app/screens/process_explorer_screen/inspector/metric_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/components/elided_label.h"
#include "app/theme/card_frame.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

InspectorMetricCard::InspectorMetricCard(QWidget* parent)
    : QWidget(parent),
      label_(new ElidedLabel(
          [](const KestrunePalette& p) { return KestruneType::eyebrow(p.textMuted); }, this)),
      value_(new ElidedLabel(
          [this](const KestrunePalette& p) {
            // Evaluated whenever the label restyles, so it always sees the current warning flag.
            return KestruneType::mono(warning_ ? p.warningAmber : p.textPrimary, 18, 700);
          },
          this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(4);
  layout->addWidget(label_);
  layout->addWidget(value_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InspectorMetricCard::setContent(const QString& label, const QString& value, bool warning) {
  const QString upper = label.toUpper();
  label_->setText(upper);
  value_->setText(value);
  // The text may be unchanged while the flag flips, so the value is repainted explicitly to pick
  // up its new colour.
  if (warning != warning_) {
    warning_ = warning;
    value_->update();
  }
}

QString InspectorMetricCard::labelText() const {
  return label_->text();
}

QString InspectorMetricCard::valueText() const {
  return value_->text();
}

QColor InspectorMetricCard::valueColour() const {
  const KestrunePalette& palette = paletteFor(this);
  return warning_ ? palette.warningAmber : palette.textPrimary;
}

void InspectorMetricCard::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  paintCardFrame(painter, rect(), 8, palette.cardSurface, palette.hairline);
}

bool InspectorMetricCard::event(QEvent* event) {
  if (isThemeEvent(event)) {
    // A new theme can change the labels' fonts and so their sizes, so the layout is told to
    // measure them again.
    label_->updateGeometry();
    value_->updateGeometry();
    update();
  }
  return QWidget::event(event);
}

}  // namespace kestrune::app
