/*
 * Defines the process table's column catalogue as one constant array whose value and text
 * functions are template instances bound to a field of the row's record or of the row itself, and
 * implements the edits of the visible column list and the width rules on top of it. Lookup scans
 * the catalogue by identifier. Toggling, drag-moving and building the visible definitions all pass
 * through the normaliser, so their results hold only known identifiers, each once, with "name"
 * present. The width helpers clamp stored widths per column and sum the leftmost columns into the
 * room kept beside the inspector.
 */
#include "app/screens/process_explorer_screen/column_definitions.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

#include "app/screens/process_explorer_screen/display_formatting.h"

namespace kestrune::app {

namespace {

using C = ProcessSortColumn;
using P = CellPainter;
using S = SearchColumnIds;

// A column the tree search never matches.
constexpr auto kNotSearched = static_cast<SearchColumnIds::Column>(0);

// Integers travel as qint64 whatever their width, numbers and texts as they are.
template <typename T>
QVariant variantOf(const T& value) {
  // Every integral field (pid, uid, start time, byte counts) becomes a qint64, so values of
  // different integer widths compare as one type; doubles such as CPU usage and texts pass through
  // unchanged.
  if constexpr (std::is_integral_v<T>) {
    return QVariant::fromValue<qint64>(value);
  } else {
    return QVariant::fromValue(value);
  }
}

// A value of the process's own record.
template <auto Field>
QVariant recordValue(const ProcessTreeRow& row) {
  // `Field` is a pointer to a member of ProcessRecord, applied to the record the row points at.
  return variantOf(row.record.get()->*Field);
}

// A value the service summed over the row's subtree.
template <auto Field>
QVariant subtreeValue(const ProcessTreeRow& row) {
  // Here `Field` is a pointer to a member of ProcessTreeRow itself, where the subtree totals live.
  return variantOf(row.*Field);
}

// A record value written by `Format`.
template <auto Field, auto Format>
QString recordText(const ProcessTreeRow& row, const CellTextOptions&) {
  return Format(row.record.get()->*Field);
}

// A subtree value written by `Format`.
template <auto Field, auto Format>
QString subtreeText(const ProcessTreeRow& row, const CellTextOptions&) {
  return Format(row.*Field);
}

// A pid or uid in decimal.
QString formatInteger(std::int64_t value) {
  return QString::number(value);
}

// The record's name; the cell shows it bounded, or the privacy name.
QVariant nameValue(const ProcessTreeRow& row) {
  return row.record->name;
}

// Both privacy mode and the table's language reach the name through processDisplayName, so the
// same row can show different texts.
QString nameText(const ProcessTreeRow& row, const CellTextOptions& options) {
  return processDisplayName(*row.record, options.privacyMode, options.language);
}

// The status's value name, which sorts as the service sorts the column.
QVariant statusValue(const ProcessTreeRow& row) {
  return valueName(row.record->status);
}

// The status and the start time in the language of the table.
QString statusText(const ProcessTreeRow& row, const CellTextOptions& options) {
  return statusLabel(options.language, row.record->status);
}

QString startedText(const ProcessTreeRow& row, const CellTextOptions& options) {
  return formatUnixMs(row.record->startTimeUnixMs, options.language);
}

using R = ProcessRecord;
using T = ProcessTreeRow;
using L = ColumnLabelTexts;

// Every column, in the default order: identifier, sort column, label, default width, flex weight,
// numeric, painter, tree search bit, raw value, display text.
constexpr ProcessColumn kCatalogue[] = {
    {QLatin1String("name"), C::name, L("Name", "Name"), 0, 4, false, P::name, S::name, nameValue,
     nameText},
    {QLatin1String("pid"), C::pid, L("PID", "PID"), 86, 0, true, P::text, S::pid,
     recordValue<&R::pid>, recordText<&R::pid, formatInteger>},
    {QLatin1String("cpu"), C::cpu, L("CPU", "CPU"), 82, 0, true, P::metricBar, kNotSearched,
     recordValue<&R::cpuUsage>, recordText<&R::cpuUsage, formatPercent>},
    {QLatin1String("treeCpu"), C::treeCpu, L("Tree CPU", "Baum-CPU"), 96, 0, true, P::metricBar,
     kNotSearched, subtreeValue<&T::treeCpuUsage>, subtreeText<&T::treeCpuUsage, formatPercent>},
    {QLatin1String("gpu"), C::gpu, L("GPU", "GPU"), 72, 0, true, P::text, kNotSearched,
     recordValue<&R::gpuUsage>, recordText<&R::gpuUsage, formatPercent>},
    {QLatin1String("treeGpu"), C::treeGpu, L("Tree GPU", "Baum-GPU"), 96, 0, true, P::text,
     kNotSearched, subtreeValue<&T::treeGpuUsage>, subtreeText<&T::treeGpuUsage, formatPercent>},
    {QLatin1String("memory"), C::memory, L("RSS", "RSS"), 112, 0, true, P::text, kNotSearched,
     recordValue<&R::rssBytes>, recordText<&R::rssBytes, formatBytes>},
    {QLatin1String("treeMemory"), C::treeMemory, L("Tree RSS", "Baum-RSS"), 112, 0, true, P::text,
     kNotSearched, subtreeValue<&T::treeRssBytes>, subtreeText<&T::treeRssBytes, formatBytes>},
    {QLatin1String("networkIn"), C::networkIn, L("Net In", "Netz Eingang"), 94, 0, true, P::text,
     kNotSearched, recordValue<&R::networkInBytesPerSecond>,
     recordText<&R::networkInBytesPerSecond, formatRate>},
    {QLatin1String("networkOut"), C::networkOut, L("Net Out", "Netz Ausgang"), 94, 0, true, P::text,
     kNotSearched, recordValue<&R::networkOutBytesPerSecond>,
     recordText<&R::networkOutBytesPerSecond, formatRate>},
    {QLatin1String("treeNetworkIn"), C::treeNetworkIn, L("Tree Net In", "Baum-Netz Eingang"), 118,
     0, true, P::text, kNotSearched, subtreeValue<&T::treeNetworkInBytesPerSecond>,
     subtreeText<&T::treeNetworkInBytesPerSecond, formatRate>},
    {QLatin1String("treeNetworkOut"), C::treeNetworkOut, L("Tree Net Out", "Baum-Netz Ausgang"),
     126, 0, true, P::text, kNotSearched, subtreeValue<&T::treeNetworkOutBytesPerSecond>,
     subtreeText<&T::treeNetworkOutBytesPerSecond, formatRate>},
    {QLatin1String("startTime"), C::startTime, L("Started", "Gestartet"), 96, 0, false, P::text,
     S::startTime, recordValue<&R::startTimeUnixMs>, startedText},
    {QLatin1String("status"), C::status, L("State", "Status"), 98, 0, false, P::status, S::status,
     statusValue, statusText},
    {QLatin1String("uid"), C::uid, L("UID", "UID"), 76, 0, true, P::text, S::uid,
     recordValue<&R::uid>, recordText<&R::uid, formatInteger>},
};

// The one identifier the list edits and the width clamp treat specially: it is always kept visible
// and has its own width range.
const QString kNameId = QStringLiteral("name");

}  // namespace

QString ProcessColumn::label(AppLocalization language) const {
  return tx(language, headerLabel.english, headerLabel.german);
}

std::span<const ProcessColumn> processColumnCatalogue() {
  return kCatalogue;
}

// Linear scan in catalogue order; the pointer returned is into the static array, so it stays valid
// for the program's life.
const ProcessColumn* findProcessColumn(QStringView columnId) {
  for (const auto& column : kCatalogue) {
    if (columnId == column.columnId) return &column;
  }
  return nullptr;
}

QString columnLabel(AppLocalization language, QStringView columnId) {
  const ProcessColumn* column = findProcessColumn(columnId);
  // An identifier not in the catalogue is shown as its own text instead of an empty label.
  return column != nullptr ? column->label(language) : columnId.toString();
}

QString columnLabel(const QWidget* context, QStringView columnId) {
  const ProcessColumn* column = findProcessColumn(columnId);
  return column != nullptr ? tx(context, column->headerLabel.english, column->headerLabel.german)
                           : columnId.toString();
}

QStringList normalizedVisibleColumnIds(const QStringList& columnIds) {
  QStringList result;
  // The result never grows past the catalogue's size, since unknown and repeated identifiers are
  // dropped.
  result.reserve(static_cast<qsizetype>(std::size(kCatalogue)));
  for (const QString& id : columnIds) {
    if (findProcessColumn(id) != nullptr && !result.contains(id)) result.append(id);
  }
  // Example: ["cpu", "bogus", "pid", "cpu"] keeps "cpu" and "pid" in that order, then gains "name"
  // in front: ["name", "cpu", "pid"]. When "name" is already present it keeps its position.
  if (!result.contains(kNameId)) result.prepend(kNameId);
  return result;
}

std::vector<ProcessColumn> visibleColumnDefinitions(const AppSettings& settings) {
  std::vector<ProcessColumn> columns;
  for (const QString& id : normalizedVisibleColumnIds(settings.visibleColumns)) {
    // The dereference relies on the normaliser returning only identifiers the catalogue knows.
    columns.push_back(*findProcessColumn(id));
  }
  return columns;
}

QStringList toggleColumn(const QStringList& visibleIds, QStringView columnId) {
  // A toggle of "name" returns the list exactly as it was passed, without normalising it.
  if (columnId == kNameId) return visibleIds;
  QStringList copy = visibleIds;
  const qsizetype at = copy.indexOf(columnId);
  if (at >= 0) {
    // removeAll drops every copy of the identifier, not only the one indexOf found; an unknown
    // identifier that is absent is neither added nor removed.
    copy.removeAll(columnId.toString());
  } else if (findProcessColumn(columnId) != nullptr) {
    copy.append(columnId.toString());
  }
  return normalizedVisibleColumnIds(copy);
}

QStringList moveColumnBefore(const QStringList& visibleIds, QStringView draggedId,
                             QStringView targetId) {
  QStringList list = normalizedVisibleColumnIds(visibleIds);
  // Dragging a column onto itself, or naming an identifier not in the normalised list, returns the
  // normalised list unchanged.
  if (draggedId == targetId) return list;
  const qsizetype a = list.indexOf(draggedId);
  const qsizetype b = list.indexOf(targetId);
  if (a < 0 || b < 0) return list;
  const QString dragged = list.takeAt(a);
  // Taking out the dragged item shifts later items down by one, hence b - 1. Example: [name, pid,
  // cpu, gpu], drag pid (1) before gpu (3): after takeAt it is [name, cpu, gpu], and inserting at
  // 2 gives [name, cpu, pid, gpu].
  list.insert(a < b ? b - 1 : b, dragged);
  return list;
}

QStringList moveColumn(const QStringList& columnIds, qsizetype index, int step) {
  QStringList copy = columnIds;
  const qsizetype to = index + step;
  // Both the source and the destination index must lie inside the list; the list is not normalised
  // here. Example: index 0, step -1 gives to = -1, so the copy comes back unmoved.
  if (index < 0 || index >= copy.size() || to < 0 || to >= copy.size()) return copy;
  copy.move(index, to);
  return copy;
}

double clampColumnWidth(QStringView columnId, double width) {
  const bool isName = columnId == kNameId;
  const double low = isName ? 180.0 : 52.0;
  const double high = isName ? 960.0 : 360.0;
  // NaN would make every clamp comparison false, so it is mapped to the lower bound explicitly;
  // infinities clamp to the bounds.
  if (std::isnan(width)) return low;
  return std::clamp(width, low, high);
}

double columnWidth(const ProcessColumn& column, const AppSettings& settings) {
  // A stored width outside the column's range is drawn clamped, whatever value the settings hold.
  if (const auto stored = widthOf(settings.columnWidths, QString(column.columnId))) {
    return clampColumnWidth(QString(column.columnId), *stored);
  }
  return column.defaultWidth;
}

bool usesFlexibleWidth(const ProcessColumn& column, const AppSettings& settings) {
  // Storing any width for the name column turns off its flexible extent.
  return column.isFlexible() && !widthOf(settings.columnWidths, QString(column.columnId));
}

double flexibleNameColumnWidth(double remaining) {
  if (std::isnan(remaining)) return 360.0;
  // The result always lies in 360..440, NaN giving 360. Example: remaining 1000 gives 440,
  // remaining 200 gives 360, and infinity gives 440.
  return std::min(std::max(360.0, remaining), 440.0);
}

double tableRoomBesideInspector(const AppSettings& settings) {
  constexpr int kOtherColumns = 2;
  double room = 0;
  bool hasName = false;
  int others = 0;
  for (const ProcessColumn& column : visibleColumnDefinitions(settings)) {
    // The check runs before a column is added, so the sum covers the columns up to the point where
    // "name" and two others have been seen; with "name" third after pid and cpu, exactly those
    // three count.
    if (hasName && others >= kOtherColumns) break;
    if (usesFlexibleWidth(column, settings)) {
      // A flexible name column counts at its widest, 440, since it is given unlimited remaining
      // room.
      room += std::round(flexibleNameColumnWidth(std::numeric_limits<double>::infinity()));
    } else {
      // Each width is rounded before it is summed. Example: flexible name, pid 86, cpu 82 give 440
      // + 86 + 82 = 608.
      room += std::round(columnWidth(column, settings));
    }
    if (column.columnId == kNameId) {
      hasName = true;
    } else {
      ++others;
    }
  }
  return room;
}

}  // namespace kestrune::app
