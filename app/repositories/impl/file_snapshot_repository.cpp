#include "app/repositories/impl/file_snapshot_repository.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <variant>

#include "app/l10n/l10n.h"
#include "app/models/snapshot_document.h"
#include "app/models/snapshot_summary.h"
#include "app/repositories/impl/folder_refusal_text.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "private_folder.h"

namespace kestrune::app {
namespace {

// A file failure told in both of the interface's languages.
FileError fileError(const TextInBothLanguages& text) {
  return FileError(text.english, text.german);
}

// How many following millisecond names a save tries before it gives up.
constexpr int kMaxNameAttempts = 10000;

// Prefix and suffix of the hidden files a write fills before it publishes them.
constexpr auto kPendingPrefix = ".kestrune-write-";
constexpr auto kPendingSuffix = ".tmp";

QString systemText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file read from disk together with what identifies that version of it.
struct ReadFile {
  QByteArray bytes;
  QByteArray identity;
};

// Returns what changes when a file is replaced or rewritten: device, inode, size and both times.
QByteArray identityOf(const struct stat& info) {
  return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
         QByteArray::number(static_cast<qulonglong>(info.st_ino)) + ':' +
         QByteArray::number(static_cast<qlonglong>(info.st_size)) + ':' +
         QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec)) + '.' +
         QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_nsec)) + ':' +
         QByteArray::number(static_cast<qlonglong>(info.st_ctim.tv_sec)) + '.' +
         QByteArray::number(static_cast<qlonglong>(info.st_ctim.tv_nsec));
}

// Opens `path` for reading without blocking (a FIFO would wait for a writer) and checks on the open
// descriptor that it is a regular file no larger than the cap; `knownIdentity` skips the read when
// the file is still the version it names.
ReadFile readSnapshotFile(const QString& path, const QByteArray& knownIdentity = {}) {
  // `reason` is the system's own text or a sentence in both languages.
  auto failure = [&path](const std::variant<QString, TextInBothLanguages>& reason) {
    const TextInBothLanguages why =
        std::holds_alternative<QString>(reason)
            ? TextInBothLanguages{std::get<QString>(reason), std::get<QString>(reason)}
            : std::get<TextInBothLanguages>(reason);
    const TextInBothLanguages sentence =
        txBoth("Could not read %1: %2", "%1 konnte nicht gelesen werden: %2");
    return FileError(sentence.english.arg(path, why.english),
                     sentence.german.arg(path, why.german));
  };
  const Descriptor fd(
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw failure(systemText(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw failure(systemText(errno));
  if (!S_ISREG(info.st_mode))
    throw failure(txBoth("it is not a regular file.", "es ist keine reguläre Datei."));
  if (info.st_size > FileSnapshotRepository::kMaxFileBytes) {
    throw failure(txBoth("it is larger than %1 bytes.", "sie ist größer als %1 Bytes.")
                      .arg(FileSnapshotRepository::kMaxFileBytes));
  }
  ReadFile file{{}, identityOf(info)};
  if (!knownIdentity.isEmpty() && file.identity == knownIdentity) return file;
  // The file may grow while it is read: read to its end, but never past the cap.
  file.bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
  qsizetype filled = 0;
  while (true) {
    if (filled == file.bytes.size()) {
      if (filled > FileSnapshotRepository::kMaxFileBytes) {
        throw failure(txBoth("it is larger than %1 bytes.", "sie ist größer als %1 Bytes.")
                          .arg(FileSnapshotRepository::kMaxFileBytes));
      }
      file.bytes.resize(std::min<qsizetype>(filled * 2, FileSnapshotRepository::kMaxFileBytes + 1));
    }
    const ssize_t got = ::read(fd.get(), file.bytes.data() + filled,
                               static_cast<std::size_t>(file.bytes.size() - filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw failure(systemText(errno));
    if (got == 0) break;
    filled += got;
  }
  file.bytes.truncate(filled);
  return file;
}

// A hidden file being written in an open folder, locked while it lives and removed unless
// published. It is the user's alone (0600) whatever the umask; the name is created afresh, never
// through a link. A failure names `shown`, the file the user knows it as.
class PendingFile {
 public:
  PendingFile(int folder, const QString& directory, const QString& shown)
      : folder_(folder), directory_(directory), shown_(shown) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      QString name;
      for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
      name_ = QFile::encodeName(QLatin1StringView(kPendingPrefix) + name +
                                QLatin1StringView(kPendingSuffix));
      fd_ = ::openat(folder_, name_.constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      throw fileError(txBoth("Could not create a file in %1: %2",
                             "In %1 konnte keine Datei angelegt werden: %2")
                          .arg(directory, systemText(errno)));
    }
    // The lock tells a listing that this file is being written, not left by a killed save.
    ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!published_) ::unlinkat(folder_, name_.constData(), 0);
    ::close(fd_);
  }

  // The file's name inside its folder.
  const QByteArray& name() const { return name_; }

  // Writes `bytes` and flushes them to the disk; a failure names the system's reason.
  void write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail(errno);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd_) != 0) fail(errno);
  }

  // Gives the file the permission bits `mode`.
  void setMode(mode_t mode) {
    if (::fchmod(fd_, mode & 07777) != 0) fail(errno);
  }

  // Marks the file as published under another name, so it is kept.
  void keep() { published_ = true; }

 private:
  [[noreturn]] void fail(int error) const {
    throw fileError(txBoth("Could not write %1: %2", "%1 konnte nicht geschrieben werden: %2")
                        .arg(shown_, systemText(error)));
  }

  int folder_;
  QString directory_;
  QString shown_;
  QByteArray name_;
  int fd_ = -1;
  bool published_ = false;
};

// Opens the snapshot folder at `path`, reached without following a link and created 0700 where
// missing; a link or another user's folder on the way is refused, never followed.
folders::PrivateHandle openSnapshotFolder(const QString& path) {
  folders::PrivateHandle folder =
      folders::open_private_folder(QFile::encodeName(path).toStdString());
  if (!folder.ok()) {
    // The walk's reason in each language within the sentence in that language.
    const TextInBothLanguages sentence =
        txBoth("Could not use the snapshot folder %1: %2.",
               "Der Schnappschuss-Ordner %1 kann nicht verwendet werden: %2.");
    const TextInBothLanguages reason = refusalText(folder);
    throw fileError(
        {sentence.english.arg(path, reason.english), sentence.german.arg(path, reason.german)});
  }
  return folder;
}

// The file name of the snapshot saved at `unixMs`.
QString snapshotFileName(std::int64_t unixMs) {
  return QStringLiteral("snapshot-") + QString::number(unixMs) +
         QLatin1StringView(FileSnapshotRepository::kFileSuffix);
}

// Removes `path` when it is a half-written file that no live write holds and that is old enough.
void removeIfStale(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const Descriptor fd(
      ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (std::time(nullptr) - info.st_mtim.tv_sec < FileSnapshotRepository::kStaleWriteAgeSeconds)
    return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  ::unlink(name.constData());
}

// Returns the canonical path of the folder that holds `path`.
QString canonicalFolderOf(const QString& path) {
  return QFileInfo(path).absoluteDir().canonicalPath();
}

}  // namespace

FileSnapshotRepository::FileSnapshotRepository(std::optional<QString> appSupportDirectory,
                                               std::function<std::int64_t()> clock)
    : appSupportDirectory_(std::move(appSupportDirectory)), clock_(std::move(clock)) {
  if (!clock_) clock_ = currentUnixMs;
  worker_.setMaxThreadCount(1);
}

FileSnapshotRepository::~FileSnapshotRepository() {
  worker_.clear();
  worker_.waitForDone();
}

template <typename T, typename Work>
QFuture<T> FileSnapshotRepository::runInOrder(Work work) {
  return async::runOn<T>(worker_, &context_, std::move(work));
}

QString FileSnapshotRepository::appSupportDirectory() {
  if (!appSupportDirectory_) {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty()) {
      const TextInBothLanguages text =
          txBoth("Could not determine the application support directory.",
                 "Der Ordner für Programmdaten konnte nicht bestimmt werden.");
      throw StateError(text.english, text.german);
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
  openSnapshotFolder(path);
  return path;
}

QFuture<SnapshotEntryList> FileSnapshotRepository::listSnapshots() {
  return runInOrder<SnapshotEntryList>([this] { return list().entries; });
}

QFuture<SnapshotListing> FileSnapshotRepository::listSnapshotFiles() {
  return runInOrder<SnapshotListing>([this] { return list(); });
}

SnapshotListing FileSnapshotRepository::list() {
  const QString directory = ensureSnapshotDirectory();
  QStringList paths;
  // Pipes, devices and links to them count too: they are told as unreadable, not left out unseen.
  for (const QFileInfo& info :
       QDir(directory).entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
    const QString name = info.fileName();
    if (name.endsWith(QLatin1StringView(kFileSuffix))) {
      paths.push_back(info.absoluteFilePath());
    } else if (name.startsWith(QLatin1StringView(kPendingPrefix)) &&
               name.endsWith(QLatin1StringView(kPendingSuffix))) {
      removeIfStale(info.absoluteFilePath());
    }
  }
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a > b; });
  QHash<QString, ListedFile> listed;
  SnapshotListing listing;
  SnapshotEntryList& entries = listing.entries;
  for (const QString& path : paths) {
    try {
      // Only the summary is read, and only from a file that changed since the last listing.
      const auto known = listed_.constFind(path);
      ReadFile file =
          readSnapshotFile(path, known == listed_.cend() ? QByteArray() : known->identity);
      ListedFile facts;
      if (known != listed_.cend() && file.identity == known->identity) {
        facts = *known;
      } else {
        const SnapshotSummary summary = readSnapshotSummary(file.bytes);
        facts = {file.identity, summary.generatedAtUnixMs, summary.processCount, summary.hasError};
      }
      listed.insert(path, facts);
      // A snapshot that carries an error reads as an empty one of the reading time.
      entries.push_back(std::make_shared<const SnapshotEntry>(SnapshotEntry{
          path, facts.hasError ? currentUnixMs() : facts.generatedAtUnixMs, facts.processCount}));
    } catch (...) {
      // A file that cannot be read as a snapshot is not listed; the caller learns why.
      listing.unreadable.push_back({path, std::current_exception()});
    }
  }
  listed_ = std::move(listed);
  return listing;
}

QFuture<QString> FileSnapshotRepository::saveSnapshot(ProcessSnapshotPtr snapshot) {
  const std::int64_t now = clock_();
  return runInOrder<QString>(
      [this, snapshot = std::move(snapshot), now] { return save(snapshot, now); });
}

QString FileSnapshotRepository::save(const ProcessSnapshotPtr& snapshot, std::int64_t now) {
  const QString directory = snapshotDirectoryPath();
  const folders::PrivateHandle folder = openSnapshotFolder(directory);
  SnapshotDocument document;
  document.exportedAtUnixMs = now;
  document.snapshot = snapshot ? snapshot : ProcessSnapshot::empty();
  const QByteArray bytes = document.toText();

  // A failed write names the snapshot it was to become.
  PendingFile pending(folder.fd(), directory, directory + u'/' + snapshotFileName(now));
  pending.write(bytes);
  // Publish under the save time's name; when a snapshot of that millisecond exists already, take
  // the next free millisecond instead of replacing it. A hard link never replaces an existing file.
  for (int attemptIndex = 0; attemptIndex < kMaxNameAttempts; ++attemptIndex) {
    const QString name = snapshotFileName(now + attemptIndex);
    const QString path = directory + u'/' + name;
    const QByteArray target = QFile::encodeName(name);
    if (::linkat(folder.fd(), pending.name().constData(), folder.fd(), target.constData(), 0) ==
        0) {
      ::fsync(folder.fd());
      return path;  // The pending name is removed with `pending`.
    }
    if (errno == EEXIST) continue;
    // File systems without hard links: rename, after making sure no saved snapshot is replaced.
    struct stat existing {};
    if (::fstatat(folder.fd(), target.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(folder.fd(), pending.name().constData(), folder.fd(), target.constData()) == 0) {
      pending.keep();
      ::fsync(folder.fd());
      return path;
    }
    throw fileError(txBoth("Could not write %1: %2", "%1 konnte nicht geschrieben werden: %2")
                        .arg(path, systemText(errno)));
  }
  throw fileError(txBoth("Could not find a free snapshot file name in %1.",
                         "In %1 war kein freier Dateiname für einen Schnappschuss zu finden.")
                      .arg(directory));
}

QFuture<ProcessSnapshotPtr> FileSnapshotRepository::importSnapshot(QString path) {
  return runInOrder<ProcessSnapshotPtr>([path = std::move(path)] {
    return SnapshotDocument::fromText(readSnapshotFile(path).bytes).snapshot;
  });
}

QFuture<void> FileSnapshotRepository::exportSnapshotToPath(SnapshotEntryPtr entry,
                                                           QString destinationPath) {
  return runInOrder<void>([entry = std::move(entry), destinationPath = std::move(destinationPath)] {
    if (!entry) {
      const TextInBothLanguages text =
          txBoth("No snapshot to export.", "Es gibt keinen Schnappschuss zum Exportieren.");
      throw StateError(text.english, text.german);
    }
    const QByteArray bytes = readSnapshotFile(entry->path).bytes;
    // Copy into the destination's folder first, so a failed copy leaves an existing file intact.
    const QString folder = QFileInfo(destinationPath).absolutePath();
    const QString absoluteDestination = QFileInfo(destinationPath).absoluteFilePath();
    // The folder the user chose, opened once: the copy and the rename happen in that same folder.
    const Descriptor folderFd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) {
      throw fileError(txBoth("Could not write %1: %2", "%1 konnte nicht geschrieben werden: %2")
                          .arg(absoluteDestination, systemText(errno)));
    }
    PendingFile pending(folderFd.get(), folder, absoluteDestination);
    pending.write(bytes);
    const QByteArray name = QFile::encodeName(QFileInfo(destinationPath).fileName());
    // A replaced file keeps its permissions; a new one is the user's alone.
    struct stat existing {};
    if (::fstatat(folderFd.get(), name.constData(), &existing, 0) == 0)
      pending.setMode(existing.st_mode);
    if (::renameat(folderFd.get(), pending.name().constData(), folderFd.get(), name.constData()) !=
        0) {
      throw fileError(txBoth("Could not write %1: %2", "%1 konnte nicht geschrieben werden: %2")
                          .arg(absoluteDestination, systemText(errno)));
    }
    pending.keep();
    ::fsync(folderFd.get());
  });
}

QFuture<void> FileSnapshotRepository::deleteSnapshot(SnapshotEntryPtr entry) {
  return runInOrder<void>([this, entry = std::move(entry)] {
    if (!entry) return;
    remove(*entry);
  });
}

void FileSnapshotRepository::remove(const SnapshotEntry& entry) {
  const QFileInfo info(entry.path);
  if (!info.exists() && !info.isSymLink()) return;
  const QString snapshotFolder = QDir(snapshotDirectoryPath()).canonicalPath();
  const bool isSnapshotFile =
      !snapshotFolder.isEmpty() && canonicalFolderOf(entry.path) == snapshotFolder &&
      info.fileName().endsWith(QLatin1StringView(kFileSuffix)) && !info.isDir();
  if (!isSnapshotFile) {
    throw fileError(txBoth("Refusing to delete %1: it is not a saved snapshot.",
                           "%1 wird nicht gelöscht: Es ist kein gespeicherter Schnappschuss.")
                        .arg(entry.path));
  }
  if (::unlink(QFile::encodeName(info.absoluteFilePath()).constData()) != 0 && errno != ENOENT) {
    throw fileError(txBoth("Could not delete %1: %2", "%1 konnte nicht gelöscht werden: %2")
                        .arg(entry.path, systemText(errno)));
  }
}

}  // namespace kestrune::app
