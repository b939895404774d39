/*
 * Shows an inspector section's availability as a banner: the constructor builds a word-wrapped
 * plain-text label whose left margin leaves room for the icon, and paintEvent draws the card frame
 * and the availability icon into that room. setState compares the new state with the stored one,
 * so only a changed message resets the label and only a changed availability repaints. Theme
 * events restyle the label through applyColours. StateTab puts one banner at the top of a
 * frameless scroll area that never scrolls sideways.
 */
#include "app/screens/process_explorer_screen/inspector/state_banner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {
namespace {

// Icon edge, outer padding and icon-to-text gap; the constructor's left margin and paintEvent's
// icon rectangle both derive from these, so changing one moves both together.
constexpr int kIconSize = 18;
constexpr int kPadding = 12;
constexpr int kGap = 10;

}  // namespace

QString stateBannerIconName(InspectorAvailability availability) {
  switch (availability) {
    case InspectorAvailability::available:
      return QStringLiteral("outlined/check_circle");
    case InspectorAvailability::requiresPermission:
      return QStringLiteral("outlined/privacy_tip");
    case InspectorAvailability::unsupportedPlatform:
      return QStringLiteral("outlined/desktop_access_disabled");
    case InspectorAvailability::reserved:
      return QStringLiteral("outlined/construction");
    case InspectorAvailability::unavailable:
      // `unavailable` leaves the switch to share the info glyph below with any value not listed
      // above.
      break;
  }
  return QStringLiteral("outlined/info");
}

StateBanner::StateBanner(InspectorSectionState state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), message_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  // Left margin 12 + 18 + 10 = 40 keeps the strip where paintEvent draws the icon; the label never
  // holds the icon itself.
  layout->setContentsMargins(kPadding + kIconSize + kGap, kPadding, kPadding, kPadding);
  layout->setSpacing(0);
  // Reasons come from the system and may hold anything: never let the label guess rich text.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  // Keeps a short or empty message at least as tall as the icon.
  message_->setMinimumHeight(kIconSize);
  // setState cuts the message with the same bound, so both paths show the same text.
  message_->setText(boundedText(state_.stateMessage, kShownValueClusters));
  layout->addWidget(message_, 1);
  applyColours();
}

void StateBanner::setState(const InspectorSectionState& state) {
  // Both flags are taken before state_ is overwritten; compared afterwards they would always be
  // false.
  const bool iconChanged = state.availability != state_.availability;
  const bool messageChanged = state.stateMessage != state_.stateMessage;
  state_ = state;
  if (messageChanged) message_->setText(boundedText(state.stateMessage, kShownValueClusters));
  // Only the icon is painted by this widget; a changed message alone is redrawn by the label.
  if (iconChanged) update();
}

QString StateBanner::message() const {
  return message_->text();
}

void StateBanner::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(painter, rect(), 8, palette.cardSurface, palette.hairline);
  // Centres the icon on the first text line: a 24 px line gives top = 12 + (24 − 18) / 2 = 15; a
  // line shorter than the icon leaves it at the padding.
  const double top = kPadding + std::max(0.0, (message_->fontMetrics().height() - kIconSize) / 2.0);
  paintIcon(painter, QRectF(kPadding, top, kIconSize, kIconSize),
            stateBannerIconName(state_.availability), palette.accent);
}

bool StateBanner::event(QEvent* event) {
  // A theme change restyles the label and repaints frame and icon; the event still goes on to
  // QWidget.
  if (isThemeEvent(event)) applyColours();
  return QWidget::event(event);
}

void StateBanner::applyColours() {
  const KestrunePalette& palette = paletteFor(this);
  applyTextStyle(message_, KestruneType::ui(palette.textSecondary, 13, 500));
  update();
}

StateTab::StateTab(InspectorSectionState state, QWidget* parent)
    : QScrollArea(parent), banner_(new StateBanner(std::move(state))) {
  setFrameShape(QFrame::NoFrame);
  // A resizable content widget takes the viewport's width, so the message wraps instead of growing
  // sideways.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->addWidget(banner_);
  // The stretch keeps the banner at the top at its own height.
  layout->addStretch(1);
  setWidget(content);
  // Neither content nor viewport fills its background, so what lies behind the scroll area shows
  // around the banner.
  content->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
}

}  // namespace kestrune::app
