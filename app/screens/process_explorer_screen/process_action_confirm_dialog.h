#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrune::app {

// The question before a signal is sent: a title, the message naming the process and two buttons.
// A destructive confirmation is drawn in red and never takes the focus, so Enter cannot send it;
// otherwise the confirm button has the focus and Enter or Space confirm. Escape answers no.
class ProcessActionConfirmDialog : public QDialog {
 public:
  ProcessActionConfirmDialog(const QString& title, const QString& message, bool destructive,
                             const QString& confirmLabel, const QString& cancelLabel,
                             QWidget* parent = nullptr);

  bool destructive() const { return destructive_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool destructive_;
  QLabel* title_;
  QLabel* message_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

}  // namespace kestrune::app
