#include "app/screens/process_explorer_screen/inspector/detail_list.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app/theme_context.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/inspector_style.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"

namespace kestrune::app {

DetailRow::DetailRow(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), value_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  // Labels and values may carry process names, paths and command lines: plain text only.
  label_->setTextFormat(Qt::PlainText);
  value_->setTextFormat(Qt::PlainText);
  value_->setWordWrap(true);
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  value_->setCursor(Qt::IBeamCursor);
  // The pane has a fixed width: a long value wraps instead of widening the column.
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(label_);
  layout->addWidget(value_);
}

void DetailRow::setContent(const QString& label, const QString& value) {
  if (label_->text() != label) label_->setText(label);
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
  const QString shown = rawValue_.isEmpty() ? tx(this, "Unknown", "Unbekannt") : rawValue_;
  if (value_->text() != shown) value_->setText(shown);
}

bool DetailRow::event(QEvent* event) {
  if (isThemeEvent(event)) {
    const KestrunePalette& palette = paletteFor(this);
    applyTextStyle(label_, KestruneType::ui(palette.textSecondary, 11.5, 600));
    applyTextStyle(value_, KestruneType::mono(palette.textPrimary, 12, 500));
  }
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

DetailList::DetailList(QWidget* parent) : QScrollArea(parent), layout_(nullptr) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  layout_ = new QVBoxLayout(content);
  layout_->setContentsMargins(18, 18, 18, 18);
  layout_->setSpacing(12);
  layout_->addStretch(1);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
}

QWidget* DetailList::makeWidget(const DetailItem& item) const {
  switch (item.index()) {
    case 0:
      return new DetailRow;
    case 1:
      return new StateBanner;
    default:
      return new DetailDivider;
  }
}

void DetailList::updateWidget(QWidget* widget, const DetailItem& item) {
  if (const auto* row = std::get_if<DetailRowItem>(&item)) {
    static_cast<DetailRow*>(widget)->setContent(row->label, row->value);
  } else if (const auto* banner = std::get_if<DetailBannerItem>(&item)) {
    static_cast<StateBanner*>(widget)->setState(banner->state);
  }
}

void DetailList::setItems(const DetailItems& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t kind = items[i].index();
    if (i == slots_.size()) {
      slots_.push_back({makeWidget(items[i]), kind});
      layout_->insertWidget(static_cast<int>(i), slots_[i].widget);
    } else if (slots_[i].kind != kind) {
      QWidget* replaced = slots_[i].widget;
      slots_[i] = {makeWidget(items[i]), kind};
      layout_->insertWidget(static_cast<int>(i), slots_[i].widget);
      layout_->removeWidget(replaced);
      delete replaced;
    }
    if (i >= items_.size() || !(items_[i] == items[i]) || i >= shown_)
      updateWidget(slots_[i].widget, items[i]);
    if (i >= shown_) slots_[i].widget->show();
  }
  for (std::size_t i = items.size(); i < shown_; ++i) slots_[i].widget->hide();
  shown_ = items.size();
  items_ = items;
}

QWidget* DetailList::itemWidget(std::size_t index) const {
  return index < shown_ ? slots_[index].widget : nullptr;
}

void DetailList::setTrailingWidget(QWidget* widget) {
  // The stretch stays last; the trailing widget sits just before it.
  layout_->insertWidget(layout_->count() - 1, widget);
}

}  // namespace kestrune::app
