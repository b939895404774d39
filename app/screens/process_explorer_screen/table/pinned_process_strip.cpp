#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>

#include "app/components/ks_button.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// How far one step of a wheel or a scroll bar moves the chips, in pixels.
constexpr int kScrollStep = 20;
// How much room is kept beside a chip scrolled into view: the band's own inset.
constexpr int kRevealMargin = 10;

// The band's scrolling list: it only scrolls sideways, so the wheel's larger axis moves it, the
// vertical wheel of a plain mouse included.
class ChipScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const auto larger = [](QPoint p) { return std::abs(p.x()) > std::abs(p.y()) ? p.x() : p.y(); };
    QScrollBar* bar = horizontalScrollBar();
    // A notch (120 eighths of a degree) moves as many steps as the desktop scrolls lines.
    const int delta = !pixels.isNull() ? larger(pixels)
                                       : larger(angle) * QApplication::wheelScrollLines() *
                                             bar->singleStep() / 120;
    bar->setValue(bar->value() - delta);
    event->accept();
  }
};

}  // namespace

PinnedProcessStrip::PinnedProcessStrip(SelectionAwareBuilder::SelectedIdentity& selectedIdentity,
                                       std::function<void(ProcessIdentity)> selectRow,
                                       QWidget* parent)
    : QWidget(parent),
      selection_(selectedIdentity, this),
      selectRow_(std::move(selectRow)),
      scroll_(new ChipScrollArea(this)),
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
  scroll_->horizontalScrollBar()->setSingleStep(kScrollStep);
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
    // A chip keeps its whole label; the band scrolls instead.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chip->installEventFilter(this);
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

bool PinnedProcessStrip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (auto* chip = qobject_cast<KsChip*>(watched)) {
      scroll_->ensureWidgetVisible(chip, kRevealMargin, 0);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PinnedProcessStrip::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.fillRect(rect(), palette.fieldSurface);
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette.hairline);
}

}  // namespace kestrune::app
