#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "runtime/plugin_registry.h"
#include "runtime/plugins/file_dialogs.h"

namespace kestrune::runtime {

// The save-file dialog over QFileDialog, opened window-modal without blocking the event loop, in
// the look and language of the window, in the folder of the last file chosen (the home folder
// before any) unless the request names one.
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
  // The folder the dialog opens in.
  QString startFolder(const SaveFileRequest& request) const;

  QPointer<QWidget> parent_;
  DialogRunner runner_;
  // The folder of the last file chosen (empty before any); shared with the open dialog.
  std::shared_ptr<QString> lastFolder_ = std::make_shared<QString>();
};

// Publishes QtFileDialogs as FileDialogs (and as itself, for the test seam).
struct FileDialogsPlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
