#include "app/screens/process_explorer_screen/window_header/window_header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "app/app/app_theme_data.h"
#include "app/app/icons.h"
#include "app/app/theme_context.h"
#include "app/app/window_drag_area.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/components/ks_icon_button.h"
#include "app/screens/process_explorer_screen/components/ks_live_dot.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

// A painted one-line text in a style picked when painting.
class StyledLine : public QWidget {
 public:
  StyledLine(QString text, std::function<TextStyle(const KestrunePalette&)> style, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), style_(std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    const TextStyle style = style_(paletteFor(this));
    return {static_cast<int>(styledTextWidth(style, text_)) + 2,
            static_cast<int>(styledLineHeight(style)) + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintStyledText(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text_,
                    style_(paletteFor(this)));
  }

 private:
  QString text_;
  std::function<TextStyle(const KestrunePalette&)> style_;
};

}  // namespace

WindowHeader::WindowHeader(bool inspectorShown, std::function<void()> checkForUpdates,
                           std::function<void()> toggleInspector, runtime::WindowControls* window,
                           QWidget* parent)
    : QWidget(parent), inspectorShown_(!inspectorShown) {
  setObjectName(QStringLiteral("windowHeader"));
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 10, 0);
  row->setSpacing(0);
  auto* logo = new KsLogoMark(this);
  logo->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(logo);
  row->addSpacing(9);
  row->addWidget(new StyledLine(
      QStringLiteral("Kestrune"),
      [](const KestrunePalette& p) { return KestruneType::ui(p.textPrimary, 13, 700); }, this));
  row->addSpacing(8);
  subtitle_ = new StyledLine(
      QString(), [](const KestrunePalette& p) { return KestruneType::eyebrow(p.textMuted); }, this);
  row->addWidget(subtitle_);
  row->addStretch(1);
  update_ = new KsIconButton(this);
  update_->setIcon(QStringLiteral("outlined/system_update"));
  update_->setOnPressed(std::move(checkForUpdates));
  inspector_ = new KsIconButton(this);
  inspector_->setIcon(QStringLiteral("filled/view_sidebar"));
  inspector_->setActiveIcon(QStringLiteral("outlined/view_sidebar"));
  inspector_->setOnPressed(std::move(toggleInspector));
  row->addWidget(update_);
  row->addSpacing(4);
  row->addWidget(inspector_);
  new WindowDragArea(this, window);
  setInspectorShown(inspectorShown);
  applyTexts();
}

void WindowHeader::setInspectorShown(bool shown) {
  if (shown == inspectorShown_) return;
  inspectorShown_ = shown;
  inspector_->setActive(shown);
  applyTexts();
}

void WindowHeader::applyTexts() {
  static_cast<StyledLine*>(subtitle_)->setText(tx(this, "Process Explorer", "Prozess-Explorer"));
  update_->setTooltip(tx(this, "Check for updates", "Nach Updates suchen"));
  inspector_->setTooltip(inspectorShown_ ? tx(this, "Hide inspector", "Inspektor ausblenden")
                                         : tx(this, "Show inspector", "Inspektor anzeigen"));
}

void WindowHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).headerSurface);
}

void WindowHeader::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) applyTexts();
  QWidget::changeEvent(event);
}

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
  fullTree_->setOnPressed([this] {
    if (leave_) leave_();
  });
  apply();
}

void SubtreeFocusBar::setState(ProcessTreeViewPtr view, bool privacyMode) {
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
    name = privacyMode_ && view_->focusRoot
               ? privacyDisplayName(isEnglish(this), view_->focusRoot->pid)
               : boundedText(*view_->focusRootName, kShownNameClusters);
  } else {
    name = tx(this, "subtree", "Teilbaum");
  }
  return tx(this, "Focused on ", "Fokussiert auf ") + name;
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
  const double right = first_->geometry().left() - 8.0;
  paintStyledText(painter, QRectF(40, 0, right - 40, height()), Qt::AlignLeft | Qt::AlignVCenter,
                  title(), KestruneType::ui(p.textSecondary, 12.5, 500));
}

void SubtreeFocusBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) apply();
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
