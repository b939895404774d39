/*
 * Builds the explorer's left rail and keeps it current. The constructor lays out three section
 * boxes and a footer, then listens to the tree view, saved snapshots, loaded and loading snapshot
 * paths and settings; each listener only requests a queued rebuild. rebuild reads the current
 * values, compares each section's inputs with the keys stored at that section's last build and
 * rebuilds only sections whose keys differ, or all with force. A section is rebuilt by clearing
 * its box and adding fresh widgets; the entry accessors skip hidden children so widgets still
 * waiting for deletion are not returned. matchingCount supplies the filter counts.
 */
#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringMatcher>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/window_buttons.h"
#include "app/app/window_drag_area.h"
#include "app/components/elided_label.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_live_dot.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/navigation_rail/rail_elements.h"
#include "app/screens/process_explorer_screen/table/process_icon.h"
#include "app/screens/process_explorer_screen/table/selection_aware_builder.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/bounded_text.h"
#include "app/utils/host_system.h"
#include "app/utils/logger.h"

namespace kestrune::app {

namespace {

// Created on first use and shared by every rail.
const Logger& railLogger() {
  static const Logger logger(QStringLiteral("NavigationRailPane"));
  return logger;
}

// Horizontal inset of the section boxes; the footer adds 8 to it.
constexpr int kSideInset = 10;
constexpr int kSectionGap = 14;

// Tests UTF-16 code units below 0x80; true for an empty text.
bool isAscii(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Each box gets a zero-margin column with 2 px spacing; clearBox and the rebuild methods reach it
// later through layout(), so every box must get one here.
QVBoxLayout* columnOf(QWidget* box) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  return layout;
}

}  // namespace

std::int64_t matchingCount(const ProcessSnapshot& snapshot, const QString& filter) {
  const QString needle = filter.toLower().trimmed();
  // A blank filter returns the list's size without testing any record.
  if (needle.isEmpty()) return static_cast<std::int64_t>(snapshot.processes.size());
  // The count follows lower-casing, as the filter does. Lower-casing and the matcher's case
  // folding agree on ASCII only (folding makes ſ an s and ς a σ; lower-casing makes İ an i and a
  // dot), so ASCII texts take the one matcher and the rare other texts are lower-cased first.
  const bool asciiNeedle = isAscii(needle);
  // Built once and reused for every record and field of the count.
  const QStringMatcher matcher(needle, Qt::CaseInsensitive);
  const auto contains = [&](const QString& text) {
    // A non-ASCII text is lower-cased and searched with the lower-cased needle, e.g. "ÜBER" is
    // found by the filter "über".
    if (!isAscii(text)) return text.toLower().contains(needle);
    // An ASCII text lower-cases to ASCII, which holds no other character.
    return asciiNeedle && matcher.indexIn(text) >= 0;
  };
  // Only a needle of digits can be found in a pid.
  const bool digits =
      std::all_of(needle.begin(), needle.end(), [](QChar c) { return c.isDigit(); });
  std::int64_t count = 0;
  for (const ProcessRecordPtr& record : snapshot.processes) {
    // Null records are skipped and never counted.
    if (!record) continue;
    // The pid is tested only for digit needles: "12" counts pid 4123, "a1" never looks at the pid.
    if (contains(record->name) || (digits && QString::number(record->pid).contains(needle)) ||
        contains(record->executablePath) || contains(record->commandLine)) {
      ++count;
    }
  }
  return count;
}

NavigationRailPane::NavigationRailPane(ProcessService& processService,
                                       SettingsService& settingsService,
                                       NavigationRailActions actions,
                                       runtime::WindowControls* window, QWidget* parent)
    : QWidget(parent),
      processService_(processService),
      settingsService_(settingsService),
      actions_(std::move(actions)),
      builder_(new SelectionAwareBuilder(processService.selectedIdentity(), this)) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(0);

  // The blank top drags the window and holds its buttons.
  auto* top = new QWidget(this);
  top->setObjectName(QStringLiteral("railDragArea"));
  top->setFixedHeight(40);
  // The blank 40 px strip is handed to the drag area; the buttons below sit on top of it.
  new WindowDragArea(top, window);
  auto* buttons = new WindowButtons(window, top);
  // Placed by hand 18 px from the left, centred in the 40 px strip and shifted 2 px down.
  buttons->setGeometry(
      QRect(QPoint(18, (40 - buttons->sizeHint().height()) / 2 + 2), buttons->sizeHint()));
  column->addWidget(top);

  auto* sections = new QVBoxLayout;
  sections->setContentsMargins(kSideInset, 0, kSideInset, 0);
  sections->setSpacing(0);
  column->addLayout(sections);
  pinnedBox_ = new QWidget(this);
  snapshotsBox_ = new QWidget(this);
  filtersBox_ = new QWidget(this);
  // The returned layouts are dropped here; each box keeps its own.
  columnOf(pinnedBox_);
  columnOf(snapshotsBox_);
  columnOf(filtersBox_);
  sections->addWidget(pinnedBox_);
  sections->addSpacing(kSectionGap);
  sections->addWidget(snapshotsBox_);
  sections->addSpacing(kSectionGap);
  sections->addWidget(filtersBox_);
  // The stretch pushes the footer to the bottom of the rail.
  column->addStretch(1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(kSideInset + 8, 0, kSideInset, 0);
  footer->setSpacing(7);
  liveDot_ = new KsLiveDot(this);
  // The footer's one line of small muted mono text.
  footerLabel_ = new ElidedLabel(
      [](const KestrunePalette& palette) { return KestruneType::mono(palette.textMuted, 10.5); },
      this);
  footerLabel_->setFixedHeight(18);
  footer->addWidget(liveDot_);
  footer->addWidget(footerLabel_, 1);
  column->addLayout(footer);

  // Ignores the published value; all these listeners share it because rebuild reads every value
  // anew.
  auto schedule = [this](const auto&) { scheduleRebuild(); };
  subscriptions_.push_back(processService_.treeView().listen(schedule));
  subscriptions_.push_back(processService_.savedSnapshots().listen(schedule));
  subscriptions_.push_back(processService_.loadedSnapshotPath().listen(schedule));
  // A load that takes a while marks its entry; a short one changes nothing on screen.
  loadingHintTimer_ = new QTimer(this);
  loadingHintTimer_->setSingleShot(true);
  loadingHintTimer_->setInterval(kLoadingHintDelayMs);
  connect(loadingHintTimer_, &QTimer::timeout, this, [this] {
    // Reads the path at timeout, so the mark goes to the load still running then.
    loadingShown_ = processService_.loadingSnapshotPath().value();
    scheduleRebuild();
  });
  subscriptions_.push_back(
      processService_.loadingSnapshotPath().listen([this](const std::optional<QString>& path) {
        // Any change of the loading path clears the mark and restarts the delay; a load finishing
        // after 300 ms stops the timer before the 500 ms mark, so no hint was ever shown.
        loadingShown_.reset();
        if (path) {
          loadingHintTimer_->start();
        } else {
          loadingHintTimer_->stop();
        }
        scheduleRebuild();
      }));
  subscriptions_.push_back(settingsService_.settings().listen(schedule));
  // The first build runs at once and forced, so the rail is filled before the constructor returns.
  rebuild(true);
}

NavigationRailPane::~NavigationRailPane() = default;

void NavigationRailPane::scheduleRebuild() {
  // Listeners run inside the service's publish: only note the change here.
  rebuildLater_.request();
}

void NavigationRailPane::rebuild(bool force) {
  const ProcessTreeViewPtr view = processService_.treeView().value();
  const AppSettingsPtr settings = settingsService_.settings().value();
  // Without settings, privacy is off.
  const bool privacy = settings && settings->privacyMode;
  const AppLocalization language = localizationOf(this);

  std::vector<PinnedKey> pinned;
  if (view) {
    for (const ProcessTreeRow& row : view->rows) {
      // Rows are taken in view order, so only the first three pinned rows of the tree appear.
      if (static_cast<int>(pinned.size()) == kMaxPinned) break;
      if (!row.record || !view->pinnedIdentities.contains(row.identity)) continue;
      pinned.push_back(
          {row.identity, processDisplayName(*row.record, privacy, language), row.iconUri});
    }
  }
  // The shown name depends on privacy and language, so switching either changes the key and
  // rebuilds the section.
  if (force || !built_ || pinned != pinnedKey_) rebuildPinned(pinned);

  const auto& snapshots = processService_.savedSnapshots().value();
  const std::optional<QString>& loaded = processService_.loadedSnapshotPath().value();
  if (force || !built_ || snapshots != snapshotsKey_ || loaded != loadedKey_ ||
      loadingShown_ != loadingKey_) {
    // Keys are stored before rebuildSnapshots, which reads them to mark the loaded and loading
    // entries.
    snapshotsKey_ = snapshots;
    loadedKey_ = loaded;
    loadingKey_ = loadingShown_;
    rebuildSnapshots();
  }

  // Only the first kMaxFilters (4) saved filters are shown and counted.
  const QStringList filters = settings ? settings->savedFilters.mid(0, kMaxFilters) : QStringList();
  // Counts change only with the snapshot or the filters; a selection or hover publish keeps both.
  const ProcessSnapshotPtr snapshot = view ? view->snapshot : nullptr;
  // Starts from the last counts, so a publish that keeps snapshot and filters reuses them without
  // counting.
  std::vector<std::int64_t> counts = countsKey_;
  if (!built_ || snapshot != countedSnapshot_ || filters != filtersKey_) {
    counts.clear();
    for (const QString& filter : filters) {
      // Without a snapshot each filter shows 0.
      counts.push_back(snapshot ? matchingCount(*snapshot, filter) : 0);
    }
    countedSnapshot_ = snapshot;
  }
  // filtersKey_ still holds the last built list here; rebuildFilters replaces it.
  if (force || !built_ || filters != filtersKey_ || counts != countsKey_) {
    rebuildFilters(filters, counts);
  }

  // A frozen tree shows the dot locked instead of live.
  const bool frozen = view && view->treeLockState.frozen;
  liveDot_->setLive(!frozen);
  liveDot_->setLocked(frozen);
  footerLabel_->setText(tx(this, "polling · %1 ms", "Abfrage · %1 ms")
                            .arg(settings ? settings->pollingIntervalMs : 1000));
  built_ = true;
}

void NavigationRailPane::clearBox(QWidget* box) {
  // Direct children only: the section label, placeholder and entries, not their inner widgets.
  const QList<QWidget*> children = box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    // Hidden first, so the entry accessors, which skip hidden widgets, ignore children still
    // waiting for deleteLater.
    child->hide();
    child->deleteLater();
    box->layout()->removeWidget(child);
  }
}

void NavigationRailPane::rebuildPinned(const std::vector<PinnedKey>& pinned) {
  pinnedKey_ = pinned;
  // The builder drops the old buttons before clearBox schedules their deletion.
  builder_->clear();
  clearBox(pinnedBox_);
  QLayout* layout = pinnedBox_->layout();
  layout->addWidget(new RailSectionLabel(QStringLiteral("outlined/push_pin"),
                                         tx(this, "Pinned", "Angeheftet"), nullptr, pinnedBox_));
  if (pinned.empty()) {
    layout->addWidget(new RailEmptyText(
        tx(this, "Pin rows for quick access.", "Zeilen für schnellen Zugriff anheften."),
        pinnedBox_));
    return;
  }
  for (const PinnedKey& entry : pinned) {
    auto* icon = new ProcessIcon(18);
    icon->setProcess(entry.name, entry.iconUri);
    // Copied so the click callback holds its own identity and not a reference into the key list.
    const ProcessIdentity identity = entry.identity;
    auto* button = new RailInfoButton(
        entry.name, icon, QString::number(identity.pid), builder_->isSelected(identity),
        [this, identity] {
          if (actions_.selectProcess) {
            actions_.selectProcess(identity);
          } else {
            processService_.selectProcess(identity);
          }
        },
        pinnedBox_);
    // Selection is not part of PinnedKey, so a selection change does not rebuild this section; the
    // builder is given this setter to change the button's selected look.
    builder_->add(identity, button, [button](bool selected) { button->setSelected(selected); });
    layout->addWidget(button);
  }
}

void NavigationRailPane::rebuildSnapshots() {
  clearBox(snapshotsBox_);
  // Cleared before the rebuild; the old entry is among the children clearBox removed.
  liveEntry_ = nullptr;
  QLayout* layout = snapshotsBox_->layout();
  takeButton_ = new KsIconButton;
  takeButton_->setIcon(QStringLiteral("outlined/add"));
  takeButton_->setTooltip(tx(this, "Take snapshot", "Schnappschuss aufnehmen"));
  takeButton_->setOnPressed([this] {
    if (actions_.takeSnapshot) actions_.takeSnapshot();
  });
  layout->addWidget(new RailSectionLabel(QStringLiteral("outlined/history"),
                                         tx(this, "Snapshots", "Schnappschüsse"), takeButton_,
                                         snapshotsBox_));
  ProcessService& service = processService_;
  // The live entry names the system the live list comes from, also while a snapshot taken on
  // another one is shown.
  liveEntry_ = new RailInfoButton(
      QStringLiteral("Live · %1").arg(isolatedText(hostSystemName(), kShownNameClusters)), nullptr,
      tx(this, "now", "jetzt"), !loadedKey_.has_value(),
      [&service] {
        async::logFailure(service.showLiveSnapshot(), railLogger(),
                          QStringLiteral("Showing the live view failed."));
      },
      snapshotsBox_);
  layout->addWidget(liveEntry_);
  // With no list only the live entry is shown.
  if (!snapshotsKey_) return;
  int shown = 0;
  for (const SnapshotEntryPtr& entry : *snapshotsKey_) {
    if (shown == kMaxSnapshots) break;
    // Null entries are skipped without using one of the kMaxSnapshots (3) places.
    if (!entry) continue;
    ++shown;
    layout->addWidget(new SnapshotRailButton(
        entry, loadedKey_ == entry->path, loadingKey_ == entry->path,
        [this](QString path) {
          if (actions_.loadSnapshot) actions_.loadSnapshot(std::move(path));
        },
        [this](SnapshotEntryPtr e) {
          if (actions_.exportSnapshot) actions_.exportSnapshot(std::move(e));
        },
        [this](SnapshotEntryPtr e) {
          if (actions_.deleteSnapshot) actions_.deleteSnapshot(std::move(e));
        },
        snapshotsBox_));
  }
}

void NavigationRailPane::rebuildFilters(const QStringList& filters,
                                        const std::vector<std::int64_t>& counts) {
  filtersKey_ = filters;
  countsKey_ = counts;
  clearBox(filtersBox_);
  QLayout* layout = filtersBox_->layout();
  layout->addWidget(new RailSectionLabel(QStringLiteral("outlined/filter_list"),
                                         tx(this, "Filters", "Filter"), nullptr, filtersBox_));
  // An empty list shows the placeholder instead of entries.
  if (filters.isEmpty()) {
    layout->addWidget(new RailEmptyText(
        tx(this, "No saved filters.", "Keine gespeicherten Filter."), filtersBox_));
    return;
  }
  ProcessService& service = processService_;
  for (qsizetype i = 0; i < filters.size(); ++i) {
    const QString filter = filters[i];
    layout->addWidget(new RailInfoButton(
        filter, nullptr, QString::number(counts[static_cast<std::size_t>(i)]), false,
        [&service, filter] { service.setFilter(filter); }, filtersBox_));
  }
}

QList<RailInfoButton*> NavigationRailPane::pinnedEntries() const {
  QList<RailInfoButton*> entries;
  for (RailInfoButton* b : pinnedBox_->findChildren<RailInfoButton*>(Qt::FindDirectChildrenOnly)) {
    // Hidden buttons are ones clearBox has removed and not yet deleted.
    if (!b->isHidden()) entries.append(b);
  }
  return entries;
}

QList<SnapshotRailButton*> NavigationRailPane::snapshotEntries() const {
  QList<SnapshotRailButton*> entries;
  for (SnapshotRailButton* b :
       snapshotsBox_->findChildren<SnapshotRailButton*>(Qt::FindDirectChildrenOnly)) {
    if (!b->isHidden()) entries.append(b);
  }
  return entries;
}

QList<RailInfoButton*> NavigationRailPane::filterEntries() const {
  QList<RailInfoButton*> entries;
  for (RailInfoButton* b : filtersBox_->findChildren<RailInfoButton*>(Qt::FindDirectChildrenOnly)) {
    if (!b->isHidden()) entries.append(b);
  }
  return entries;
}

QString NavigationRailPane::footerText() const {
  return footerLabel_->text();
}

bool NavigationRailPane::pinnedEmptyShown() const {
  for (auto* t : pinnedBox_->findChildren<RailEmptyText*>(Qt::FindDirectChildrenOnly)) {
    // A hidden placeholder belongs to an earlier build awaiting deletion.
    if (!t->isHidden()) return true;
  }
  return false;
}

bool NavigationRailPane::filtersEmptyShown() const {
  for (auto* t : filtersBox_->findChildren<RailEmptyText*>(Qt::FindDirectChildrenOnly)) {
    if (!t->isHidden()) return true;
  }
  return false;
}

void NavigationRailPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).railSurface);
}

void NavigationRailPane::changeEvent(QEvent* event) {
  // A language change rebuilds every section with the new texts; one before the first build is
  // ignored.
  if (event->type() == QEvent::LocaleChange && built_) rebuild(true);
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
