#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

// The confirm button: filled with exactly its colour and labelled in white (the stock style would
// lighten and desaturate the fill into a pale wash the white label cannot be read on).
class FilledButton : public QPushButton {
 public:
  static constexpr int kGlow = 3;

  FilledButton(const QString& label, QColor fill, QColor glow, QWidget* parent)
      : QPushButton(label, parent), fill_(fill), glow_(glow) {
    setAttribute(Qt::WA_Hover);
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * (kPadding + kGlow),
            std::max(kMinHeight, metrics.height() + 12) + 2 * kGlow};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(kGlow, kGlow, -kGlow, -kGlow);
    if (hasFocus()) {
      painter.setPen(QPen(glow_, kGlow));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(face.adjusted(-kGlow / 2.0, -kGlow / 2.0, kGlow / 2.0, kGlow / 2.0),
                              kRadius + kGlow / 2.0, kRadius + kGlow / 2.0);
    }
    QColor fill = fill_;
    if (isDown()) {
      fill = fill_.darker(112);
    } else if (underMouse()) {
      fill = fill_.darker(106);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(face, kRadius, kRadius);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
  }

 private:
  static constexpr int kPadding = 14;
  static constexpr int kMinHeight = 30;
  static constexpr double kRadius = 7;

  QColor fill_;
  QColor glow_;
};

}  // namespace

ProcessActionConfirmDialog::ProcessActionConfirmDialog(const QString& title, const QString& message,
                                                       bool destructive,
                                                       const QString& confirmLabel,
                                                       const QString& cancelLabel, QWidget* parent)
    : QDialog(parent),
      destructive_(destructive),
      title_(new QLabel(title, this)),
      message_(new QLabel(message, this)),
      cancel_(new QPushButton(cancelLabel, this)) {
  // A dialog is a window of its own: it takes the theme of the screen that opens it.
  if (parent != nullptr) applyThemeContext(this, paletteFor(parent), motionEnabledFor(parent));
  const KestrunePalette& palette = paletteFor(this);
  confirm_ = new FilledButton(confirmLabel, destructive ? palette.dangerRed : palette.accent,
                              palette.focusGlow, this);
  setWindowTitle(title);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(KestruneType::ui(palette.textPrimary, 16, 700).font);
  // The message names a process; plain text keeps a name such as "<img src=...>" inert.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setMaximumWidth(360);
  message_->setFont(KestruneType::ui(palette.textSecondary, 13, 500).font);
  QPalette messagePalette = message_->palette();
  messagePalette.setColor(QPalette::WindowText, palette.textSecondary);
  message_->setPalette(messagePalette);

  cancel_->setFlat(true);
  cancel_->setAutoDefault(true);
  if (destructive) {
    confirm_->setFocusPolicy(Qt::NoFocus);
    confirm_->setAutoDefault(false);
    confirm_->setDefault(false);
  } else {
    confirm_->setAutoDefault(true);
    confirm_->setDefault(true);
  }
  if (!destructive) setTabOrder(confirm_, cancel_);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  layout->addWidget(title_);
  layout->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  layout->addLayout(buttons);
}

void ProcessActionConfirmDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog picks its first focus after this event; take it once that has happened too.
  QPushButton* first = destructive_ ? cancel_ : confirm_;
  first->setFocus(Qt::OtherFocusReason);
  QTimer::singleShot(0, first, [first] { first->setFocus(Qt::OtherFocusReason); });
}

}  // namespace kestrune::app
