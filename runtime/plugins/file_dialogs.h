#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune::runtime {

// What the save-file dialog is asked to show.
struct SaveFileRequest {
  QString dialogTitle;
  QString suggestedName;
  // File extensions offered, without the dot ("json").
  QStringList allowedExtensions;
  // Folder to open in; when empty, the folder of the last file chosen, else the home folder.
  QString initialDirectory;
};

// The file-dialogs platform service: a save-file dialog. Runs on the event loop.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Completes with the chosen path, or with none when the user cancels.
  virtual QFuture<std::optional<QString>> saveFile(const SaveFileRequest& request) = 0;
};

}  // namespace kestrune::runtime
