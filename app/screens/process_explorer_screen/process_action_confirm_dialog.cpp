#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/theme_context.h"

namespace kestrune::app {

namespace {

void paintButton(QPushButton* button, const QColor& background, const QColor& text) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, background);
  palette.setColor(QPalette::ButtonText, text);
  button->setPalette(palette);
}

}  // namespace

ProcessActionConfirmDialog::ProcessActionConfirmDialog(const QString& title, const QString& message,
                                                       bool destructive,
                                                       const QString& confirmLabel,
                                                       const QString& cancelLabel, QWidget* parent)
    : QDialog(parent),
      destructive_(destructive),
      title_(new QLabel(title, this)),
      message_(new QLabel(message, this)),
      cancel_(new QPushButton(cancelLabel, this)),
      confirm_(new QPushButton(confirmLabel, this)) {
  // A dialog is a window of its own: it takes the theme of the screen that opens it.
  if (parent != nullptr) applyThemeContext(this, paletteFor(parent), motionEnabledFor(parent));
  const KestrunePalette& palette = paletteFor(this);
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
    paintButton(confirm_, palette.dangerRed, Qt::white);
    confirm_->setFocusPolicy(Qt::NoFocus);
    confirm_->setAutoDefault(false);
    confirm_->setDefault(false);
  } else {
    paintButton(confirm_, palette.accent, Qt::white);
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
