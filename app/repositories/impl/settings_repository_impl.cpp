#include "app/repositories/impl/settings_repository_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/repositories/impl/folder_refusal_text.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "app/utils/logger.h"
#include "private_folder.h"

namespace kestrune::app {
namespace {

const Logger& logger() {
  static const Logger instance(QStringLiteral("SettingsRepository"));
  return instance;
}

[[noreturn]] void wrongType(const char* key, const char* expected, const QVariant& value) {
  throw TypeError(QStringLiteral("Preference \"%1\" must be %2, not %3.")
                      .arg(QString::fromLatin1(key), QString::fromLatin1(expected),
                           QString::fromLatin1(value.typeName() ? value.typeName() : "nothing")));
}

// Writes `size` bytes to `fd` and flushes them to the disk; 0, or the errno of the failure.
int writeProbe(int fd, std::size_t size) {
  const std::vector<char> block(4096, '\0');
  while (size > 0) {
    const ssize_t written = ::write(fd, block.data(), std::min(size, block.size()));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    size -= static_cast<std::size_t>(written);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Returns why the store could not write `path`, in the system's words (the same in both languages):
// the store itself only says that it failed. The file is probed first, then its folder, where the
// store writes the new file whole before it replaces the old one: a probe file as large as the old
// one plus a block must fit there (a full disk or an exhausted quota shows only when the bytes are
// written).
TextInBothLanguages writeFailureReason(const QString& path) {
  auto reason = [](int error) {
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    return TextInBothLanguages{text, text};
  };
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  std::size_t oldSize = 0;
  if (::stat(name.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return reason(EISDIR);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return reason(errno);
    ::close(fd);
    if (S_ISREG(info.st_mode)) oldSize = static_cast<std::size_t>(info.st_size);
  }
  QByteArray probe = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.kestrune-probe-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return reason(errno);
  const int written = writeProbe(fd, oldSize + 4096);
  ::close(fd);
  ::unlink(probe.constData());
  if (written != 0) return reason(written);
  return txBoth("the preference store reported an access error",
                "der Einstellungsspeicher meldete einen Zugriffsfehler");
}

// The store's folder, open, when the store may be used (none when there was nothing to read), or
// why it may not (empty when it may).
struct StoreCheck {
  folders::PrivateHandle folder;
  TextInBothLanguages refusal;
};

// Checks the store's file at `path`: its folder is reached from the root without following a link
// and must be the user's own; the file, when there, must be the user's own regular file and not a
// link, and is made 0600 (the store gives the file it writes the mode of the one it replaces). With
// `create` the folder is made (0700) and the file (0600) where missing; without, a missing folder
// or file passes, as nothing is read from it then.
StoreCheck checkStore(const QString& path, bool create) {
  const QFileInfo info(path);
  const QString folderPath = info.absolutePath();
  if (!create && !QFileInfo::exists(folderPath) && !QFileInfo(folderPath).isSymLink()) return {};
  StoreCheck check{folders::open_private_folder(QFile::encodeName(folderPath).toStdString()), {}};
  if (!check.folder.ok()) {
    check.refusal = refusalText(check.folder);
    return check;
  }
  const folders::PrivateHandle file = folders::open_private_file(
      check.folder.fd(), QFile::encodeName(info.fileName()).toStdString(),
      O_RDONLY | (create ? O_CREAT : 0), 0600,
      QFile::encodeName(info.absoluteFilePath()).toStdString());
  if (!file.ok()) {
    if (create || file.refusal() != folders::Refusal::system || file.error() != ENOENT) {
      check.refusal = refusalText(file);
    }
    return check;
  }
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 ||
      ((status.st_mode & 077) != 0 && ::fchmod(file.fd(), 0600) != 0)) {
    check.refusal = txBoth("%1: %2", "%1: %2")
                        .arg(info.absoluteFilePath(), QString::fromLocal8Bit(std::strerror(errno)));
  }
  return check;
}

// A stored value as a text store gives it back: a list as its texts joined, a one-element list and
// its text alike.
QString storedText(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
    return value.toStringList().join(QChar(0x1f));
  }
  return value.toString();
}

// Whether the file of `store` gives back `values` when read afresh.
bool fileHolds(const QSettings& store, const std::vector<std::pair<QString, QVariant>>& values) {
  const QSettings written(store.fileName(), store.format());
  if (written.status() != QSettings::NoError) return false;
  return std::all_of(values.begin(), values.end(), [&written](const auto& value) {
    return written.contains(value.first) &&
           storedText(written.value(value.first)) == storedText(value.second);
  });
}

// Returns the stored value of `key`, or none when the key is missing or there is no store.
std::optional<QVariant> stored(QSettings* store, const char* key) {
  const QString name = QString::fromLatin1(key);
  if (!store || !store->contains(name)) return std::nullopt;
  return store->value(name);
}

// Text-based stores keep integers, reals and flags as text; they are accepted in their plain text
// forms.
std::int64_t readIntegerKey(QSettings* store, const char* key, std::int64_t fallback) {
  const auto value = stored(store, key);
  if (!value) return fallback;
  switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value->toLongLong();
    case QMetaType::QString: {
      bool ok = false;
      const auto number = value->toString().trimmed().toLongLong(&ok);
      if (ok) return number;
      break;
    }
    default:
      break;
  }
  wrongType(key, "an integer", *value);
}

// A stored number that is not finite ("nan", "inf") reads as the default.
double readRealKey(QSettings* store, const char* key, double fallback) {
  const auto value = stored(store, key);
  if (!value) return fallback;
  switch (value->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const double number = value->toDouble();
      return std::isfinite(number) ? number : fallback;
    }
    case QMetaType::QString: {
      bool ok = false;
      const double number = value->toString().trimmed().toDouble(&ok);
      if (ok) return std::isfinite(number) ? number : fallback;
      break;
    }
    default:
      break;
  }
  wrongType(key, "a number", *value);
}

bool readFlagKey(QSettings* store, const char* key, bool fallback) {
  const auto value = stored(store, key);
  if (!value) return fallback;
  if (value->typeId() == QMetaType::Bool) return value->toBool();
  if (value->typeId() == QMetaType::QString) {
    const QString text = value->toString();
    if (text == QLatin1StringView("true")) return true;
    if (text == QLatin1StringView("false")) return false;
  }
  wrongType(key, "a boolean", *value);
}

std::optional<QString> readTextKey(QSettings* store, const char* key) {
  const auto value = stored(store, key);
  if (!value) return std::nullopt;
  if (value->typeId() == QMetaType::QString) return value->toString();
  wrongType(key, "a string", *value);
}

std::optional<QStringList> readTextListKey(QSettings* store, const char* key) {
  const auto value = stored(store, key);
  if (!value) return std::nullopt;
  // A text store keeps an empty list as an empty text (earlier versions wrote "@Invalid()", read as
  // an invalid value) and a one-element list as a plain string.
  if (!value->isValid()) return QStringList();
  if (value->typeId() == QMetaType::QStringList) return value->toStringList();
  if (value->typeId() == QMetaType::QString) {
    const QString text = value->toString();
    return text.isEmpty() ? QStringList() : QStringList{text};
  }
  if (value->typeId() == QMetaType::QVariantList) {
    QStringList texts;
    for (const QVariant& element : value->toList()) {
      if (element.typeId() != QMetaType::QString) wrongType(key, "a list of strings", *value);
      texts.push_back(element.toString());
    }
    return texts;
  }
  wrongType(key, "a list of strings", *value);
}

// What a list of texts is stored as. A text store has no form of its own for an empty list (Qt
// writes "@Invalid()", which reads as no value at all), so there an empty list is an empty text.
QVariant storedTextList(const QSettings& store, const QStringList& texts) {
  if (!texts.isEmpty()) return texts;
#if defined(Q_OS_DARWIN) || defined(Q_OS_WIN)
  if (store.format() == QSettings::NativeFormat) return texts;
#endif
  Q_UNUSED(store);
  return QStringLiteral("");
}

bool isLegacyColumnSet(const QStringList& columns) {
  static const QSet<QString> legacy{QStringLiteral("name"), QStringLiteral("pid"),
                                    QStringLiteral("memory"), QStringLiteral("status")};
  return columns.size() == 4 && QSet<QString>(columns.begin(), columns.end()) == legacy;
}

}  // namespace

SettingsRepositoryImpl::SettingsRepositoryImpl(QString storePath, StoreOpener openStore,
                                               std::function<QLocale()> systemLocale)
    : storePath_(std::move(storePath)),
      openStore_(std::move(openStore)),
      systemLocale_(std::move(systemLocale)) {
  if (!systemLocale_) systemLocale_ = [] { return QLocale::system(); };
}

SettingsRepositoryImpl::SettingsRepositoryImpl(std::shared_ptr<QSettings> store,
                                               std::function<QLocale()> systemLocale)
    : SettingsRepositoryImpl(store->fileName(), nullptr, std::move(systemLocale)) {
  store_ = std::move(store);
}

QSettings* SettingsRepositoryImpl::readableStore() {
  if (!storeChecked_) {
    storeChecked_ = true;
    // A refused store is not read, and is not written either until the app quits: a later write
    // would replace settings that were never read.
    const StoreCheck check = checkStore(storePath_, false);
    if (!check.refusal.english.isEmpty()) {
      refusal_ = check.refusal;
      store_.reset();
    }
  }
  if (refusal_) return nullptr;
  return &openedStore();
}

QSettings& SettingsRepositoryImpl::openedStore() {
  if (!store_) store_ = openStore_();
  if (storeOpened_) return *store_;
  storeOpened_ = true;
  // An unreadable file is moved aside once, with a warning, and the settings start from the
  // defaults; otherwise every later save would carry the read's error.
  if (store_->status() == QSettings::FormatError) {
    const QString path = store_->fileName();
    const QString corrupt = path + QStringLiteral(".corrupt");
    QFile::remove(corrupt);
    const bool moved = QFile::rename(path, corrupt);
    logger().warning(
        moved ? QStringLiteral("The settings in %1 were unreadable and were reset to the "
                               "defaults; the unreadable file was kept as %2.")
                    .arg(path, corrupt)
              : QStringLiteral("The settings in %1 were unreadable and were reset to the defaults.")
                    .arg(path));
    if (!moved) QFile::remove(path);
    setAside_ = SettingsFileSetAside{path, moved ? corrupt : QString()};
    reopenStore();
  }
  return *store_;
}

std::optional<SettingsStoreRefusal> SettingsRepositoryImpl::storeRefusal() const {
  if (!refusal_) return std::nullopt;
  return SettingsStoreRefusal{storePath_, *refusal_};
}

void SettingsRepositoryImpl::reopenStore() {
  const QString path = store_->fileName();
  const QSettings::Format format = store_->format();
  store_.reset();
  store_ = std::make_shared<QSettings>(path, format);
}

std::int64_t SettingsRepositoryImpl::readPollingIntervalMs() {
  return readIntegerKey(readableStore(), settings_keys::pollingIntervalMs, 1000);
}

bool SettingsRepositoryImpl::readRememberTreeExpansion() {
  return readFlagKey(readableStore(), settings_keys::rememberTreeExpansion, true);
}

QStringList SettingsRepositoryImpl::readSavedFilters() {
  return readTextListKey(readableStore(), settings_keys::savedFilters).value_or(QStringList());
}

QStringList SettingsRepositoryImpl::readVisibleColumns() {
  const auto columns = readTextListKey(readableStore(), settings_keys::visibleColumns);
  if (!columns || isLegacyColumnSet(*columns)) return defaultVisibleColumnIds();
  return *columns;
}

ColumnWidths SettingsRepositoryImpl::readColumnWidths() {
  const auto text = readTextKey(readableStore(), settings_keys::columnWidths);
  ColumnWidths widths;
  if (!text || text->isEmpty()) return widths;
  const QByteArray utf8 = text->toUtf8();
  const auto json =
      nlohmann::ordered_json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return widths;
  for (const auto& [key, value] : json.items()) {
    const QString id = QString::fromStdString(key);
    if (!isKnownColumnId(id) || !value.is_number()) continue;
    if (widthOf(widths, id)) continue;
    widths.push_back({id, value.get<double>()});
  }
  return widths;
}

double SettingsRepositoryImpl::readInspectorWidth() {
  return readRealKey(readableStore(), settings_keys::inspectorWidth, 360.0);
}

ProcessSortColumn SettingsRepositoryImpl::readProcessSortColumn() {
  const auto text = readTextKey(readableStore(), settings_keys::processSortColumn);
  if (!text) return ProcessSortColumn::treeCpu;
  return processSortColumnFromName(*text).value_or(ProcessSortColumn::treeCpu);
}

ProcessSortDirection SettingsRepositoryImpl::readProcessSortDirection() {
  const auto text = readTextKey(readableStore(), settings_keys::processSortDirection);
  return text == QStringLiteral("ascending") ? ProcessSortDirection::ascending
                                             : ProcessSortDirection::descending;
}

AppAppearanceMode SettingsRepositoryImpl::readAppearanceMode() {
  const auto text = readTextKey(readableStore(), settings_keys::appearanceMode);
  if (text == QStringLiteral("light")) return AppAppearanceMode::light;
  if (text == QStringLiteral("dark")) return AppAppearanceMode::dark;
  return AppAppearanceMode::system;
}

bool SettingsRepositoryImpl::readPrivacyMode() {
  return readFlagKey(readableStore(), settings_keys::privacyMode, false);
}

bool SettingsRepositoryImpl::readReduceMotion() {
  return readFlagKey(readableStore(), settings_keys::reduceMotion, false);
}

bool SettingsRepositoryImpl::readRowHeatmap() {
  return readFlagKey(readableStore(), settings_keys::rowHeatmap, true);
}

QString SettingsRepositoryImpl::readLanguageCode() {
  return readTextKey(readableStore(), settings_keys::languageCode).value_or(defaultLanguageCode());
}

QString SettingsRepositoryImpl::defaultLanguageCode() const {
  const QString code = QLocale::languageToCode(systemLocale_().language()).toLower();
  return code == QLatin1StringView("de") || code == QLatin1StringView("en") ? code
                                                                            : QStringLiteral("en");
}

AppSettingsPtr SettingsRepositoryImpl::read() {
  auto settings = std::make_shared<AppSettings>();
  settings->pollingIntervalMs = readPollingIntervalMs();
  settings->rememberTreeExpansion = readRememberTreeExpansion();
  settings->savedFilters = readSavedFilters();
  settings->visibleColumns = readVisibleColumns();
  settings->columnWidths = readColumnWidths();
  settings->inspectorWidth = readInspectorWidth();
  settings->processSortColumn = readProcessSortColumn();
  settings->processSortDirection = readProcessSortDirection();
  settings->appearanceMode = readAppearanceMode();
  settings->privacyMode = readPrivacyMode();
  settings->reduceMotion = readReduceMotion();
  settings->rowHeatmap = readRowHeatmap();
  settings->languageCode = readLanguageCode();
  return settings;
}

QFuture<AppSettingsPtr> SettingsRepositoryImpl::getSettings() {
  return async::attempt<AppSettingsPtr>([this] { return read(); });
}

QFuture<void> SettingsRepositoryImpl::saveSettings(AppSettingsPtr settings) {
  return async::attempt<void>([&] {
    if (!settings) throw StateError(QStringLiteral("No settings to save."));
    if (refusal_) throw SettingsWriteError(storePath_, *refusal_);
    // Checked at every save: what stands at the store's paths may have changed since.
    const StoreCheck check = checkStore(storePath_, true);
    if (!check.refusal.english.isEmpty()) throw SettingsWriteError(storePath_, check.refusal);
    openedStore();
    // A save is judged by its own write, not by an earlier failure the store still reports.
    if (store_->status() != QSettings::NoError) reopenStore();
    QSettings& store = *store_;
    auto widths = nlohmann::ordered_json::object();
    for (const auto& entry : settings->columnWidths)
      widths[entry.columnId.toStdString()] = entry.width;
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    const std::vector<std::pair<QString, QVariant>> values = {
        {key(settings_keys::pollingIntervalMs),
         static_cast<qlonglong>(settings->pollingIntervalMs)},
        {key(settings_keys::rememberTreeExpansion), settings->rememberTreeExpansion},
        {key(settings_keys::savedFilters), storedTextList(store, settings->savedFilters)},
        {key(settings_keys::visibleColumns), storedTextList(store, settings->visibleColumns)},
        {key(settings_keys::columnWidths), QString::fromStdString(widths.dump())},
        {key(settings_keys::inspectorWidth), settings->inspectorWidth},
        {key(settings_keys::processSortColumn), valueName(settings->processSortColumn)},
        {key(settings_keys::processSortDirection), valueName(settings->processSortDirection)},
        {key(settings_keys::appearanceMode), valueName(settings->appearanceMode)},
        {key(settings_keys::privacyMode), settings->privacyMode},
        {key(settings_keys::reduceMotion), settings->reduceMotion},
        {key(settings_keys::rowHeatmap), settings->rowHeatmap},
        {key(settings_keys::languageCode), settings->languageCode},
    };
    for (const auto& [name, value] : values) store.setValue(name, value);

    // The store replaces its file even when writing the new one stopped part way (a full disk)
    // and reports success: the file it had is kept under a second name until the new one reads
    // back whole, and put back when it does not.
    const int folder = check.folder.fd();
    const QByteArray fileName = QFile::encodeName(QFileInfo(storePath_).fileName());
    const QByteArray keptName = '.' + fileName + ".kept";
    ::unlinkat(folder, keptName.constData(), 0);
    const bool kept = ::linkat(folder, fileName.constData(), folder, keptName.constData(), 0) == 0;
    store.sync();
    if (store.status() == QSettings::NoError && fileHolds(store, values)) {
      if (kept) ::unlinkat(folder, keptName.constData(), 0);
      return;
    }
    if (kept) {
      ::renameat(folder, keptName.constData(), folder, fileName.constData());
      // A rename onto the same file (the store wrote nothing) leaves both names.
      ::unlinkat(folder, keptName.constData(), 0);
    }
    // The store's own copy no longer tells what the file holds.
    reopenStore();
    throw SettingsWriteError(storePath_, writeFailureReason(storePath_));
  });
}

QFuture<std::int64_t> SettingsRepositoryImpl::getPollingIntervalMs() {
  return async::attempt<std::int64_t>([this] { return readPollingIntervalMs(); });
}
QFuture<bool> SettingsRepositoryImpl::getRememberTreeExpansion() {
  return async::attempt<bool>([this] { return readRememberTreeExpansion(); });
}
QFuture<QStringList> SettingsRepositoryImpl::getSavedFilters() {
  return async::attempt<QStringList>([this] { return readSavedFilters(); });
}
QFuture<QStringList> SettingsRepositoryImpl::getVisibleColumns() {
  return async::attempt<QStringList>([this] { return readVisibleColumns(); });
}
QFuture<ColumnWidths> SettingsRepositoryImpl::getColumnWidths() {
  return async::attempt<ColumnWidths>([this] { return readColumnWidths(); });
}
QFuture<double> SettingsRepositoryImpl::getInspectorWidth() {
  return async::attempt<double>([this] { return readInspectorWidth(); });
}
QFuture<ProcessSortColumn> SettingsRepositoryImpl::getProcessSortColumn() {
  return async::attempt<ProcessSortColumn>([this] { return readProcessSortColumn(); });
}
QFuture<ProcessSortDirection> SettingsRepositoryImpl::getProcessSortDirection() {
  return async::attempt<ProcessSortDirection>([this] { return readProcessSortDirection(); });
}
QFuture<AppAppearanceMode> SettingsRepositoryImpl::getAppearanceMode() {
  return async::attempt<AppAppearanceMode>([this] { return readAppearanceMode(); });
}
QFuture<bool> SettingsRepositoryImpl::getPrivacyMode() {
  return async::attempt<bool>([this] { return readPrivacyMode(); });
}
QFuture<bool> SettingsRepositoryImpl::getReduceMotion() {
  return async::attempt<bool>([this] { return readReduceMotion(); });
}
QFuture<bool> SettingsRepositoryImpl::getRowHeatmap() {
  return async::attempt<bool>([this] { return readRowHeatmap(); });
}
QFuture<QString> SettingsRepositoryImpl::getLanguageCode() {
  return async::attempt<QString>([this] { return readLanguageCode(); });
}

}  // namespace kestrune::app
