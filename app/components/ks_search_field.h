#pragma once

// The explorer's search box: a search glyph, a frameless line edit and a clear button inside one
// painted rounded box that glows while the edit has focus. Unlike the buttons, the edit takes focus
// on a click.

#include <QLineEdit>
#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

class KsIconButton;

// The search box (see the file comment).
class KsSearchField : public KsControl {
  Q_OBJECT

 public:
  explicit KsSearchField(QWidget* parent = nullptr);

  // The edit inside (its text, selection and focus belong to the owner).
  QLineEdit* lineEdit() const { return edit_; }
  // The text in the edit.
  QString text() const { return edit_->text(); }
  // Replaces the text without calling on-changed (the owner keeping the field in step).
  void setText(const QString& text);
  // The hint shown while the text is empty.
  void setHint(const QString& hint);
  // Called with the new text on every edit by the user.
  void setOnChanged(std::function<void(const QString&)> onChanged);
  // The clear button's action; without one the button reports an empty text through on-changed.
  void setOnClear(std::function<void()> onClear);
  // The clear button's tooltip (plain text).
  void setClearTooltip(const QString& text);
  // When the clear button shows; by default while the edit's text is not empty.
  void setClearButtonRule(std::function<bool()> rule);
  // Re-evaluates the clear button's rule (the owner calls it when its own rule's input changes).
  void refreshClearButton();

  // Whether the clear button shows now.
  bool clearButtonShown() const;
  // The clear button (for focus order and tests).
  KsIconButton* clearButton() const { return clear_; }
  QSize sizeHint() const override { return QSize(240, 32); }
  QSize minimumSizeHint() const override { return QSize(120, 32); }

 protected:
  std::vector<QColor> lookColors() const override;
  bool wantsGlow() const override { return edit_->hasFocus(); }
  bool activatable() const override { return false; }
  double glowRadius() const override { return 8; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void layoutParts();
  void applyEditLook();
  void clearPressed();

  class CaretEdit;
  QLineEdit* edit_;
  KsIconButton* clear_;
  std::function<void(const QString&)> onChanged_;
  std::function<void()> onClear_;
  std::function<bool()> clearRule_;
};

}  // namespace kestrune::app
