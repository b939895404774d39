#include "runtime/plugins/file_dialogs_plugin.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPromise>
#include <memory>

namespace kestrune::runtime {

QString QtFileDialogs::nameFilterFor(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) {
    if (!extension.isEmpty()) patterns.push_back(QStringLiteral("*.") + extension);
  }
  if (patterns.isEmpty()) return {};
  return QStringLiteral("%1 (%2)").arg(extensions.first().toUpper(),
                                       patterns.join(QLatin1Char(' ')));
}

QFuture<std::optional<QString>> QtFileDialogs::saveFile(const SaveFileRequest& request) {
  if (runner_) return runner_(parent_, request);
  return runQtDialog(request);
}

QString QtFileDialogs::startFolder(const SaveFileRequest& request) const {
  if (!request.initialDirectory.isEmpty()) return request.initialDirectory;
  // Where the user saved last, while it is still there; else the home folder (never the folder
  // the program happened to be started in).
  if (!lastFolder_->isEmpty() && QFileInfo(*lastFolder_).isDir()) return *lastFolder_;
  return QDir::homePath();
}

QFuture<std::optional<QString>> QtFileDialogs::runQtDialog(const SaveFileRequest& request) {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> result = promise->future();

  auto* dialog = new QFileDialog(parent_ ? parent_->window() : nullptr, request.dialogTitle);
  // A dialog is a window of its own and would take the application's palette and language: it
  // takes the ones the app gave its window instead, so it is dark in the dark theme.
  dialog->setAttribute(Qt::WA_WindowPropagation);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(startFolder(request));
  if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
  const QString filter = nameFilterFor(request.allowedExtensions);
  if (!filter.isEmpty()) {
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(request.allowedExtensions.first());
  }
  // Exactly one of the two completes the promise: a choice, or the dialog closing without one.
  auto settled = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [promise, settled, lastFolder = lastFolder_](const QString& path) {
                     if (std::exchange(*settled, true)) return;
                     *lastFolder = QFileInfo(path).absolutePath();
                     promise->addResult(std::optional<QString>(path));
                     promise->finish();
                   });
  QObject::connect(dialog, &QDialog::finished, dialog, [promise, settled](int) {
    if (std::exchange(*settled, true)) return;
    promise->addResult(std::optional<QString>());
    promise->finish();
  });
  dialog->open();
  return result;
}

void FileDialogsPlugin::registerWith(PluginRegistrar& registrar) {
  auto dialogs = std::make_shared<QtFileDialogs>(registrar.view());
  registrar.publish<FileDialogs>(dialogs);
  registrar.publish<QtFileDialogs>(dialogs);
}

}  // namespace kestrune::runtime
