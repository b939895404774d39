/*
 * Builds the process explorer's top bar: polling interval menu, filter field with match-case and
 * whole-word toggles, save and saved-filter buttons, the freeze lock, preferences, and a
 * right-aligned process count. Each control writes to the process or settings service; the
 * published values come back through five subscriptions, which only set a bit in scheduled_ and
 * request applyScheduled. That call then runs the apply method for each set bit. The constructor
 * runs every apply once, so the bar starts from the current values.
 */
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "app/components/elided_label.h"
#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_popup_button.h"
#include "app/components/ks_search_field.h"
#include "app/l10n/l10n.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"

namespace kestrune::app {

namespace {

const Logger& toolbarLogger() {
  static const Logger logger(QStringLiteral("Toolbar"));
  return logger;
}

// Bit flags OR-ed into scheduled_; the tree view and the loaded snapshot path both map to treePart
// because both feed the status count.
enum Part : unsigned { filterPart = 1, settingsPart = 2, optionsPart = 4, treePart = 8 };

KsIconButton* iconButton(const QString& icon, QWidget* parent) {
  auto* button = new KsIconButton(parent);
  button->setIcon(icon);
  return button;
}

}  // namespace

Toolbar::Toolbar(ProcessService& processService, SettingsService& settingsService,
                 std::function<void()> openPreferences, QWidget* parent)
    : QWidget(parent),
      processService_(processService),
      settingsService_(settingsService),
      openPreferences_(std::move(openPreferences)) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSideInset, 0, kSideInset, 0);
  row->setSpacing(kSpacing);

  pollingFace_ = new KsButton;
  pollingFace_->setCompact(true);
  pollingFace_->setIcon(QStringLiteral("outlined/speed"));
  pollingButton_ = new KsPopupButton(pollingFace_, this);
  pollingButton_->setMenuWidth(180);
  QList<KsPopupEntry> intervals;
  // Fixed choices; each value is stored as an int and read back with toLongLong when picked.
  for (const int ms : {500, 1000, 2000, 5000}) {
    intervals.append({QVariant(ms), QString::number(ms) + QStringLiteral(" ms")});
  }
  pollingButton_->setEntries(intervals);
  pollingButton_->setOnSelected([this](const QVariant& value) {
    // The store runs asynchronously and a failure is only logged; the button's label changes once
    // the settings publish the new interval.
    async::logFailure(settingsService_.updatePollingIntervalMs(value.toLongLong()), toolbarLogger(),
                      QStringLiteral("Storing the polling interval failed."));
  });
  row->addWidget(pollingButton_, 0, Qt::AlignVCenter);

  searchField_ = new KsSearchField(this);
  searchField_->setMinimumWidth(180);
  searchField_->setMaximumWidth(320);
  searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Every edit sets the filter at once; clearing sets it empty.
  searchField_->setOnChanged([this](const QString& text) { processService_.setFilter(text); });
  searchField_->setOnClear([this] { processService_.setFilter(QString()); });
  // The clear button follows the published filter: a field of blanks shows none.
  searchField_->setClearButtonRule([this] { return !processService_.filter().value().isEmpty(); });
  searchField_->setText(processService_.filter().value());
  row->addWidget(searchField_, 1);

  matchCase_ = iconButton(QStringLiteral("outlined/abc"), this);
  matchCase_->setActiveIcon(QStringLiteral("filled/abc"));
  matchCase_->setOnPressed([this] {
    const ProcessSearchOptionsPtr& options = processService_.searchOptions().value();
    // Missing options count as off, so the first press turns the option on.
    processService_.setSearchMatchCase(!(options && options->matchCase));
  });
  wholeWord_ = iconButton(QStringLiteral("outlined/short_text"), this);
  wholeWord_->setActiveIcon(QStringLiteral("filled/short_text"));
  wholeWord_->setOnPressed([this] {
    const ProcessSearchOptionsPtr& options = processService_.searchOptions().value();
    processService_.setSearchWholeWord(!(options && options->wholeWord));
  });
  saveFilter_ = iconButton(QStringLiteral("outlined/bookmark_add"), this);
  savedFilters_ = new KsPopupButton(new KsIconButtonProxy, this);
  savedFilters_->setOnSelected(
      [this](const QVariant& value) { processService_.setFilter(value.toString()); });
  // The popup buttons take their face's size, centred in the row like the icon buttons.
  pollingButton_->setFixedHeight(28);
  savedFilters_->setFixedSize(28, 28);
  savedFiltersBlank_ = new QWidget(this);
  // The blank is shown instead of the saved-filters button when no filters are saved.
  savedFiltersBlank_->setFixedSize(kSavedFiltersBlankWidth, 28);
  lock_ = iconButton(QStringLiteral("outlined/lock_open"), this);
  lock_->setActiveIcon(QStringLiteral("outlined/lock"));
  lock_->setOnPressed([this] { processService_.toggleFrozen(); });
  preferences_ = iconButton(QStringLiteral("outlined/settings"), this);
  preferences_->setOnPressed([this] {
    if (openPreferences_) openPreferences_();
  });
  for (QWidget* w :
       {static_cast<QWidget*>(matchCase_), static_cast<QWidget*>(wholeWord_),
        static_cast<QWidget*>(saveFilter_), static_cast<QWidget*>(savedFilters_),
        savedFiltersBlank_, static_cast<QWidget*>(lock_), static_cast<QWidget*>(preferences_)}) {
    row->addWidget(w);
  }
  // The status text: right-aligned mono, cut with an ellipsis.
  status_ = new ElidedLabel(
      [](const KestrunePalette& palette) { return KestruneType::mono(palette.textMuted, 11.5); },
      this, Qt::AlignRight);
  status_->setMinimumWidth(40);
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addSpacing(8);
  row->addWidget(status_, 1);

  // Each subscription is kept in subscriptions_ for the toolbar's lifetime.
  subscriptions_.push_back(
      processService_.filter().listen([this](const QString&) { schedule(filterPart); }));
  subscriptions_.push_back(settingsService_.settings().listen(
      [this](const AppSettingsPtr&) { schedule(settingsPart); }));
  subscriptions_.push_back(processService_.searchOptions().listen(
      [this](const ProcessSearchOptionsPtr&) { schedule(optionsPart); }));
  subscriptions_.push_back(
      processService_.treeView().listen([this](const ProcessTreeViewPtr&) { schedule(treePart); }));
  subscriptions_.push_back(processService_.loadedSnapshotPath().listen(
      [this](const std::optional<QString>&) { schedule(treePart); }));
  applyTexts();
  applyFilter();
  applySettings();
  applySearchOptions();
  applyTreeView();
}

Toolbar::~Toolbar() = default;

// If the filter and the tree view publish before the queued call runs, scheduled_ becomes 1 | 8 =
// 9 and one applyScheduled runs applyFilter and applyTreeView.
void Toolbar::schedule(int which) {
  // Listeners run inside the service's publish: only note the change here.
  scheduled_ |= static_cast<unsigned>(which);
  applyLater_.request();
}

void Toolbar::applyScheduled() {
  // The bits are cleared before applying, so a publish set off by an apply sets a fresh bit for
  // the next run instead of being wiped.
  const unsigned parts = std::exchange(scheduled_, 0u);
  if (parts & filterPart) applyFilter();
  if (parts & settingsPart) applySettings();
  if (parts & optionsPart) applySearchOptions();
  if (parts & treePart) applyTreeView();
}

// Text is replaced only when it differs from the published filter, so the cursor is not moved
// while the user types; a replaced text, such as a picked saved filter, puts the cursor at the
// end.
void Toolbar::syncSearchController() {
  const QString& published = processService_.filter().value();
  if (searchField_->text() == published) return;
  searchField_->setText(published);
  searchField_->lineEdit()->setCursorPosition(static_cast<int>(published.size()));
}

void Toolbar::applyFilter() {
  syncSearchController();
  searchField_->refreshClearButton();
  const bool hasFilter = !processService_.filter().value().isEmpty();
  // Saving is wired only while a filter is published, and it saves the published value; otherwise
  // the handler is removed.
  if (hasFilter) {
    saveFilter_->setOnPressed([this] {
      async::logFailure(settingsService_.addSavedFilter(processService_.filter().value()),
                        toolbarLogger(), QStringLiteral("Saving the filter failed."));
    });
  } else {
    saveFilter_->setOnPressed({});
  }
}

void Toolbar::applySettings() {
  const AppSettingsPtr& settings = settingsService_.settings().value();
  // Before settings are loaded the label reads 1000 ms and no saved filters are offered.
  const std::int64_t interval = settings ? settings->pollingIntervalMs : 1000;
  pollingFace_->setLabel(QString::number(interval) + QStringLiteral(" ms"));
  const QStringList filters = settings ? settings->savedFilters : QStringList();
  QList<KsPopupEntry> entries;
  for (const QString& filter : filters) entries.append({QVariant(filter), filter});
  savedFilters_->setEntries(entries);
  savedFilters_->setVisible(!filters.isEmpty());
  savedFiltersBlank_->setVisible(filters.isEmpty());
}

void Toolbar::applySearchOptions() {
  const ProcessSearchOptionsPtr& options = processService_.searchOptions().value();
  matchCase_->setActive(options && options->matchCase);
  wholeWord_->setActive(options && options->wholeWord);
}

void Toolbar::applyTreeView() {
  const ProcessTreeViewPtr& view = processService_.treeView().value();
  const bool frozen = view && view->treeLockState.frozen;
  lock_->setActive(frozen);
  lock_->setTooltip(frozen ? tx(this, "Unlock process tree", "Prozessbaum entsperren")
                           : tx(this, "Lock process tree", "Prozessbaum sperren"));
  // Live, the processes the table shows: those of the snapshot the tree holds (not the records it
  // left out), and the rows of processes that just ended, which stay listed until the next applied
  // poll (also through a freeze begun meanwhile). A saved snapshot counts its own records that the
  // tree holds: the dimmed rows beside them are live processes it does not hold.
  qsizetype count =
      view && view->snapshot ? static_cast<qsizetype>(view->snapshot->processes.size()) : 0;
  // With 120 processes in the snapshot, 5 left-out records and 2 ended rows while live, the status
  // reads 117 processes. Ended rows are added only when no snapshot file is loaded.
  if (view) count -= static_cast<qsizetype>(view->leftOutRecords.total());
  if (view && !processService_.loadedSnapshotPath().value()) {
    count += std::count_if(view->rows.begin(), view->rows.end(), [](const ProcessTreeRow& row) {
      return row.changeMarker == ProcessChangeMarker::terminated;
    });
  }
  // During a freeze with a snapshot waiting, the status also names how many processes are queued.
  if (view && view->treeLockState.hasPendingSnapshot) {
    status_->setText(
        txCount(this, count, "%1 process - queued %2", "%1 processes - queued %2",
                "%1 Prozess - %2 in Warteschlange", "%1 Prozesse - %2 in Warteschlange")
            .arg(QString::number(count), QString::number(view->treeLockState.pendingProcessCount)));
  } else {
    status_->setText(
        txCount(this, count, "%1 process", "%1 processes", "%1 Prozess", "%1 Prozesse").arg(count));
  }
}

void Toolbar::applyTexts() {
  pollingButton_->setTooltip(tx(this, "Polling interval", "Abfrageintervall"));
  searchField_->setHint(tx(this, "Search name, PID, or path", "Name, PID oder Pfad suchen"));
  searchField_->setClearTooltip(tx(this, "Clear search", "Suche löschen"));
  matchCase_->setTooltip(tx(this, "Match case", "Groß-/Kleinschreibung beachten"));
  wholeWord_->setTooltip(tx(this, "Whole word", "Ganzes Wort"));
  saveFilter_->setTooltip(tx(this, "Save current filter", "Aktuellen Filter speichern"));
  savedFilters_->setTooltip(tx(this, "Saved filters", "Gespeicherte Filter"));
  preferences_->setTooltip(tx(this, "Preferences", "Einstellungen"));
}

QString Toolbar::statusText() const {
  return status_->text();
}

void Toolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).contentSurface);
}

void Toolbar::changeEvent(QEvent* event) {
  // The lock tooltip and the status carry translated text, so applyTreeView runs again together
  // with applyTexts.
  if (event->type() == QEvent::LocaleChange) {
    applyTexts();
    applyTreeView();
  }
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
