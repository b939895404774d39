#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/models/process_enums.h"

namespace kestrune::app {

struct AppSettings;

// Shared, immutable settings value; compares by identity, so every newly built value notifies.
using AppSettingsPtr = std::shared_ptr<const AppSettings>;

// The user's width of one column, in pixels.
struct ColumnWidth {
  QString columnId;
  double width = 0.0;

  friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
};

// Column widths in the order they were given; at most one entry per column id.
using ColumnWidths = std::vector<ColumnWidth>;

// Returns the width stored for `columnId`, or none.
std::optional<double> widthOf(const ColumnWidths& widths, QStringView columnId);

// Returns the 15 column ids in their default display order; also the set of known column ids.
const QStringList& defaultVisibleColumnIds();

// Returns whether `columnId` is one of the 15 known column ids.
bool isKnownColumnId(QStringView columnId);

// The fields `AppSettings::copyWith` may replace; an absent field is copied unchanged.
struct AppSettingsChanges {
  std::optional<std::int64_t> pollingIntervalMs = std::nullopt;
  std::optional<bool> rememberTreeExpansion = std::nullopt;
  std::optional<QStringList> savedFilters = std::nullopt;
  std::optional<QStringList> visibleColumns = std::nullopt;
  std::optional<ColumnWidths> columnWidths = std::nullopt;
  std::optional<double> inspectorWidth = std::nullopt;
  std::optional<ProcessSortColumn> processSortColumn = std::nullopt;
  std::optional<ProcessSortDirection> processSortDirection = std::nullopt;
  std::optional<bool> privacyMode = std::nullopt;
  std::optional<bool> reduceMotion = std::nullopt;
  std::optional<bool> rowHeatmap = std::nullopt;
};

// The thirteen user settings.
struct AppSettings {
  std::int64_t pollingIntervalMs = 1000;
  bool rememberTreeExpansion = true;
  QStringList savedFilters;
  QStringList visibleColumns = defaultVisibleColumnIds();
  ColumnWidths columnWidths;
  double inspectorWidth = 360.0;
  ProcessSortColumn processSortColumn = ProcessSortColumn::treeCpu;
  ProcessSortDirection processSortDirection = ProcessSortDirection::descending;
  AppAppearanceMode appearanceMode = AppAppearanceMode::system;
  bool privacyMode = false;
  bool reduceMotion = false;
  bool rowHeatmap = true;
  QString languageCode = QStringLiteral("en");

  // Returns a new value with the given fields replaced; appearance and language are always copied.
  AppSettingsPtr copyWith(const AppSettingsChanges& changes) const;

  // Returns the thirteen preference keys with their values (enumerations by value name).
  nlohmann::ordered_json toJson() const;

  // Returns the built-in value the settings service holds before its first load.
  static AppSettingsPtr builtIn();

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Prints the preference keys with their values, for test failure messages.
void PrintTo(const AppSettings& settings, std::ostream* out);

// The bounds the settings service holds the values to.
namespace settings_limits {
inline constexpr std::int64_t minPollingIntervalMs = 250;
inline constexpr std::int64_t maxPollingIntervalMs = 10000;
inline constexpr double minColumnWidth = 52.0;
inline constexpr double maxColumnWidth = 720.0;
inline constexpr double minInspectorWidth = 240.0;
inline constexpr double maxInspectorWidth = 720.0;
}  // namespace settings_limits

// Preference keys, in field order.
namespace settings_keys {
inline constexpr auto pollingIntervalMs = "polling_interval_ms";
inline constexpr auto rememberTreeExpansion = "remember_tree_expansion";
inline constexpr auto savedFilters = "saved_filters";
inline constexpr auto visibleColumns = "visible_columns";
inline constexpr auto columnWidths = "column_widths";
inline constexpr auto inspectorWidth = "inspector_width";
inline constexpr auto processSortColumn = "process_sort_column";
inline constexpr auto processSortDirection = "process_sort_direction";
inline constexpr auto appearanceMode = "appearance_mode";
inline constexpr auto privacyMode = "privacy_mode";
inline constexpr auto reduceMotion = "reduce_motion";
inline constexpr auto rowHeatmap = "row_heatmap";
inline constexpr auto languageCode = "language_code";
}  // namespace settings_keys

}  // namespace kestrune::app
