/*
 * Makes menus with the app-supplied factory, else a plain QMenu, and pops them up at a global
 * position.
 */
#include "runtime/plugins/context_menus_plugin.h"

#include <QMenu>

namespace kestrune::runtime {

QMenu* ContextMenus::createMenu(QWidget* parent) const {
  return factory_ ? factory_(parent) : new QMenu(parent);
}

void ContextMenus::popup(QMenu& menu, QPoint globalPos) const {
  menu.popup(globalPos);
}

void ContextMenusPlugin::registerWith(PluginRegistrar& registrar) {
  registrar.publish(std::make_shared<ContextMenus>());
}

}  // namespace kestrune::runtime
