#pragma once

#include <QPoint>
#include <functional>

#include "runtime/plugin_registry.h"

class QAction;
class QMenu;
class QWidget;

namespace kestrune::runtime {

// Popup menus in the app's own style: the app supplies the menu class once (its styled QMenu), and
// every context menu is made here.
class ContextMenus {
 public:
  using MenuFactory = std::function<QMenu*(QWidget* parent)>;

  // Sets the maker of menus; a plain QMenu until one is set.
  void setMenuFactory(MenuFactory factory) { factory_ = std::move(factory); }

  // A new, empty menu owned by `parent`.
  QMenu* createMenu(QWidget* parent) const;

  // Shows `menu` at `globalPos` without blocking; the chosen action triggers as usual.
  void popup(QMenu& menu, QPoint globalPos) const;

 private:
  MenuFactory factory_;
};

// Publishes ContextMenus.
struct ContextMenusPlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
