#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QTimer;

namespace kestrune::app {

// The short message bar at the bottom of the page: one notice at a time, each shown for four
// seconds (unless told otherwise), later ones queued in order. Texts are plain (they may carry
// names, paths and errors).
class NoticeHost : public QWidget {
 public:
  static constexpr int kDisplayMs = 4000;

  explicit NoticeHost(QWidget* page);

  // Shows `text` now, or after the notices before it.
  void showNotice(const QString& text);

  // How long each notice stays, in milliseconds; a new duration applies from the next notice.
  int displayDuration() const { return displayMs_; }
  void setDisplayDuration(int ms) { displayMs_ = ms; }

  // The notice on screen, empty when none.
  QString currentText() const;
  // Every notice asked for so far, in order, shown or still queued (tests read it).
  const QStringList& history() const { return history_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showNext();
  void place();
  // Gives the text the theme's colour and type; again on every theme change.
  void applyLook();

  QLabel* label_;
  QTimer* timer_;
  QStringList queue_;
  QStringList history_;
  int displayMs_ = kDisplayMs;
};

}  // namespace kestrune::app
