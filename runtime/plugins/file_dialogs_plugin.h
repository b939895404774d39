#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "runtime/plugin_registry.h"
#include "runtime/plugins/file_dialogs.h"

namespace kestrune::runtime {

// The save-file dialog over QFileDialog, opened window-modal without blocking the event loop.
class QtFileDialogs : public FileDialogs {
 public:
  // Shows a dialog for `request` over `parent` and completes with the chosen path or none.
  using DialogRunner =
      std::function<QFuture<std::optional<QString>>(QWidget* parent, const SaveFileRequest&)>;

  explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

  QFuture<std::optional<QString>> saveFile(const SaveFileRequest& request) override;

  // Replaces the dialog (tests answer for the user); an empty runner restores QFileDialog.
  void setDialogRunner(DialogRunner runner) { runner_ = std::move(runner); }

  // The name filter QFileDialog shows for `extensions` ("JSON (*.json)"); empty for none.
  static QString nameFilterFor(const QStringList& extensions);

 private:
  QFuture<std::optional<QString>> runQtDialog(const SaveFileRequest& request);

  QPointer<QWidget> parent_;
  DialogRunner runner_;
};

// Publishes QtFileDialogs as FileDialogs (and as itself, for the test seam).
struct FileDialogsPlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
