#pragma once

// One line of painted text cut with an ellipsis; never interpreted as markup.

#include <QWidget>
#include <functional>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

// A single line of plain text in a text style chosen from the palette in force, aligned as asked
// and elided at the right.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  using StyleFor = std::function<TextStyle(const KestrunePalette&)>;
  explicit ElidedLabel(StyleFor style, QWidget* parent = nullptr,
                       Qt::Alignment alignment = Qt::AlignLeft);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  TextStyle style() const;

  StyleFor style_;
  Qt::Alignment alignment_;
  QString text_;
};

}  // namespace kestrune::app
