#include "app/screens/process_explorer_screen/inspector/metric_card.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app/theme_context.h"
#include "app/screens/process_explorer_screen/inspector/inspector_style.h"

namespace kestrune::app {

InspectorMetricCard::InspectorMetricCard(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), value_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(4);
  label_->setTextFormat(Qt::PlainText);
  value_->setTextFormat(Qt::PlainText);
  layout->addWidget(label_);
  layout->addWidget(value_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void InspectorMetricCard::setContent(const QString& label, const QString& value, bool warning) {
  const QString upper = label.toUpper();
  if (label_->text() != upper) label_->setText(upper);
  if (value_->text() != value) value_->setText(value);
  if (warning != warning_) {
    warning_ = warning;
    applyStyles();
  }
}

QString InspectorMetricCard::labelText() const {
  return label_->text();
}

QString InspectorMetricCard::valueText() const {
  return value_->text();
}

QColor InspectorMetricCard::valueColour() const {
  return value_->palette().color(QPalette::WindowText);
}

void InspectorMetricCard::applyStyles() {
  const KestrunePalette& palette = paletteFor(this);
  applyTextStyle(label_, KestruneType::eyebrow(palette.textMuted));
  applyTextStyle(
      value_, KestruneType::mono(warning_ ? palette.warningAmber : palette.textPrimary, 18, 700));
  update();
}

void InspectorMetricCard::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette.hairline, 1));
  painter.setBrush(palette.cardSurface);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

bool InspectorMetricCard::event(QEvent* event) {
  if (isThemeEvent(event)) applyStyles();
  return QWidget::event(event);
}

}  // namespace kestrune::app
