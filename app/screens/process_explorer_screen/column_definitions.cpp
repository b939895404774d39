#include "app/screens/process_explorer_screen/column_definitions.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.h"

namespace kestrune::app {

namespace {

using C = ProcessSortColumn;

constexpr std::array<ProcessColumn, 15> kCatalogue = {{
    {QLatin1String("name"), QLatin1String("Name"), QLatin1String("Name"), C::name, 0, 4, false},
    {QLatin1String("pid"), QLatin1String("PID"), QLatin1String("PID"), C::pid, 86, 0, true},
    {QLatin1String("cpu"), QLatin1String("CPU"), QLatin1String("CPU"), C::cpu, 82, 0, true},
    {QLatin1String("treeCpu"), QLatin1String("Tree CPU"), QLatin1String("Baum-CPU"), C::treeCpu, 96,
     0, true},
    {QLatin1String("gpu"), QLatin1String("GPU"), QLatin1String("GPU"), C::gpu, 72, 0, true},
    {QLatin1String("treeGpu"), QLatin1String("Tree GPU"), QLatin1String("Baum-GPU"), C::treeGpu, 96,
     0, true},
    {QLatin1String("memory"), QLatin1String("RSS"), QLatin1String("RSS"), C::memory, 112, 0, true},
    {QLatin1String("treeMemory"), QLatin1String("Tree RSS"), QLatin1String("Baum-RSS"),
     C::treeMemory, 112, 0, true},
    {QLatin1String("networkIn"), QLatin1String("Net In"), QLatin1String("Netz Eingang"),
     C::networkIn, 94, 0, true},
    {QLatin1String("networkOut"), QLatin1String("Net Out"), QLatin1String("Netz Ausgang"),
     C::networkOut, 94, 0, true},
    {QLatin1String("treeNetworkIn"), QLatin1String("Tree Net In"),
     QLatin1String("Baum-Netz Eingang"), C::treeNetworkIn, 118, 0, true},
    {QLatin1String("treeNetworkOut"), QLatin1String("Tree Net Out"),
     QLatin1String("Baum-Netz Ausgang"), C::treeNetworkOut, 126, 0, true},
    {QLatin1String("startTime"), QLatin1String("Started"), QLatin1String("Gestartet"), C::startTime,
     96, 0, false},
    {QLatin1String("status"), QLatin1String("State"), QLatin1String("Status"), C::status, 98, 0,
     false},
    {QLatin1String("uid"), QLatin1String("UID"), QLatin1String("UID"), C::uid, 76, 0, true},
}};

const QString kNameId = QStringLiteral("name");

}  // namespace

const std::array<ProcessColumn, 15>& processColumnCatalogue() {
  return kCatalogue;
}

const ProcessColumn* findProcessColumn(QStringView columnId) {
  for (const auto& column : kCatalogue) {
    if (columnId == column.columnId) return &column;
  }
  return nullptr;
}

QString columnLabel(bool english, QStringView columnId) {
  const ProcessColumn* column = findProcessColumn(columnId);
  if (column == nullptr) return columnId.toString();
  return english ? QString(column->headerLabel) : QString(column->germanLabel);
}

QString columnLabel(const QWidget* context, QStringView columnId) {
  return columnLabel(isEnglish(context), columnId);
}

QStringList normalizedVisibleColumnIds(const QStringList& columnIds) {
  QStringList result;
  result.reserve(static_cast<qsizetype>(kCatalogue.size()));
  for (const QString& id : columnIds) {
    if (findProcessColumn(id) != nullptr && !result.contains(id)) result.append(id);
  }
  if (!result.contains(kNameId)) result.prepend(kNameId);
  return result;
}

std::vector<ProcessColumn> visibleColumnDefinitions(const AppSettings& settings) {
  std::vector<ProcessColumn> columns;
  for (const QString& id : normalizedVisibleColumnIds(settings.visibleColumns)) {
    columns.push_back(*findProcessColumn(id));
  }
  return columns;
}

QStringList toggleColumn(const QStringList& visibleIds, QStringView columnId) {
  if (columnId == kNameId) return visibleIds;
  QStringList copy = visibleIds;
  const qsizetype at = copy.indexOf(columnId);
  if (at >= 0) {
    copy.removeAll(columnId.toString());
  } else if (findProcessColumn(columnId) != nullptr) {
    copy.append(columnId.toString());
  }
  return normalizedVisibleColumnIds(copy);
}

QStringList moveColumnBefore(const QStringList& visibleIds, QStringView draggedId,
                             QStringView targetId) {
  QStringList list = normalizedVisibleColumnIds(visibleIds);
  if (draggedId == targetId) return list;
  const qsizetype a = list.indexOf(draggedId);
  const qsizetype b = list.indexOf(targetId);
  if (a < 0 || b < 0) return list;
  const QString dragged = list.takeAt(a);
  list.insert(a < b ? b - 1 : b, dragged);
  return list;
}

QStringList moveColumn(const QStringList& columnIds, qsizetype index, int step) {
  QStringList copy = columnIds;
  const qsizetype to = index + step;
  if (index < 0 || index >= copy.size() || to < 0 || to >= copy.size()) return copy;
  copy.move(index, to);
  return copy;
}

double clampColumnWidth(QStringView columnId, double width) {
  const bool isName = columnId == kNameId;
  const double low = isName ? 180.0 : 52.0;
  const double high = isName ? 960.0 : 360.0;
  if (std::isnan(width)) return low;
  return std::clamp(width, low, high);
}

double columnWidth(const ProcessColumn& column, const AppSettings& settings) {
  if (const auto stored = widthOf(settings.columnWidths, QString(column.columnId))) {
    return clampColumnWidth(QString(column.columnId), *stored);
  }
  return column.defaultWidth;
}

bool usesFlexibleWidth(const ProcessColumn& column, const AppSettings& settings) {
  return column.isFlexible() && !widthOf(settings.columnWidths, QString(column.columnId));
}

double flexibleNameColumnWidth(double remaining) {
  if (std::isnan(remaining)) return 360.0;
  return std::min(std::max(360.0, remaining), 440.0);
}

}  // namespace kestrune::app
