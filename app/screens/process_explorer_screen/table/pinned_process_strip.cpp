#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "app/components/ks_button.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

PinnedProcessStrip::PinnedProcessStrip(SelectionAwareBuilder::SelectedIdentity& selectedIdentity,
                                       std::function<void(ProcessIdentity)> selectRow,
                                       QWidget* parent)
    : QWidget(parent),
      selection_(selectedIdentity, this),
      selectRow_(std::move(selectRow)),
      scroll_(new QScrollArea(this)),
      row_(new QWidget),
      rowLayout_(new QHBoxLayout(row_)) {
  setFixedHeight(kHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  row_->setAutoFillBackground(false);
  rowLayout_->setContentsMargins(10, 4, 10, 4);
  rowLayout_->setSpacing(kChipSpacing);
  rowLayout_->addStretch(1);
  scroll_->setWidget(row_);
}

void PinnedProcessStrip::setEntries(std::vector<PinnedChipEntry> entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);
  selection_.clear();
  for (KsChip* chip : chips()) {
    rowLayout_->removeWidget(chip);
    chip->deleteLater();
  }
  int at = 0;
  for (const PinnedChipEntry& entry : entries_) {
    auto* chip = new KsChip(row_);
    chip->setLabel(entry.label);
    rowLayout_->insertWidget(at++, chip);
    const ProcessIdentity identity = entry.identity;
    chip->setOnPressed([this, identity] {
      if (selectRow_) selectRow_(identity);
    });
    selection_.add(identity, chip, [chip](bool selected) { chip->setSelected(selected); });
  }
}

QList<KsChip*> PinnedProcessStrip::chips() const {
  QList<KsChip*> out;
  for (int i = 0; i < rowLayout_->count(); ++i) {
    if (auto* chip = qobject_cast<KsChip*>(rowLayout_->itemAt(i)->widget())) {
      out.append(chip);
    }
  }
  return out;
}

void PinnedProcessStrip::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.fillRect(rect(), palette.fieldSurface);
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette.hairline);
}

}  // namespace kestrune::app
