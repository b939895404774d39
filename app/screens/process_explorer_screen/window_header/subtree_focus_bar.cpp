/*
 * Draws the strip shown while the tree is narrowed to a subtree: an accent icon, the "Focused on"
 * title, and two icon buttons at the right edge. setState stores the tree view and the privacy
 * flag. apply then re-derives the first button's glyph, tooltip and press handler from whether the
 * focus stack holds an earlier root. The title is built afresh on every paint from the stored
 * view, so apply only has to ask for a repaint. A locale change runs apply again so the tooltips
 * and title follow the language.
 */
#include "app/screens/process_explorer_screen/window_header/subtree_focus_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "app/app/window_drag_area.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_live_dot.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

SubtreeFocusBar::SubtreeFocusBar(std::function<void()> back, std::function<void()> leave,
                                 QWidget* parent)
    : QWidget(parent), back_(std::move(back)), leave_(std::move(leave)) {
  setObjectName(QStringLiteral("subtreeFocusBar"));
  setFixedHeight(kHeight);
  first_ = new KsIconButton(this);
  fullTree_ = new KsIconButton(this);
  first_->setSizes(28, 17);
  fullTree_->setSizes(28, 17);
  fullTree_->setIcon(QStringLiteral("outlined/account_tree"));
  // The full-tree button leaves the focus whatever the stack holds, so its handler is set once
  // here, while the first button's handler is rebound on every apply.
  fullTree_->setOnPressed([this] {
    if (leave_) leave_();
  });
  apply();
}

void SubtreeFocusBar::setState(ProcessTreeViewPtr view, bool privacyMode) {
  // Views compare by pointer, so a new view object re-applies even when its content is equal, and
  // passing the same view again does no work.
  if (view == view_ && privacyMode == privacyMode_) return;
  view_ = std::move(view);
  privacyMode_ = privacyMode;
  apply();
}

bool SubtreeFocusBar::showsBack() const {
  return view_ && !view_->focusStack.isEmpty();
}

QString SubtreeFocusBar::title() const {
  QString name;
  if (view_ && view_->focusRootName) {
    // Privacy mode names the root by its pid, and only when the root record is present. Otherwise
    // the stored name is shown, bounded to kShownNameClusters.
    name = privacyMode_ && view_->focusRoot
               ? privacyDisplayName(localizationOf(this), view_->focusRoot->pid)
               : isolatedText(*view_->focusRootName, kShownNameClusters);
  } else {
    name = tx(this, "subtree", "Teilbaum");
  }
  return tx(this, "Focused on %1", "Fokussiert auf %1").arg(name);
}

void SubtreeFocusBar::apply() {
  if (showsBack()) {
    first_->setIcon(QStringLiteral("outlined/arrow_back"));
    first_->setTooltip(tx(this, "Back one subtree", "Einen Teilbaum zurück"));
    first_->setOnPressed([this] {
      if (back_) back_();
    });
  } else {
    first_->setIcon(QStringLiteral("outlined/close"));
    first_->setTooltip(tx(this, "Leave subtree focus", "Teilbaum-Fokus verlassen"));
    first_->setOnPressed([this] {
      if (leave_) leave_();
    });
  }
  fullTree_->setTooltip(tx(this, "Show full tree", "Gesamten Baum anzeigen"));
  update();
}

void SubtreeFocusBar::resizeEvent(QResizeEvent*) {
  // Both buttons are squares whose side is the first button's hint width, centred vertically. With
  // a 28 hint in the 34-high bar, top is 3; at width 400 the full-tree button sits at x 362 and
  // the first button 4 to its left at x 330.
  const int side = first_->sizeHint().width();
  const int top = (height() - side) / 2;
  fullTree_->setGeometry(width() - 10 - side, top, side, side);
  first_->setGeometry(width() - 10 - 2 * side - 4, top, side, side);
}

void SubtreeFocusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const KestrunePalette& p = paletteFor(this);
  painter.fillRect(rect(), p.accentWash);
  const double mid = height() / 2.0;
  paintIcon(painter, QRectF(16, mid - 8, 16, 16), QStringLiteral("outlined/account_tree"),
            p.accent);
  // The title runs from x 40, past the 16-wide icon drawn at 16, to 8 before the first button, so
  // a button at x 330 leaves it 282 wide.
  const double right = first_->geometry().left() - 8.0;
  paintStyledText(painter, QRectF(40, 0, right - 40, height()), Qt::AlignLeft | Qt::AlignVCenter,
                  title(), KestruneType::ui(p.textSecondary, 12.5, 500));
}

void SubtreeFocusBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) apply();
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
