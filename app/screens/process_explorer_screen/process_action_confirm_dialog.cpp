#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

constexpr int kGlow = 3;
constexpr int kPadding = 14;
constexpr int kMinHeight = 30;
constexpr double kRadius = 7;

// Both buttons leave room for the focus glow around their face and share one size rule.
QSize buttonSize(const QPushButton& button) {
  const QFontMetrics metrics(button.font());
  return {metrics.horizontalAdvance(button.text()) + 2 * (kPadding + kGlow),
          std::max(kMinHeight, metrics.height() + 12) + 2 * kGlow};
}

QRectF faceOf(const QPushButton& button) {
  return QRectF(button.rect()).adjusted(kGlow, kGlow, -kGlow, -kGlow);
}

// The focus glow around a button's face: drawn while the button has the keyboard focus.
void paintGlow(QPainter& painter, const QRectF& face, const QColor& glow) {
  painter.setPen(QPen(glow, kGlow));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(face.adjusted(-kGlow / 2.0, -kGlow / 2.0, kGlow / 2.0, kGlow / 2.0),
                          kRadius + kGlow / 2.0, kRadius + kGlow / 2.0);
}

// The confirm button: filled with exactly its colour and labelled in white (the stock style would
// lighten and desaturate the fill into a pale wash the white label cannot be read on).
class FilledButton : public QPushButton {
 public:
  FilledButton(const QString& label, QColor fill, QColor glow, QWidget* parent)
      : QPushButton(label, parent), fill_(fill), glow_(glow) {
    setAttribute(Qt::WA_Hover);
  }

  QSize sizeHint() const override { return buttonSize(*this); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceOf(*this);
    if (hasFocus()) paintGlow(painter, face, glow_);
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
  QColor fill_;
  QColor glow_;
};

// The cancel button, the theme's text button: a label in the primary text colour on no fill, the
// hover wash under the pointer and the focus glow while it has the focus (the stock flat button
// shows no focus at all).
class TextButton : public QPushButton {
 public:
  TextButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    setAttribute(Qt::WA_Hover);
  }

  QSize sizeHint() const override { return buttonSize(*this); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KestrunePalette& palette = paletteFor(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceOf(*this);
    if (hasFocus()) paintGlow(painter, face, palette.focusGlow);
    if (isDown() || underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(isDown() ? palette.accentWash : palette.hoverWash);
      painter.drawRoundedRect(face, kRadius, kRadius);
    }
    painter.setPen(palette.textPrimary);
    painter.setFont(font());
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

// Whether `event` is input that the dialog keeps from the windows behind it.
bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// Whether `type` is a press: a press outside the dialog answers it.
bool isPress(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
         type == QEvent::NonClientAreaMouseButtonPress ||
         type == QEvent::NonClientAreaMouseButtonDblClick || type == QEvent::TouchBegin ||
         type == QEvent::TabletPress;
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
      cancel_(new TextButton(cancelLabel, this)) {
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

  cancel_->setAutoDefault(true);
  if (destructive) {
    // Reached by Tab and pressed with Space, but never the default: Enter cannot send the signal.
    confirm_->setFocusPolicy(Qt::TabFocus);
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

ProcessActionConfirmDialog::~ProcessActionConfirmDialog() {
  qApp->removeEventFilter(this);
}

void ProcessActionConfirmDialog::open() {
  // Shown without Qt's window modality, which would swallow a click on the window behind before
  // anyone sees it; the event filter keeps that window's input away instead.
  setResult(0);
  show();
}

bool ProcessActionConfirmDialog::isOutside(const QObject* target) const {
  const QWindow* own = windowHandle();
  if (target->isWidgetType()) {
    const QWidget* top = static_cast<const QWidget*>(target)->window();
    for (const QWidget* w = top; w != nullptr; w = w->parentWidget()) {
      if (w == this) return false;
    }
    return top->windowType() != Qt::ToolTip;
  }
  if (const auto* window = qobject_cast<const QWindow*>(target)) {
    for (const QWindow* w = window; w != nullptr; w = w->transientParent()) {
      if (w == own) return false;
    }
    return window->type() != Qt::ToolTip;
  }
  return false;
}

bool ProcessActionConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
  if (!isVisible()) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowActivate && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isWindow() && isOutside(watched)) {
    // The window behind came to the front without a click on it: keys still belong here.
    QTimer::singleShot(0, this, [this] {
      raise();
      activateWindow();
    });
    return false;
  }
  if (!isInput(type) || !isOutside(watched)) return false;
  if (isPress(type)) reject();
  return true;
}

void ProcessActionConfirmDialog::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QDialog::hideEvent(event);
}

void ProcessActionConfirmDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Input for the other windows passes here first while the dialog is up (see open()).
  qApp->installEventFilter(this);
  // The dialog picks its first focus after this event; take it once that has happened too.
  QPushButton* first = destructive_ ? cancel_ : confirm_;
  first->setFocus(Qt::OtherFocusReason);
  QTimer::singleShot(0, first, [first] { first->setFocus(Qt::OtherFocusReason); });
}

}  // namespace kestrune::app
