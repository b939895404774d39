/*
 * Lays out a sideways-scrolling strip of tabs and keeps its selection in step with a shared
 * KsTabIndex. setLabels replaces the tab widgets, and each tab's tap moves the index object. The
 * bar hears currentIndexChanged and calls refreshSelection, which restyles the tabs and scrolls
 * the chosen one into view. The tabs sit side by side at their own widths after a leading gap,
 * offset by scroll_. The wheel and resizes change that offset, and layoutTabs clamps it to the
 * overflow.
 */
#include "app/components/ks_tab_bar.h"

#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kTabHeight = 34;
constexpr int kTabInset = 10;
constexpr int kLeadGap = 10;
constexpr int kUnderline = 2;

// The selected tab's label is weight 600 and the others are weight 500.
TextStyle tabStyle(const QColor& color, bool selected) {
  return KestruneType::ui(color, 13, selected ? 600 : 500);
}
}  // namespace

KsTabIndex::KsTabIndex(int count, QObject* parent) : QObject(parent), count_(count) {}

void KsTabIndex::setCurrentIndex(int index) {
  // Out-of-range and unchanged indices return early, so currentIndexChanged fires only on a real
  // move.
  if (index < 0 || index >= count_ || index == index_) return;
  index_ = index;
  emit currentIndexChanged(index_);
}

KsTabBar::KsTabBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kTabHeight + 1);
}

void KsTabBar::setLabels(const QStringList& labels) {
  for (KsTab* old : tabs_) {
    // Old tabs vanish at once but are freed on the event loop, so a tab still handling an event is
    // not deleted under it.
    old->hide();
    old->deleteLater();
  }
  tabs_.clear();
  for (qsizetype i = 0; i < labels.size(); ++i) {
    auto* tab = new KsTab(labels[i], this);
    const int at = static_cast<int>(i);
    // A tap only moves the index object; the bar restyles when the signal comes back. With no
    // index object a tap does nothing.
    tab->setOnTap([this, at] {
      if (index_) index_->setCurrentIndex(at);
    });
    tab->show();
    tabs_.append(tab);
  }
  refreshSelection();
  layoutTabs();
  updateGeometry();
}

void KsTabBar::setTabIndex(KsTabIndex* index) {
  if (index_ == index) return;
  // Drops the previous index object's connection so it no longer drives this bar.
  disconnect(indexConnection_);
  index_ = index;
  if (index != nullptr) {
    indexConnection_ =
        connect(index, &KsTabIndex::currentIndexChanged, this, [this] { refreshSelection(); });
  }
  refreshSelection();
}

int KsTabBar::selectedIndex() const {
  // Also 0 once the index object is destroyed, because the QPointer goes null.
  return index_ ? index_->currentIndex() : 0;
}

void KsTabBar::refreshSelection() {
  const int selected = selectedIndex();
  for (qsizetype i = 0; i < tabs_.size(); ++i) tabs_[i]->setSelected(i == selected);
  revealSelected();
}

void KsTabBar::revealSelected() {
  const int selected = selectedIndex();
  // Skips the scroll step while the bar has no width yet, since nothing could be revealed.
  if (selected >= 0 && selected < tabs_.size() && width() > 0) {
    int start = kLeadGap;
    for (int i = 0; i < selected; ++i) start += tabs_[i]->sizeHint().width();
    const int end = start + tabs_[selected]->sizeHint().width();
    // Example: a lead gap of 10, tabs 80, 90 and 100 wide, and a bar 200 wide. Selecting tab 2
    // gives start 180 and end 280, so scroll_ becomes 80. Selecting tab 0 afterwards gives start
    // 10, which is below 80. Because start equals the lead gap, scroll_ goes to 0 and the gap
    // shows too.
    if (end - scroll_ > width()) scroll_ = end - width();
    if (start - scroll_ < 0) scroll_ = start == kLeadGap ? 0 : start;
  }
  layoutTabs();
}

QSize KsTabBar::sizeHint() const {
  int width = kLeadGap;
  for (const KsTab* tab : tabs_) width += tab->sizeHint().width();
  return QSize(width, kTabHeight + 1);
}

void KsTabBar::layoutTabs() {
  const int content = sizeHint().width();
  // With content 280 and width 200, scroll_ stays within 0..80; when the tabs fit, it is always 0.
  scroll_ = std::clamp(scroll_, 0, std::max(0, content - width()));
  int x = kLeadGap - scroll_;
  for (KsTab* tab : tabs_) {
    const int w = tab->sizeHint().width();
    tab->setGeometry(x, 0, w, kTabHeight);
    x += w;
  }
}

void KsTabBar::resizeEvent(QResizeEvent* event) {
  revealSelected();
  QWidget::resizeEvent(event);
}

void KsTabBar::wheelEvent(QWheelEvent* event) {
  // The row scrolls sideways when the tabs are wider than the bar.
  const QPoint delta = event->angleDelta();
  // Horizontal wheel motion wins; otherwise vertical motion scrolls the row sideways.
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  if (sizeHint().width() <= width() || step == 0) {
    // Ignored events pass on to the parent, so a bar that fits does not swallow the wheel.
    event->ignore();
    return;
  }
  // A standard 120-unit wheel notch moves the row 30 pixels.
  scroll_ -= step / 4;
  layoutTabs();
  event->accept();
}

void KsTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The hairline takes the bottom pixel row, which is the extra pixel of the bar's height below
  // the 34-pixel tabs.
  painter.fillRect(QRect(0, height() - 1, width(), 1), paletteFor(this).hairline);
}

KsTab::KsTab(QString label, QWidget* parent)
    : KsControl(parent, kTabTransitionMs, standardEasingCurve()), label_(std::move(label)) {}

void KsTab::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  updateGeometry();
  refreshLook();
}

void KsTab::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
}

QSize KsTab::sizeHint() const {
  // Measured at the selected weight so the row does not shift when the selection moves.
  const double text = std::ceil(styledTextWidth(tabStyle(Qt::black, true), label_));
  return QSize(static_cast<int>(text) + 2 * kTabInset, kTabHeight);
}

std::vector<QColor> KsTab::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  QColor underline = p.accent;
  // An unselected tab keeps the accent at zero alpha, so selection fades the underline in rather
  // than changing its hue.
  if (!selected_) underline.setAlpha(0);
  return {hovered() ? p.hoverWash : QColor(Qt::transparent), underline,
          selected_ ? p.textPrimary : p.textSecondary};
}

void KsTab::activate() {
  // Runs a copy, so a tap that calls setLabels and resets this tab's callback does not destroy the
  // running function.
  if (auto tap = onTap_) tap();
}

void KsTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), shown(0));
  painter.fillRect(QRect(0, height() - kUnderline, width(), kUnderline), shown(1));
  paintStyledText(painter, QRectF(rect()).adjusted(kTabInset, 0, -kTabInset, 0), Qt::AlignCenter,
                  label_, tabStyle(shown(2), selected_));
}

}  // namespace kestrune::app
