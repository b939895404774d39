#pragma once

// The value of an inspector fact: plain text laid out from a bounded prefix, selectable and
// copyable like a text label, wrapping anywhere inside a word that is wider than the line.

#include <QString>
#include <QWidget>
#include <memory>

class QTextLayout;

namespace kestrune::app {

// Monospaced value text. It wraps at word boundaries and, where a word is wider than the line,
// inside the word, so the end of every value is on screen. Only the first kShownValueClusters
// grapheme clusters are laid out, then "…"; copying a selection that reaches the "…" copies the
// whole rest of the value. A right-click offers Copy (of the selection, or of the whole value when
// nothing is selected) and Select All; Ctrl+C and Ctrl+A work once the text has focus.
class DetailValueText : public QWidget {
  Q_OBJECT

 public:
  explicit DetailValueText(QWidget* parent = nullptr);
  ~DetailValueText() override;

  // Shows `value`, or `emptyText` when `value` is empty; a new value clears the selection.
  void setValue(const QString& value, const QString& emptyText);
  // The text shown (bounded, "…" at its end when cut).
  const QString& text() const { return shown_; }
  const QString& value() const { return value_; }

  // Selects `length` units of the shown text from `start`.
  void setSelection(qsizetype start, qsizetype length);
  void selectAll();
  bool hasSelectedText() const { return anchor_ != cursor_; }
  // The text a copy puts on the clipboard: the selected part of the whole value.
  QString selectedText() const;
  void copy() const;

  // The height of `shown` laid out in `font` at `width`, the way this widget lays it out.
  static int textHeight(const QString& shown, const QFont& font, double width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  const QTextLayout& layout() const;
  qsizetype positionAt(const QPointF& point) const;
  void offerSelection() const;

  QString value_;
  QString shown_;
  qsizetype shownPrefix_ = 0;  // units of `value_` that `shown_` shows
  bool cut_ = false;
  qsizetype anchor_ = 0;
  qsizetype cursor_ = 0;
  bool selecting_ = false;
  mutable std::unique_ptr<QTextLayout> layout_;
  mutable int layoutWidth_ = -1;
};

}  // namespace kestrune::app
