#pragma once

// The context menus' look: a QMenu drawn like the explorer's popup menus (panel surface, a hairline
// edge, corner radius 8, 12-px text); entries marked destructive show in the danger colour.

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

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyLook();

  class Style;
  Style* style_;
};

}  // namespace kestrune::app
