#pragma once

// A face (any widget) that opens a small menu of values below itself: the polling-interval and
// saved-filters menus. The menu is a popup window: a click outside closes it and still reaches the
// widget below; a click on the face closes it without opening it again.

#include <QPointer>
#include <QVariant>
#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

// One menu entry: the value handed back and its label (plain text).
struct KsPopupEntry {
  QVariant value;
  QString label;
};

class KsPopupSurface;

// The face plus its menu (see the file comment).
class KsPopupButton : public KsControl {
  Q_OBJECT

 public:
  // Takes `face` as its child; the face is deaf to the pointer, the button takes the taps.
  explicit KsPopupButton(QWidget* face, QWidget* parent = nullptr);
  ~KsPopupButton() override;

  // The text shown on hover (plain text).
  void setTooltip(const QString& text);
  // The menu's entries, in order.
  void setEntries(QList<KsPopupEntry> entries);
  // Called with the picked entry's value after the menu has closed.
  void setOnSelected(std::function<void(const QVariant&)> onSelected);
  // The menu's width (180 unless set).
  void setMenuWidth(int width);

  // Opens the menu 4 px below the face's bottom-left corner (nothing without entries).
  void showMenu();
  // Closes the menu, if open.
  void hideMenu();
  // Whether the menu is open.
  bool isMenuOpen() const;
  // The open menu, or null while closed.
  KsPopupSurface* menu() const { return isMenuOpen() ? menu_.data() : nullptr; }
  // The face.
  QWidget* face() const { return face_; }
  QSize sizeHint() const override { return face_->sizeHint(); }

 protected:
  std::vector<QColor> lookColors() const override { return {}; }
  void activate() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* face_;
  QList<KsPopupEntry> entries_;
  std::function<void(const QVariant&)> onSelected_;
  int menuWidth_ = 180;
  QPointer<KsPopupSurface> menu_;
};

class KsPopupRow;

// The menu card: one row per entry on the panel surface inside a hairline edge. Its corners are
// rounded where the desktop shows translucent windows and square and opaque where it does not,
// by the same rule as the context menus (KsMenu::desktopShowsTranslucency).
class KsPopupSurface : public QWidget {
  Q_OBJECT

 public:
  // A popup window of `width` holding `entries`; `onPick` runs with a picked entry's value.
  // `owner` (the popup button) is the window's parent and lends it its palette and language.
  KsPopupSurface(const QList<KsPopupEntry>& entries, std::function<void(const QVariant&)> onPick,
                 int width, QWidget* owner);

  // The rows, in entry order.
  const QList<KsPopupRow*>& rows() const { return rows_; }
  // The screen rectangle a press may land on to close the menu without being passed on.
  void setFaceRect(const QRect& globalRect) { faceRect_ = globalRect; }
  // The row Up, Down and Enter act on (-1: none yet).
  int currentRow() const { return current_; }
  // Rounded and translucent, or square and opaque; a new card asks the desktop.
  void setRounded(bool rounded);
  bool isRounded() const { return rounded_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Hands a press that closed the menu to the widget below it.
  static void replayPress(const QMouseEvent& press);

  void setCurrentRow(int row);

  QList<KsPopupRow*> rows_;
  QRect faceRect_;
  int current_ = -1;
  bool rounded_ = true;
};

// One entry of the menu: its label on a hover wash; a tap picks it.
class KsPopupRow : public KsControl {
  Q_OBJECT

 public:
  KsPopupRow(KsPopupEntry entry, std::function<void(const QVariant&)> onPick, QWidget* parent);

  // The entry shown.
  const KsPopupEntry& entry() const { return entry_; }
  // The keyboard's current row shows the hover wash too.
  void setCurrent(bool current);
  // Picks the entry (a tap, or Enter on the current row).
  void pick() { activate(); }
  QSize sizeHint() const override { return QSize(100, 28); }

 protected:
  std::vector<QColor> lookColors() const override;
  bool wantsGlow() const override { return false; }
  void activate() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  KsPopupEntry entry_;
  std::function<void(const QVariant&)> onPick_;
  bool current_ = false;
};

}  // namespace kestrune::app
