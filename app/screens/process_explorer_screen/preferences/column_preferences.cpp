/*
 * Lists every catalogue column as a row with a check box and earlier/later buttons, in catalogue
 * order, inside a scroll area capped at 220 px. An edit never changes `visible_` itself: each
 * click builds a new list from `visible_` and passes it to `onChanged_`. The rows change only when
 * the owner calls setVisibleColumns, which normalises the list and resets every check box and
 * button, so the shown state follows what the owner stores.
 */
#include "app/screens/process_explorer_screen/preferences/column_preferences.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/components/ks_icon_button.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

ColumnPreferences::ColumnPreferences(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  heading_ = new QLabel(this);
  heading_->setTextFormat(Qt::PlainText);
  column->addWidget(heading_);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setMaximumHeight(220);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll_);
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  for (const ProcessColumn& definition : processColumnCatalogue()) {
    Row row{QString(definition.columnId), new QCheckBox(list), new KsIconButton(list),
            new KsIconButton(list)};
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(row.check, 1);
    row.earlier->setSizes(36, 16);
    row.later->setSizes(36, 16);
    row.earlier->setIcon(QStringLiteral("outlined/arrow_upward"));
    row.later->setIcon(QStringLiteral("outlined/arrow_downward"));
    line->addWidget(row.earlier);
    line->addWidget(row.later);
    lines->addLayout(line);
    const QString id = row.columnId;
    // Ticking appends the column at the end unless it is already listed; unticking removes every
    // occurrence of it.
    connect(row.check, &QCheckBox::clicked, this, [this, id](bool ticked) {
      QStringList next = visible_;
      if (ticked && !next.contains(id)) next.append(id);
      if (!ticked) next.removeAll(id);
      send(next);
    });
    // Moves by one place from the column's current index. A button that cannot move is disabled by
    // setVisibleColumns.
    row.earlier->setOnPressed([this, id] { send(moveColumn(visible_, visible_.indexOf(id), -1)); });
    row.later->setOnPressed([this, id] { send(moveColumn(visible_, visible_.indexOf(id), +1)); });
    rows_.push_back(row);
  }
  lines->addStretch(1);
  scroll_->setWidget(list);
  // The list lies on the dialog's own surface.
  list->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_);
  applyTextStyles();
  // Shows the defaults until the owner sets the stored columns.
  setVisibleColumns(defaultVisibleColumnIds());
  retranslate();
}

void ColumnPreferences::setVisibleColumns(const QStringList& visibleColumns) {
  visible_ = normalizedVisibleColumnIds(visibleColumns);
  for (const Row& row : rows_) {
    const qsizetype index = visible_.indexOf(row.columnId);
    row.check->setChecked(index >= 0);
    // The name column's check box is always disabled, so this list cannot hide it.
    row.check->setEnabled(row.columnId != QLatin1String("name"));
    // For example, with visible columns [name, cpu, pid], name cannot move earlier, pid cannot
    // move later, and a hidden column (index -1) has both buttons disabled.
    row.earlier->setEnabled(index > 0);
    row.later->setEnabled(index >= 0 && index < visible_.size() - 1);
  }
}

void ColumnPreferences::send(QStringList columns) {
  // Does nothing until a callback is set.
  if (onChanged_) onChanged_(std::move(columns));
}

// The heading in the theme's large label style (mono 12, semi-bold, in the secondary text colour),
// the columns' titles in its body style.
void ColumnPreferences::applyTextStyles() {
  const KestrunePalette& palette = paletteFor(this);
  applyTextStyle(heading_, KestruneType::mono(palette.textSecondary, 12, 600));
  for (const Row& row : rows_) applyTextStyle(row.check, KestruneType::ui(palette.textPrimary));
}

void ColumnPreferences::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) retranslate();
  if (isThemeEvent(event)) applyTextStyles();
  QWidget::changeEvent(event);
}

void ColumnPreferences::retranslate() {
  heading_->setText(tx(this, "Columns", "Spalten"));
  for (const Row& row : rows_) {
    row.check->setText(columnLabel(this, row.columnId));
    row.earlier->setTooltip(tx(this, "Move column earlier", "Spalte nach oben verschieben"));
    row.later->setTooltip(tx(this, "Move column later", "Spalte nach unten verschieben"));
  }
}

}  // namespace kestrune::app
