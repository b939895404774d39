/*
 * Builds the search box from a painted frame and glyph, an embedded frameless line edit and a
 * clear icon button. The edit is a CaretEdit: NoCaretStyle gives the style's caret zero width, and
 * the edit draws its own blinking bar in the accent colour. The field filters the edit's focus
 * events to restyle its frame and glow, lays the edit out between the glyph and the clear button,
 * and shows that button by the owner's rule or else while text is present. Only user edits reach
 * on-changed, since textEdited alone is forwarded.
 */
#include "app/components/ks_search_field.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTimer>

#include "app/components/ks_icon_button.h"
#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kHeight = 32;
constexpr int kLeadGap = 11;
constexpr int kGlyph = 16;
constexpr int kGlyphGap = 8;
constexpr int kClearSide = 28;
constexpr int kTrailGap = 3;
constexpr int kEmptyClearGap = 8;
constexpr double kCaretWidth = 2;

// The line edit's own caret stays undrawn: the edit paints its caret in the accent colour.
class NoCaretStyle : public QProxyStyle {
 public:
  // Wraps a Fusion style and changes only the caret width, to 0.
  NoCaretStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

// A line edit whose blinking caret is drawn in a colour of its own.
class KsSearchField::CaretEdit : public QLineEdit {
 public:
  // The edit keeps style_ itself; the destructor detaches it with setStyle(nullptr) before
  // deleting it, so the widget never holds a deleted style.
  explicit CaretEdit(QWidget* parent) : QLineEdit(parent), style_(new NoCaretStyle) {
    setStyle(style_);
    blink_.setTimerType(Qt::CoarseTimer);
    // Each timeout flips the caret; restartBlink turns it back on after every cursor move or text
    // change, so it stays solid while typing.
    connect(&blink_, &QTimer::timeout, this, [this] {
      caretOn_ = !caretOn_;
      update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restartBlink(); });
  }
  ~CaretEdit() override {
    setStyle(nullptr);
    delete style_;
  }
  CaretEdit(const CaretEdit&) = delete;
  CaretEdit& operator=(const CaretEdit&) = delete;

  void setCaretColor(const QColor& color) {
    caretColor_ = color;
    update();
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    restartBlink();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    blink_.stop();
    update();
  }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!hasFocus() || !caretOn_ || isReadOnly()) return;
    // The edit's cursor rectangle is centred on the caret's position.
    const QRectF around(cursorRect());
    QPainter painter(this);
    painter.fillRect(QRectF(around.center().x() - kCaretWidth / 2, around.top() + 1, kCaretWidth,
                            std::max(0.0, around.height() - 2)),
                     caretColor_);
  }

 private:
  void restartBlink() {
    caretOn_ = true;
    // cursorFlashTime is a whole on-off cycle, so the timer runs at half of it: 1000 ms toggles
    // every 500 ms. A value of 0 or less, or no focus, leaves a steady caret.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
      blink_.start(flash / 2);
    } else {
      blink_.stop();
    }
    update();
  }

  QStyle* style_;
  QTimer blink_;
  QColor caretColor_;
  bool caretOn_ = true;
};

KsSearchField::KsSearchField(QWidget* parent)
    : KsControl(parent), edit_(new CaretEdit(this)), clear_(new KsIconButton(this)) {
  setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Focus given to the field lands in the edit.
  setFocusProxy(edit_);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edit_->setFrame(false);
  edit_->setFocusPolicy(Qt::StrongFocus);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  edit_->setTextMargins(0, 0, 0, 0);
  // The field watches the edit's focus changes to restyle its own frame (see eventFilter).
  edit_->installEventFilter(this);
  clear_->setIcon(QStringLiteral("filled/close"));
  clear_->setSizes(kClearSide, 16);
  clear_->setOnPressed([this] { clearPressed(); });
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto changed = onChanged_) changed(text);
  });
  // textChanged also fires for setText, so the clear button follows changes the owner makes.
  connect(edit_, &QLineEdit::textChanged, this, [this] { refreshClearButton(); });
  applyEditLook();
  refreshClearButton();
}

void KsSearchField::setText(const QString& text) {
  // An equal text is skipped, so echoing the current text back neither moves the cursor nor emits
  // textChanged.
  if (edit_->text() != text) edit_->setText(text);
}

void KsSearchField::setHint(const QString& hint) {
  edit_->setPlaceholderText(hint);
}

void KsSearchField::setOnChanged(std::function<void(const QString&)> onChanged) {
  onChanged_ = std::move(onChanged);
}

void KsSearchField::setOnClear(std::function<void()> onClear) {
  onClear_ = std::move(onClear);
}

void KsSearchField::setClearTooltip(const QString& text) {
  clear_->setTooltip(text);
}

void KsSearchField::setClearButtonRule(std::function<bool()> rule) {
  clearRule_ = std::move(rule);
  refreshClearButton();
}

bool KsSearchField::clearButtonShown() const {
  return clearRule_ ? clearRule_() : !edit_->text().isEmpty();
}

void KsSearchField::refreshClearButton() {
  const bool show = clearButtonShown();
  // isVisibleTo(this) reads the button's own visibility, so this also works while the field itself
  // is hidden.
  if (clear_->isVisibleTo(this) != show) {
    // Hiding the focused clear button hands the focus back to the edit rather than losing it.
    if (!show && clear_->hasFocus()) edit_->setFocus(Qt::OtherFocusReason);
    clear_->setVisible(show);
  }
  // Laid out every time, since the edit's width depends on whether the button shows.
  layoutParts();
}

void KsSearchField::clearPressed() {
  // On-clear takes precedence; the edit's text is left for the owner to change.
  if (auto clear = onClear_) {
    clear();
  } else if (auto changed = onChanged_) {
    changed(QString());
  }
}

std::vector<QColor> KsSearchField::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  // Two colours, read back by paintEvent through shown(0) and shown(1): fill and border, the
  // border in accent while the edit has focus.
  return {p.fieldSurface, edit_->hasFocus() ? p.accent : p.strongLine};
}

bool KsSearchField::eventFilter(QObject* watched, QEvent* event) {
  // The focus belongs to the edit, not the field, so the field's look must be refreshed from here.
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    refreshLook();
  return KsControl::eventFilter(watched, event);
}

void KsSearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(painter, rect(), 8, shown(0), shown(1));
  paintIcon(painter, QRectF(kLeadGap, (height() - kGlyph) / 2.0, kGlyph, kGlyph),
            QStringLiteral("filled/search"), paletteFor(this).textMuted);
}

void KsSearchField::resizeEvent(QResizeEvent* event) {
  layoutParts();
  KsControl::resizeEvent(event);
}

void KsSearchField::changeEvent(QEvent* event) {
  // Colours, font and caret of the edit are taken from the palette, so they are set again whenever
  // it changes.
  if (event->type() == QEvent::PaletteChange) applyEditLook();
  KsControl::changeEvent(event);
}

void KsSearchField::layoutParts() {
  const int left = kLeadGap + kGlyph + kGlyphGap;
  const bool clear = clear_->isVisibleTo(this);
  // Example, width 240: the edit starts at 11 + 16 + 8 = 35; with the button shown it is 240 − 35
  // − 31 = 174 wide, without it 197; the button sits at x 209, y 2.
  const int trailing = clear ? kClearSide + kTrailGap : kEmptyClearGap;
  edit_->setGeometry(left, 0, std::max(0, width() - left - trailing), height());
  clear_->move(width() - kTrailGap - kClearSide, (height() - kClearSide) / 2);
}

void KsSearchField::applyEditLook() {
  const KestrunePalette& p = paletteFor(this);
  QPalette qt = edit_->palette();
  // Transparent backgrounds let the painted frame show through the edit.
  qt.setColor(QPalette::Base, Qt::transparent);
  qt.setColor(QPalette::Window, Qt::transparent);
  qt.setColor(QPalette::Text, p.textPrimary);
  qt.setColor(QPalette::PlaceholderText, p.textMuted);
  qt.setColor(QPalette::Highlight, p.selectionWash);
  qt.setColor(QPalette::HighlightedText, p.textPrimary);
  edit_->setPalette(qt);
  edit_->setFont(KestruneType::ui(p.textPrimary, 13).font);
  // edit_ is created as a CaretEdit in the constructor, so this cast holds.
  static_cast<CaretEdit*>(edit_)->setCaretColor(p.accent);
}

}  // namespace kestrune::app
