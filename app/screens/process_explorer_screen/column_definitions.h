#pragma once

// The table's column catalogue and the pure edits of the visible column list and the column widths.
// Every function takes values and returns new ones; the settings service stores the results.

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "app/models/app_settings.h"
#include "app/models/process_enums.h"

class QWidget;

namespace kestrune::app {

// One column of the process tree table: identifier, labels, sort column and width rules.
struct ProcessColumn {
  QLatin1String columnId;
  // The English label; the table shows the localised one of `columnLabel`.
  QLatin1String headerLabel;
  QLatin1String germanLabel;
  ProcessSortColumn sortColumn;
  // Width used while the user has stored none; 0 for the flexible name column.
  double defaultWidth;
  // Above 0 for the flexible name column.
  int flexWeight;
  // Header label and cell text are right-aligned.
  bool isNumeric;

  bool isFlexible() const { return flexWeight > 0; }
};

// The fifteen columns in their default order (the order of `defaultVisibleColumnIds`).
const std::array<ProcessColumn, 15>& processColumnCatalogue();

// The catalogue's column with `columnId`, or null for an unknown identifier.
const ProcessColumn* findProcessColumn(QStringView columnId);

// The localised label of a column; an unknown identifier is its own label.
QString columnLabel(bool english, QStringView columnId);
QString columnLabel(const QWidget* context, QStringView columnId);

// Known identifiers in order, first occurrence kept, "name" put first when it is missing.
QStringList normalizedVisibleColumnIds(const QStringList& columnIds);

// The columns the table draws for `settings`, left to right.
std::vector<ProcessColumn> visibleColumnDefinitions(const AppSettings& settings);

// The normalised list with `columnId` hidden or shown (appended); "name" is never hidden.
QStringList toggleColumn(const QStringList& visibleIds, QStringView columnId);

// The normalised list with `draggedId` placed immediately before `targetId`.
QStringList moveColumnBefore(const QStringList& visibleIds, QStringView draggedId,
                             QStringView targetId);

// A copy of `columnIds` with the element at `index` moved by `step`; out-of-range moves change
// nothing.
QStringList moveColumn(const QStringList& columnIds, qsizetype index, int step);

// A dragged width clamped to the column's range: name 180..960, the others 52..360.
double clampColumnWidth(QStringView columnId, double width);

// The fixed width to draw `column` with: its stored width clamped, else its default width.
double columnWidth(const ProcessColumn& column, const AppSettings& settings);

// Whether `column` is drawn with the flexible extent (the name column without a stored width).
bool usesFlexibleWidth(const ProcessColumn& column, const AppSettings& settings);

// The flexible name column's width for `remaining` pixels right of the columns before it.
double flexibleNameColumnWidth(double remaining);

}  // namespace kestrune::app
