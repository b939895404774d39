#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrune::app {

// The question before a signal is sent: a title, the message naming the process and two buttons.
// A destructive confirmation is drawn in red and does not take the focus when the dialog opens and
// is never the default, so Enter cannot send it; Tab reaches it and Space confirms it. Otherwise
// the confirm button has the focus and Enter or Space confirm. The focused button shows the focus
// glow. Escape and a press anywhere else in the application's windows answer no; while the dialog
// is up nothing else in those windows takes input.
class ProcessActionConfirmDialog : public QDialog {
 public:
  ProcessActionConfirmDialog(const QString& title, const QString& message, bool destructive,
                             const QString& confirmLabel, const QString& cancelLabel,
                             QWidget* parent = nullptr);
  ~ProcessActionConfirmDialog() override;

  // Shows the dialog; the answer comes through finished() (see the class comment).
  void open() override;

  bool destructive() const { return destructive_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether `target` (a widget or a window) lies outside the dialog and the windows it owns.
  bool isOutside(const QObject* target) const;

  bool destructive_;
  QLabel* title_;
  QLabel* message_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

}  // namespace kestrune::app
