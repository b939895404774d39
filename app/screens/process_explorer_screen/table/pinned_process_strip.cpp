#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "app/app/icons.h"
#include "app/app/theme_context.h"

namespace kestrune::app {

namespace {

// STAND-IN until the shared KsChip lands: a painted pill with a pin glyph and the name.
class PinnedChipStandIn : public QAbstractButton {
 public:
  explicit PinnedChipStandIn(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(24);
  }

  void setSelectedLook(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(KestruneType::ui(Qt::black, 12, 600).font);
    return {std::min(8 + 14 + 6 + metrics.horizontalAdvance(text()) + 14, 260), 24};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KestrunePalette& palette = paletteFor(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(selected_ ? palette.accent : palette.hairline, 1));
    painter.setBrush(selected_ ? palette.accentWash : palette.cardSurface);
    painter.drawRoundedRect(box, 12, 12);
    paintIcon(painter, QRectF(8, 5, 14, 14), QStringLiteral("filled/push_pin"),
              selected_ ? palette.accent : palette.textMuted);
    const TextStyle style =
        KestruneType::ui(selected_ ? palette.textPrimary : palette.textSecondary, 12, 600);
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QRect textRect = rect().adjusted(28, 0, -10, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
  }

 private:
  bool selected_ = false;
};

}  // namespace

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
  for (QAbstractButton* chip : chips()) {
    rowLayout_->removeWidget(chip);
    chip->deleteLater();
  }
  int at = 0;
  for (const PinnedChipEntry& entry : entries_) {
    auto* chip = new PinnedChipStandIn(entry.label, row_);
    rowLayout_->insertWidget(at++, chip);
    const ProcessIdentity identity = entry.identity;
    connect(chip, &QAbstractButton::clicked, this, [this, identity] {
      if (selectRow_) selectRow_(identity);
    });
    selection_.add(identity, chip, [chip](bool selected) { chip->setSelectedLook(selected); });
  }
}

QList<QAbstractButton*> PinnedProcessStrip::chips() const {
  QList<QAbstractButton*> out;
  for (int i = 0; i < rowLayout_->count(); ++i) {
    if (auto* chip = qobject_cast<QAbstractButton*>(rowLayout_->itemAt(i)->widget())) {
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
