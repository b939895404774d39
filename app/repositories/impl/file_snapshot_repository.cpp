#include "app/repositories/impl/file_snapshot_repository.h"

#include "app/models/snapshot_document.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::app {
namespace {

// Permissions of an ordinary new file (rw-r--r--).
constexpr QFileDevice::Permissions kOrdinaryFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                              QFileDevice::ReadGroup | QFileDevice::ReadOther;

// How many following millisecond names a save tries before it gives up.
constexpr int kMaxNameAttempts = 10000;

QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw FileError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
  }
  return bytes;
}

// Flushes a directory's entries (a rename inside it) to the disk; best effort.
void syncDirectory(const QString& directory) {
  const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes `bytes` to a hidden temporary file in `directory`, flushed to the disk; the file is removed
// when the returned object dies unless it was renamed away.
std::unique_ptr<QTemporaryFile> writeTemporary(const QString& directory, const QByteArray& bytes) {
  auto file = std::make_unique<QTemporaryFile>(directory + QStringLiteral("/.kestrune-write-XXXXXX.tmp"));
  if (!file->open()) {
    throw FileError(QStringLiteral("Could not create a file in %1: %2").arg(directory, file->errorString()));
  }
  if (file->write(bytes) != bytes.size() || !file->flush() || ::fsync(file->handle()) != 0) {
    throw FileError(QStringLiteral("Could not write %1: %2").arg(file->fileName(), file->errorString()));
  }
  // Temporary files are private; the finished file gets the permissions of an ordinary new file.
  file->setPermissions(kOrdinaryFilePermissions);
  return file;
}

// Returns the canonical path of the folder that holds `path`.
QString canonicalFolderOf(const QString& path) { return QFileInfo(path).absoluteDir().canonicalPath(); }


}  // namespace

FileSnapshotRepository::FileSnapshotRepository(std::optional<QString> appSupportDirectory,
                                               std::function<std::int64_t()> clock)
    : appSupportDirectory_(std::move(appSupportDirectory)), clock_(std::move(clock)) {
  if (!clock_) clock_ = currentUnixMs;
}

QString FileSnapshotRepository::appSupportDirectory() {
  if (!appSupportDirectory_) {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty()) {
      throw StateError(QStringLiteral("Could not determine the application support directory."));
    }
    appSupportDirectory_ = location;
  }
  return *appSupportDirectory_;
}

QString FileSnapshotRepository::snapshotDirectoryPath() {
  return QDir(appSupportDirectory()).absolutePath() + QStringLiteral("/snapshots");
}

QString FileSnapshotRepository::ensureSnapshotDirectory() {
  const QString path = snapshotDirectoryPath();
  if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
    throw FileError(QStringLiteral("Could not create the snapshot directory %1.").arg(path));
  }
  return path;
}

QFuture<SnapshotEntryList> FileSnapshotRepository::listSnapshots() {
  return async::attempt<SnapshotEntryList>([this] {
    const QString directory = ensureSnapshotDirectory();
    QStringList paths;
    for (const QFileInfo& info : QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
      const QString path = info.absoluteFilePath();
      if (path.endsWith(QLatin1StringView(kFileSuffix))) paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a > b; });
    SnapshotEntryList entries;
    for (const QString& path : paths) {
      try {
        const SnapshotDocument document = SnapshotDocument::fromText(readWhole(path));
        entries.push_back(std::make_shared<const SnapshotEntry>(SnapshotEntry{
            path, document.snapshot->generatedAtUnixMs, static_cast<std::int64_t>(document.snapshot->processes.size())}));
      } catch (const std::exception&) {
        // A file that cannot be read as a snapshot is not listed.
      }
    }
    return entries;
  });
}

QFuture<QString> FileSnapshotRepository::saveSnapshot(ProcessSnapshotPtr snapshot) {
  return async::attempt<QString>([&] { return save(snapshot); });
}

QString FileSnapshotRepository::save(const ProcessSnapshotPtr& snapshot) {
  const QString directory = ensureSnapshotDirectory();
  const std::int64_t now = clock_();
  SnapshotDocument document;
  document.exportedAtUnixMs = now;
  document.snapshot = snapshot ? snapshot : ProcessSnapshot::empty();
  const QByteArray bytes = document.toText();

  auto temporary = writeTemporary(directory, bytes);
  const QByteArray temporaryName = QFile::encodeName(temporary->fileName());
  // Publish under the save time's name; when a snapshot of that millisecond exists already, take the
  // next free millisecond instead of replacing it. A hard link never replaces an existing file.
  for (int attemptIndex = 0; attemptIndex < kMaxNameAttempts; ++attemptIndex) {
    const QString path = directory + QStringLiteral("/snapshot-") + QString::number(now + attemptIndex) +
                         QLatin1StringView(kFileSuffix);
    const QByteArray target = QFile::encodeName(path);
    if (::link(temporaryName.constData(), target.constData()) == 0) {
      syncDirectory(directory);
      return path;  // The temporary name is removed with `temporary`.
    }
    if (errno == EEXIST) continue;
    // File systems without hard links: rename, after making sure no saved snapshot is replaced.
    if (QFileInfo::exists(path)) continue;
    if (::rename(temporaryName.constData(), target.constData()) == 0) {
      temporary->setAutoRemove(false);
      syncDirectory(directory);
      return path;
    }
    throw FileError(QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
  }
  throw FileError(QStringLiteral("Could not find a free snapshot file name in %1.").arg(directory));
}

QFuture<ProcessSnapshotPtr> FileSnapshotRepository::importSnapshot(QString path) {
  return async::attempt<ProcessSnapshotPtr>([&] { return SnapshotDocument::fromText(readWhole(path)).snapshot; });
}

QFuture<void> FileSnapshotRepository::exportSnapshotToPath(SnapshotEntryPtr entry, QString destinationPath) {
  return async::attempt<void>([&] {
    if (!entry) throw StateError(QStringLiteral("No snapshot to export."));
    const QByteArray bytes = readWhole(entry->path);
    // Copy into the destination's folder first, so a failed copy leaves an existing file intact.
    const QString folder = QFileInfo(destinationPath).absolutePath();
    auto temporary = writeTemporary(folder, bytes);
    const QString absoluteDestination = QFileInfo(destinationPath).absoluteFilePath();
    if (QFileInfo::exists(absoluteDestination)) temporary->setPermissions(QFile::permissions(absoluteDestination));
    if (::rename(QFile::encodeName(temporary->fileName()).constData(),
                 QFile::encodeName(absoluteDestination).constData()) != 0) {
      throw FileError(QStringLiteral("Could not write %1: %2")
                          .arg(absoluteDestination, QString::fromLocal8Bit(strerror(errno))));
    }
    temporary->setAutoRemove(false);
    syncDirectory(folder);
  });
}

QFuture<void> FileSnapshotRepository::deleteSnapshot(SnapshotEntryPtr entry) {
  return async::attempt<void>([&] {
    if (!entry) return;
    remove(*entry);
  });
}

void FileSnapshotRepository::remove(const SnapshotEntry& entry) {
  const QFileInfo info(entry.path);
  if (!info.exists() && !info.isSymLink()) return;
  const QString snapshotFolder = QDir(snapshotDirectoryPath()).canonicalPath();
  const bool isSnapshotFile = !snapshotFolder.isEmpty() && canonicalFolderOf(entry.path) == snapshotFolder &&
                              info.fileName().endsWith(QLatin1StringView(kFileSuffix)) && !info.isDir();
  if (!isSnapshotFile) {
    throw FileError(QStringLiteral("Refusing to delete %1: it is not a saved snapshot.").arg(entry.path));
  }
  QFile file(info.absoluteFilePath());
  if (!file.remove()) {
    throw FileError(QStringLiteral("Could not delete %1: %2").arg(entry.path, file.errorString()));
  }
}

}  // namespace kestrune::app
