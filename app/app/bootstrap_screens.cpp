/*
 * Implements the two start-up views. The loading screen paints a turning arc, driven by a 16 ms
 * timer that runs only while the screen is shown. The error screen builds a scrollable, centred
 * column with an icon, a title, an explanation and a read-only monospace box. It refreshes its
 * texts when the locale changes and its label colours when the palette changes. Each paint reads
 * its colours through paletteFor, so a new palette appears on the next repaint.
 */
#include "app/app/bootstrap_screens.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// The error-outline glyph, 36 px; drawn by hand when the glyph set is not embedded.
class ErrorIcon : public QWidget {
 public:
  explicit ErrorIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bootstrapErrorIcon"));
    setFixedSize(36, 36);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour scheme's error role is the palette's danger red.
    const QColor error = paletteFor(this).dangerRed;
    // "error" is a filled disc in both glyph styles; the ring is "error_outline".
    const QString glyph = QStringLiteral("outlined/error_outline");
    // Uses the embedded glyph when it exists; otherwise it draws the same shape by hand below.
    if (hasIcon(glyph)) {
      paintIcon(painter, QRectF(rect()), glyph, error);
      return;
    }
    // The glyph's shape: a ring with an exclamation mark, in a 24-unit grid scaled to 36.
    painter.scale(width() / 24.0, height() / 24.0);
    painter.setPen(QPen(error, 2));
    // The ring spans units 3 to 21 with a 2-unit pen, which centres it on unit 12.
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    painter.setPen(Qt::NoPen);
    painter.setBrush(error);
    // The bar of the exclamation mark covers x 11 to 13 and y 7 to 13; the dot below covers y 15
    // to 17.
    painter.drawRect(QRectF(11, 7, 2, 6));
    painter.drawRect(QRectF(11, 15, 2, 2));
  }
};

// The error box's face: the highest surface container, a 1-px divider border, corner radius 6.
class ErrorBox : public QWidget {
 public:
  explicit ErrorBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const KestrunePalette& palette = paletteFor(this);
    QPainter painter(this);
    paintCardFrame(painter, rect(), 6, palette.raisedSurface, palette.hairline);
  }
};

}  // namespace

BootstrapLoadingScreen::BootstrapLoadingScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("bootstrapLoadingScreen"));
}

QRect BootstrapLoadingScreen::indicatorRect() const {
  QRect box(0, 0, kIndicatorSize, kIndicatorSize);
  // The box is centred in the widget. For example, on a 200 x 100 screen the centre is (99, 49),
  // so the 28-px box starts at (86, 36).
  box.moveCenter(rect().center());
  return box;
}

void BootstrapLoadingScreen::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.fillRect(rect(), palette.windowBackground);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette.accent, kStrokeWidth, Qt::SolidLine, Qt::FlatCap));
  // The rectangle is inset by half the pen width, 1 px on each side, so the 2-px stroke stays
  // inside the 28-px box (a 26 x 26 arc rectangle).
  const QRectF arc =
      QRectF(indicatorRect())
          .adjusted(kStrokeWidth / 2, kStrokeWidth / 2, -kStrokeWidth / 2, -kStrokeWidth / 2);
  // The arc turns once every 1.4 s while its length breathes between 30 and 270 degrees.
  const double turn = phaseMs_ / 1400.0;
  // breath goes from 0 to 1 and back over each 1333 ms. At 0 ms it is 0, giving a 30° arc; near
  // 666 ms it is 1, giving 270°.
  const double breath = (1 - std::cos(phaseMs_ / 1333.0 * 2 * M_PI)) / 2;
  // Qt arc angles are in sixteenths of a degree, so 30° becomes 480.
  const int span = static_cast<int>((30 + 240 * breath) * 16);
  // The negative angle moves the start clockwise by 360° every 1400 ms; fmod keeps it within one
  // turn.
  const int start = static_cast<int>(std::fmod(-turn * 360.0, 360.0) * 16);
  // A negative span draws the arc clockwise from its start.
  painter.drawArc(arc, start, -span);
}

void BootstrapLoadingScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The id guard stops a second timer from starting when the widget receives several show events.
  if (!timerId_) timerId_ = startTimer(16);
}

void BootstrapLoadingScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // exchange resets the id to 0, so the next show starts a new timer.
  if (timerId_) killTimer(std::exchange(timerId_, 0));
}

void BootstrapLoadingScreen::timerEvent(QTimerEvent*) {
  // The counter wraps at 1400 × 1333 ms. Both periods divide that value exactly, so neither the
  // turn nor the breath jumps at the wrap, and the int never grows without bound.
  phaseMs_ = (phaseMs_ + 16) % (1400 * 1333);
  // Only the indicator is repainted, with a 2-px margin for the antialiased edge.
  update(indicatorRect().adjusted(-2, -2, 2, 2));
}

BootstrapErrorScreen::BootstrapErrorScreen(TextInBothLanguages error,
                                           std::optional<QString> stackTrace, QWidget* parent)
    : QWidget(parent), error_(std::move(error)), stackTrace_(std::move(stackTrace)) {
  setObjectName(QStringLiteral("bootstrapErrorScreen"));
  const KestrunePalette& palette = paletteFor(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width. The viewport does not fill its background, so this
  // screen's own paintEvent background shows through.
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(32, 32, 32, 32);
  auto* column = new QWidget(page);
  column->setMaximumWidth(kMaxContentWidth);
  // Stretch 1 lets the column fill the width up to its 720-px cap inside the page's 32-px margins;
  // the column is centred vertically.
  centring->addWidget(column, 1, Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* icon = new ErrorIcon(column);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addSpacing(16);

  title_ = new QLabel(column);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  // The title-large style.
  title_->setFont(KestruneType::ui(palette.textPrimary, 17, 700).font);
  layout->addWidget(title_);
  layout->addSpacing(12);

  explanation_ = new QLabel(column);
  explanation_->setTextFormat(Qt::PlainText);
  explanation_->setAlignment(Qt::AlignHCenter);
  explanation_->setWordWrap(true);
  // The body-medium style.
  explanation_->setFont(KestruneType::ui(palette.textPrimary, 13, 500).font);
  layout->addWidget(explanation_);
  layout->addSpacing(20);

  // The error box: selectable plain text, never rich text (error texts carry paths and names).
  auto* box = new ErrorBox(column);
  auto* boxLayout = new QVBoxLayout(box);
  // The 1-px margins keep the text edit inside the divider border that ErrorBox paints.
  boxLayout->setContentsMargins(1, 1, 1, 1);
  detail_ = new QPlainTextEdit(box);
  boxLayout->addWidget(detail_);
  detail_->setObjectName(QStringLiteral("bootstrapErrorDetail"));
  detail_->setReadOnly(true);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  detail_->setFrameShape(QFrame::NoFrame);
  // Long paths without spaces wrap at any character, because the horizontal scroll bar is turned
  // off.
  detail_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The body-small style with the family "monospace".
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  mono.setWeight(QFont::Medium);
  detail_->setFont(mono);
  detail_->document()->setDocumentMargin(12);
  QPalette boxPalette = detail_->palette();
  // A transparent base lets the ErrorBox face show behind the text, which uses the secondary text
  // colour.
  boxPalette.setColor(QPalette::Base, Qt::transparent);
  boxPalette.setColor(QPalette::Text, palette.textSecondary);
  detail_->setPalette(boxPalette);
  detail_->viewport()->setAutoFillBackground(false);
  // The height is computed once, from the text in the current language. For example, 3 newlines
  // give 4 lines, and with a 15-px line spacing that is 24 + 60 + 8 = 92 px. The height is capped
  // at 360, and a later locale change does not resize the box.
  const int lines = static_cast<int>(detailText().count(QLatin1Char('\n'))) + 1;
  const int lineHeight = QFontMetrics(mono).lineSpacing();
  detail_->setFixedHeight(std::min(24 + lineHeight * lines + 8, 360));
  layout->addWidget(box);

  scroll->setWidget(page);
  // Fills the texts and colours once; later changes arrive through changeEvent.
  retranslate();
  applyColors();
}

QString BootstrapErrorScreen::detailText() const {
  // Chooses the error's text for the localization this widget currently has.
  const QString& error = error_.in(localizationOf(this));
  return stackTrace_ ? error + QStringLiteral("\n\n") + *stackTrace_ : error;
}

QString BootstrapErrorScreen::titleText() const {
  return tx(this, "Kestrune could not finish starting.", "Kestrune konnte nicht gestartet werden.");
}

QString BootstrapErrorScreen::explanationText() const {
  return tx(this, "The app window is alive, but one of the startup services failed.",
            "Das App-Fenster ist aktiv, aber ein Startdienst ist fehlgeschlagen.");
}

void BootstrapErrorScreen::retranslate() {
  title_->setText(titleText());
  explanation_->setText(explanationText());
  detail_->setPlainText(detailText());
}

void BootstrapErrorScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A locale change refills all three texts; a palette change only recolours the two labels.
  if (event->type() == QEvent::LocaleChange) retranslate();
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void BootstrapErrorScreen::applyColors() {
  const KestrunePalette& palette = paletteFor(this);
  // A single palette, copied from the title, is applied to both labels.
  QPalette text = title_->palette();
  text.setColor(QPalette::WindowText, palette.textPrimary);
  title_->setPalette(text);
  explanation_->setPalette(text);
}

void BootstrapErrorScreen::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  // Fills the whole screen, because neither the scroll viewport nor the page paints a background.
  painter.fillRect(rect(), palette.windowBackground);
}

}  // namespace kestrune::app
