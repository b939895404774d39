#pragma once

// The table's column catalogue and the pure edits of the visible column list and the column widths.
// Every function takes values and returns new ones; the settings service stores the results.
// Adding a column is one catalogue entry: its identifier, texts, widths, value, text and painter.

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <span>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/models/app_settings.h"
#include "app/models/process_enums.h"
#include "app/services/process_tree_view.h"

class QWidget;

namespace kestrune::app {

// How a column's cells are painted: the name cell, a value over a bar, a dot and a label, or plain
// text.
enum class CellPainter { name, metricBar, status, text };

// What a cell's text depends on besides its row.
struct CellTextOptions {
  bool privacyMode = false;
  AppLocalization language = AppLocalization::english;
};

// A column's header label in English and in German (UTF-8), said through `tx`.
struct ColumnLabelTexts {
  const char* english;
  const char* german;
};

// One column of the process tree table: everything the table, its model and its delegate know
// about it. A column is defined by its one entry in the catalogue.
struct ProcessColumn {
  QLatin1String columnId;
  // The sort column a tap on the header asks for.
  ProcessSortColumn sortColumn;
  ColumnLabelTexts headerLabel;
  // Width used while the user has stored none; 0 for the flexible name column.
  double defaultWidth;
  // Above 0 for the flexible name column.
  int flexWeight;
  // Header label and cell text are right-aligned.
  bool isNumeric;
  CellPainter painter;
  // The tree search's bit for this column; 0 for a column the tree search never matches.
  SearchColumnIds::Column searchColumn;
  // The cell's value as a number or text; compared as numbers, or as texts ignoring case, the
  // values order the rows as the service's sort by `sortColumn` does.
  QVariant (*rawValue)(const ProcessTreeRow& row);
  // The text the cell shows.
  QString (*displayText)(const ProcessTreeRow& row, const CellTextOptions& options);

  bool isFlexible() const { return flexWeight > 0; }
  Qt::Alignment alignment() const {
    return Qt::AlignVCenter | (isNumeric ? Qt::AlignRight : Qt::AlignLeft);
  }
  // The header label in `language`.
  QString label(AppLocalization language) const;
};

// The columns in their default order (the order of `defaultVisibleColumnIds`).
std::span<const ProcessColumn> processColumnCatalogue();

// The catalogue's column with `columnId`, or null for an unknown identifier.
const ProcessColumn* findProcessColumn(QStringView columnId);

// The localised label of a column; an unknown identifier is its own label.
QString columnLabel(AppLocalization language, QStringView columnId);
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

// The width the table keeps beside the inspector: its columns from the left until they hold the
// name column (as wide as it grows when the user has set no width) and two others.
double tableRoomBesideInspector(const AppSettings& settings);

}  // namespace kestrune::app
