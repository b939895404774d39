#pragma once

// The two views the launcher shows before the application root exists: a spinner while start-up
// runs, and the error page when it failed. Both use the light palette and the system's language.

#include <QString>
#include <QWidget>
#include <optional>

#include "app/l10n/l10n.h"

class QLabel;
class QPlainTextEdit;

namespace kestrune::app {

// An empty page with a turning 28 x 28 arc (stroke 2) in its centre.
class BootstrapLoadingScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIndicatorSize = 28;
  static constexpr double kStrokeWidth = 2.0;

  explicit BootstrapLoadingScreen(QWidget* parent = nullptr);

  // Where the indicator is drawn.
  QRect indicatorRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int timerId_ = 0;
  int phaseMs_ = 0;
};

// The start-up failure: an error icon, the title, the explanation and a box with the error text
// (and its stack trace after a blank line) as selectable plain text in a monospace font.
class BootstrapErrorScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxContentWidth = 720;

  // `error` is the failure's text in both languages; the box shows the view's one.
  BootstrapErrorScreen(TextInBothLanguages error, std::optional<QString> stackTrace,
                       QWidget* parent = nullptr);

  // The text in the box: the error in the view's language, then "\n\n" and the stack trace when
  // there is one.
  QString detailText() const;
  QString titleText() const;
  QString explanationText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void applyColors();

  TextInBothLanguages error_;
  std::optional<QString> stackTrace_;
  QLabel* title_ = nullptr;
  QLabel* explanation_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
};

}  // namespace kestrune::app
