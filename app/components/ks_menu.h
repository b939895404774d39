#pragma once

// The context menus' look: a QMenu drawn like the explorer's popup menus (panel surface, a hairline
// edge, corner radius 8, 12-px text); entries marked destructive show in the danger colour. The
// rounded corners need a translucent window; where the desktop cannot show one (X11 without a
// compositing manager, which shows the clear corners black) the card is square and opaque.

#include <QMenu>

namespace kestrune::app {

// A QMenu in the explorer's look (see the file comment); colours follow the palette of `parent`.
class KsMenu : public QMenu {
  Q_OBJECT

 public:
  explicit KsMenu(QWidget* parent = nullptr);
  ~KsMenu() override;

  // Marks `action` destructive (drawn in the danger colour) or not.
  static void setDestructive(QAction* action, bool destructive);
  // Whether `action` is marked destructive.
  static bool isDestructive(const QAction* action);

  // Whether the desktop shows translucent windows: on X11 only while a compositing manager owns
  // the screen's _NET_WM_CM_S<n> selection; always elsewhere (Wayland composites, and the other
  // platforms draw what they are given). Asked again for every new menu.
  static bool desktopShowsTranslucency();
  // Rounded and translucent, or square and opaque; a new menu asks the desktop.
  void setRounded(bool rounded);
  bool isRounded() const { return rounded_; }

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyLook();

  class Style;
  Style* style_;
  bool rounded_ = true;
};

}  // namespace kestrune::app
