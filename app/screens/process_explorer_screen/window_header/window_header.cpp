/*
 * Lays out the top bar as one horizontal row: the logo, the app name, the localised subtitle, a
 * stretch, then the update and inspector buttons, with a window drag area attached to the header.
 * The constructor hands the update and inspector callbacks straight to the buttons.
 * setInspectorShown keeps the inspector button's active state and tooltip in step with the stored
 * flag. applyTexts, run again on every locale change, rewrites the subtitle and both tooltips.
 */
#include "app/screens/process_explorer_screen/window_header/window_header.h"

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

namespace {

// A painted one-line text in a style picked when painting.
class StyledLine : public QWidget {
 public:
  // Holds a style function rather than a fixed style, so the palette is read at sizing and paint
  // time. It takes no mouse events, which leaves presses to the widgets beneath it.
  StyledLine(QString text, std::function<TextStyle(const KestrunePalette&)> style, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), style_(std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    text_ = text;
    // The painted line is read out by assistive tools under its text.
    setAccessibleName(text);
    // The size hint depends on the text, so the layout must be told to ask for it again.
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
  subtitle_->setObjectName(QStringLiteral("windowHeaderSubtitle"));
  row->addWidget(subtitle_);
  row->addStretch(1);
  update_ = new KsIconButton(this);
  update_->setIcon(QStringLiteral("outlined/system_update"));
  update_->setOnPressed(std::move(checkForUpdates));
  inspector_ = new KsIconButton(this);
  inspector_->setIcon(QStringLiteral("filled/view_sidebar"));
  // setInspectorShown drives the active state, so this outlined glyph goes with a shown inspector
  // and the filled one with a hidden inspector.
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
  // Asking for the current state again does nothing, which is why the constructor starts from the
  // inverted flag.
  if (shown == inspectorShown_) return;
  inspectorShown_ = shown;
  inspector_->setActive(shown);
  applyTexts();
}

void WindowHeader::applyTexts() {
  // subtitle_ is only ever the StyledLine created in the constructor, which is what makes this
  // cast hold.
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

}  // namespace kestrune::app
