/*
 * Shows text messages one at a time in a card centred near the bottom of its parent page.
 * showNotice adds to the queue and the history, and starts showing only when the single-shot timer
 * is idle. Each timeout calls showNext, which takes the next text or hides the card once the queue
 * is empty. The card sizes itself from the page and places itself again on page resizes, through
 * an event filter installed on the page.
 */
#include "app/screens/process_explorer_screen/notice_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "app/theme/card_frame.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

// The card sits 16 px above the page's bottom edge and is at most 560 px wide.
constexpr int kBottomMargin = 16;
constexpr int kMaxWidth = 560;

}  // namespace

NoticeHost::NoticeHost(QWidget* page)
    : QWidget(page), label_(new QLabel(this)), timer_(new QTimer(this)) {
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->addWidget(label_);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { showNext(); });
  // Without a page, nothing watches for resizes and place() returns early.
  if (page != nullptr) page->installEventFilter(this);
  hide();
}

void NoticeHost::showNotice(const QString& text) {
  queue_.append(text);
  history_.append(text);
  // A running timer means a notice is on screen, so the new one waits its turn.
  if (!timer_->isActive()) showNext();
}

QString NoticeHost::currentText() const {
  // Empty once the last notice has timed out and the card is hidden.
  return isVisible() || timer_->isActive() ? label_->text() : QString();
}

void NoticeHost::showNext() {
  if (queue_.isEmpty()) {
    label_->clear();
    hide();
    return;
  }
  const QString text = queue_.takeFirst();
  applyLook();
  // Only a bounded part of a long text is shown; the history keeps it whole.
  label_->setText(boundedText(text, kShownValueClusters));
  show();
  place();
  raise();
  // The duration is read for each notice, so setDisplayDuration takes effect from the next one.
  timer_->start(displayMs_);
}

void NoticeHost::applyLook() {
  const KestrunePalette& palette = paletteFor(this);
  QPalette labelPalette = label_->palette();
  labelPalette.setColor(QPalette::WindowText, palette.textPrimary);
  label_->setPalette(labelPalette);
  label_->setFont(KestruneType::ui(palette.textPrimary, 13, 500).font);
}

void NoticeHost::place() {
  QWidget* page = parentWidget();
  if (page == nullptr) return;
  // The width is the page width less 32, kept between 0 and 560. For example, a 400-wide page
  // gives 368 and a 1000-wide page gives 560.
  const int width = std::min(kMaxWidth, std::max(0, page->width() - 32));
  // Falls back to the size hint's height when the layout gives no positive height for that width.
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((page->width() - width) / 2, page->height() - kBottomMargin - height, width, height);
}

bool NoticeHost::eventFilter(QObject* watched, QEvent* event) {
  // A notice given before the page is shown (or laid out) follows the page's later sizes too.
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) place();
  return QWidget::eventFilter(watched, event);
}

void NoticeHost::changeEvent(QEvent* event) {
  // A theme change while a notice is shown recolours its text as well as its card.
  if (event->type() == QEvent::PaletteChange) applyLook();
  QWidget::changeEvent(event);
}

void NoticeHost::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  paintCardFrame(painter, rect(), 8, palette.cardSurface, palette.strongLine);
}

}  // namespace kestrune::app
