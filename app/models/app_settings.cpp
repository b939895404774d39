/*
 * Implements the settings value: looking up column widths, the fixed list of known column ids,
 * copying with changes into a fresh shared value, and the JSON form written under the preference
 * keys. `copyWith` and `builtIn` each allocate a new object, so a changed value never shares
 * identity with the value it came from. `copyWith` only overwrites fields whose optional is set,
 * and appearance and language are not among those fields. `toJson` inserts keys in `settings_keys`
 * order, and `ordered_json` keeps that order.
 */
#include "app/models/app_settings.h"

#include <ostream>

namespace kestrune::app {

// This is a linear scan that returns the first match. If an id were ever duplicated, the earlier
// entry would win.
std::optional<double> widthOf(const ColumnWidths& widths, QStringView columnId) {
  for (const auto& entry : widths) {
    if (entry.columnId == columnId) return entry.width;
  }
  return std::nullopt;
}

const QStringList& defaultVisibleColumnIds() {
  // The list is built once, on the first call, and the returned reference stays valid. Its order
  // is the default column order.
  static const QStringList ids = {
      QStringLiteral("name"),          QStringLiteral("pid"),
      QStringLiteral("cpu"),           QStringLiteral("treeCpu"),
      QStringLiteral("gpu"),           QStringLiteral("treeGpu"),
      QStringLiteral("memory"),        QStringLiteral("treeMemory"),
      QStringLiteral("networkIn"),     QStringLiteral("networkOut"),
      QStringLiteral("treeNetworkIn"), QStringLiteral("treeNetworkOut"),
      QStringLiteral("startTime"),     QStringLiteral("status"),
      QStringLiteral("uid"),
  };
  return ids;
}

// The comparison is case-sensitive, so "Name" is not a known id while "name" is.
bool isKnownColumnId(QStringView columnId) {
  for (const auto& id : defaultVisibleColumnIds()) {
    if (id == columnId) return true;
  }
  return false;
}

AppSettingsPtr AppSettings::copyWith(const AppSettingsChanges& changes) const {
  // Every field is copied first. For example, changes that set only `privacyMode` to true yield a
  // value equal to this one in every other field.
  auto next = std::make_shared<AppSettings>(*this);
  if (changes.pollingIntervalMs) next->pollingIntervalMs = *changes.pollingIntervalMs;
  if (changes.rememberTreeExpansion) next->rememberTreeExpansion = *changes.rememberTreeExpansion;
  if (changes.savedFilters) next->savedFilters = *changes.savedFilters;
  if (changes.visibleColumns) next->visibleColumns = *changes.visibleColumns;
  if (changes.columnWidths) next->columnWidths = *changes.columnWidths;
  if (changes.inspectorWidth) next->inspectorWidth = *changes.inspectorWidth;
  if (changes.processSortColumn) next->processSortColumn = *changes.processSortColumn;
  if (changes.processSortDirection) next->processSortDirection = *changes.processSortDirection;
  if (changes.privacyMode) next->privacyMode = *changes.privacyMode;
  if (changes.reduceMotion) next->reduceMotion = *changes.reduceMotion;
  if (changes.rowHeatmap) next->rowHeatmap = *changes.rowHeatmap;
  return next;
}

nlohmann::ordered_json AppSettings::toJson() const {
  auto texts = [](const QStringList& list) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& text : list) array.push_back(text.toStdString());
    return array;
  };
  auto widths = nlohmann::ordered_json::object();
  // The vector becomes an object keyed by column id, in the vector's order. For example,
  // [{name,200},{pid,80}] becomes {"name":200,"pid":80}. A repeated id would overwrite its earlier
  // width.
  for (const auto& entry : columnWidths) widths[entry.columnId.toStdString()] = entry.width;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json[settings_keys::pollingIntervalMs] = pollingIntervalMs;
  json[settings_keys::rememberTreeExpansion] = rememberTreeExpansion;
  json[settings_keys::savedFilters] = texts(savedFilters);
  json[settings_keys::visibleColumns] = texts(visibleColumns);
  json[settings_keys::columnWidths] = widths;
  json[settings_keys::inspectorWidth] = inspectorWidth;
  // Enumerations are written as their value names, not as their numeric values.
  json[settings_keys::processSortColumn] = valueName(processSortColumn).toStdString();
  json[settings_keys::processSortDirection] = valueName(processSortDirection).toStdString();
  json[settings_keys::appearanceMode] = valueName(appearanceMode).toStdString();
  json[settings_keys::privacyMode] = privacyMode;
  json[settings_keys::reduceMotion] = reduceMotion;
  json[settings_keys::rowHeatmap] = rowHeatmap;
  json[settings_keys::languageCode] = languageCode.toStdString();
  return json;
}

AppSettingsPtr AppSettings::builtIn() {
  // Holds the member defaults: 1000 ms polling, all 15 columns visible, sorting by treeCpu
  // descending, and language "en".
  return std::make_shared<const AppSettings>();
}

}  // namespace kestrune::app

namespace kestrune::app {

// Prints the compact single-line JSON form after the type name.
void PrintTo(const AppSettings& settings, std::ostream* out) {
  *out << "AppSettings" << settings.toJson().dump();
}

}  // namespace kestrune::app
