#include "runtime/plugins/file_dialogs_plugin.h"

#include <QFileDialog>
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

QFuture<std::optional<QString>> QtFileDialogs::runQtDialog(const SaveFileRequest& request) {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> result = promise->future();

  auto* dialog = new QFileDialog(parent_ ? parent_->window() : nullptr, request.dialogTitle);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!request.initialDirectory.isEmpty()) dialog->setDirectory(request.initialDirectory);
  if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
  const QString filter = nameFilterFor(request.allowedExtensions);
  if (!filter.isEmpty()) {
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(request.allowedExtensions.first());
  }
  // Exactly one of the two completes the promise: a choice, or the dialog closing without one.
  auto settled = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [promise, settled](const QString& path) {
                     if (std::exchange(*settled, true)) return;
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
