/*
 * Keeps the inspector pane in step with the process service's tree and inspector views and with
 * the settings. Each publish only stores the new pointer and calls schedule, which asks
 * applyLater_ to run applyOrLog later, so no widget work happens inside a service's publish. apply
 * fills missing values with empty defaults, copies the selected row, shows or hides the bootstrap
 * banner, rewrites the header and marks every tab stale. Only the chosen tab is filled at once;
 * the others are filled by applyTab when the tab index switches to them.
 */
#include "app/screens/process_explorer_screen/inspector/inspector.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/components/elided_label.h"
#include "app/components/ks_tab_bar.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/screens/process_explorer_screen/table/process_icon.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"
#include "app/utils/logger.h"

namespace kestrune::app {
namespace {

constexpr int kIconSize = 36;

// Scans the tree's rows in order for the one whose identity equals the inspector's. No identity or
// no match gives nullptr, and the first match wins. The pointer points into `tree`, so it is only
// good while that view is kept.
const ProcessTreeRow* findSelectedRow(const ProcessTreeView& tree,
                                      const std::optional<ProcessIdentity>& identity) {
  if (!identity) return nullptr;
  for (const ProcessTreeRow& row : tree.rows) {
    if (row.identity == *identity) return &row;
  }
  return nullptr;
}

}  // namespace

Inspector::Inspector(ProcessService& processService, SettingsService& settingsService,
                     QWidget* parent)
    : QWidget(parent),
      processService_(processService),
      settingsService_(settingsService),
      icon_(new ProcessIcon(kIconSize)),
      title_(new ElidedLabel(
          [](const KestrunePalette& p) { return KestruneType::ui(p.textPrimary, 15, 600); })),
      subtitle_(new ElidedLabel(
          [](const KestrunePalette& p) { return KestruneType::mono(p.textSecondary, 12, 500); })),
      tabIndex_(new KsTabIndex(tabCount, this)),
      tabBar_(new KsTabBar),
      bootstrapArea_(new QWidget),
      bootstrap_(new StateBanner),
      stack_(new QStackedWidget),
      overview_(new OverviewTab),
      details_(new DetailsTab),
      network_(new NetworkTab),
      threads_(new ThreadsTab),
      files_(new FilesAndSocketsTab) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 14, 16, 12);
  header->setSpacing(10);
  icon_->setFixedSize(kIconSize, kIconSize);
  header->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  layout->addLayout(header);

  tabBar_->setTabIndex(tabIndex_);
  layout->addWidget(tabBar_);

  auto* bootstrapLayout = new QVBoxLayout(bootstrapArea_);
  bootstrapLayout->setContentsMargins(18, 12, 18, 0);
  bootstrapLayout->addWidget(bootstrap_);
  bootstrapArea_->hide();
  layout->addWidget(bootstrapArea_);

  // The pages are added in the order of the Tab enum, so a tab index is also the page's index in
  // the stack.
  for (QWidget* tab : {static_cast<QWidget*>(overview_), static_cast<QWidget*>(details_),
                       static_cast<QWidget*>(network_), static_cast<QWidget*>(threads_),
                       static_cast<QWidget*>(files_)}) {
    stack_->addWidget(tab);
  }
  layout->addWidget(stack_, 1);
  // Switching tabs shows the page first, then fills it only if apply has marked it stale since it
  // was last filled.
  connect(tabIndex_, &KsTabIndex::currentIndexChanged, this, [this](int index) {
    stack_->setCurrentIndex(index);
    applyTab(index);
  });

  // Listeners run inside the services' publishes: they keep the new value and schedule the work.
  subscriptions_.push_back(
      processService_.treeView().listen([this](const ProcessTreeViewPtr& view) {
        treeView_ = view;
        schedule();
      }));
  subscriptions_.push_back(
      processService_.inspectorView().listen([this](const ProcessInspectorViewPtr& view) {
        inspectorView_ = view;
        schedule();
      }));
  subscriptions_.push_back(
      settingsService_.settings().listen([this](const AppSettingsPtr& settings) {
        settings_ = settings;
        schedule();
      }));
  // The current values are read after subscribing and applied at once, so the pane shows the
  // present state before any new publish arrives.
  treeView_ = processService_.treeView().value();
  inspectorView_ = processService_.inspectorView().value();
  settings_ = settingsService_.settings().value();
  applyTabTexts();
  apply();
}

Inspector::~Inspector() = default;

int Inspector::currentTab() const {
  return tabIndex_->currentIndex();
}

void Inspector::setCurrentTab(int index) {
  tabIndex_->setCurrentIndex(index);
}

QString Inspector::titleText() const {
  return title_->text();
}

QString Inspector::subtitleText() const {
  return subtitle_->text();
}

void Inspector::schedule() {
  applyLater_.request();
}

void Inspector::applyOrLog() {
  try {
    apply();
  } catch (...) {
    Logger(QStringLiteral("Inspector"))
        .severe(QStringLiteral("Failed to show the inspector."), std::current_exception());
  }
}

void Inspector::apply() {
  // A pointer that is still null (nothing published yet) becomes an empty view or the built-in
  // settings, so everything below may dereference all three.
  if (!treeView_) treeView_ = ProcessTreeView::empty();
  if (!inspectorView_) inspectorView_ = ProcessInspectorView::empty();
  if (!settings_) settings_ = AppSettings::builtIn();

  const ProcessTreeRow* row = findSelectedRow(*treeView_, inspectorView_->identity);
  // The row is copied because it points into treeView_, which the next publish replaces; row_ then
  // stays valid until the next apply.
  row_ = row ? std::optional<ProcessTreeRow>(*row) : std::nullopt;

  // No snapshot counts as no error. The banner's text is only rewritten while an error is present
  // and keeps its last text while hidden.
  const std::optional<QString>& error =
      treeView_->snapshot ? treeView_->snapshot->error : std::nullopt;
  if (error)
    bootstrap_->setState(
        {InspectorAvailability::unavailable,
         QStringLiteral("Bootstrap mode: %1").arg(isolatedText(*error, kShownValueClusters))});
  bootstrapArea_->setVisible(error.has_value());

  applyHeader();
  // Every tab is marked stale, but only the chosen one is filled now; hidden tabs are filled when
  // they are chosen.
  stale_.fill(true);
  applyTab(currentTab());
}

// Without a record the title reads Inspector and the subtitle says nothing is selected. Otherwise
// the name follows the privacy mode, and the subtitle reads e.g. "pid 4242 · " followed by the
// snapshot's platform, which is empty when there is no snapshot.
void Inspector::applyHeader() {
  const ProcessRecordPtr& record = inspectorView_->record;
  if (!record) {
    const QString name = tx(this, "Inspector", "Inspektor");
    title_->setText(name);
    subtitle_->setText(tx(this, "No process selected", "Kein Prozess ausgewählt"));
    icon_->setProcess(name, inspectorView_->iconUri);
    return;
  }
  const QString name = processDisplayName(*record, settings_->privacyMode, localizationOf(this));
  title_->setText(name);
  const QString platform = treeView_->snapshot ? treeView_->snapshot->platform : QString();
  subtitle_->setText(
      tx(this, "pid %1 · %2", "PID %1 · %2")
          .arg(QString::number(record->pid), isolatedText(platform, kShownNameClusters)));
  icon_->setProcess(name, inspectorView_->iconUri);
}

void Inspector::applyTab(int index) {
  // Out-of-range indexes and tabs that are already current are skipped. The flag is cleared before
  // setData, so each tab is filled at most once per apply. Any index past threads lands on the
  // default case, the files tab.
  if (index < 0 || index >= tabCount || !stale_[static_cast<std::size_t>(index)]) return;
  stale_[static_cast<std::size_t>(index)] = false;
  switch (index) {
    case overview:
      overview_->setData(inspectorView_, row_);
      break;
    case details:
      details_->setData(inspectorView_, settings_->privacyMode);
      break;
    case network:
      network_->setData(inspectorView_, row_);
      break;
    case threads:
      threads_->setData(inspectorView_);
      break;
    default:
      files_->setData(inspectorView_);
      break;
  }
}

void Inspector::applyTabTexts() {
  tabBar_->setLabels({tx(this, "Overview", "Übersicht"), tx(this, "Details", "Details"),
                      tx(this, "Network", "Netzwerk"), tx(this, "Threads", "Threads"),
                      tx(this, "Files & Sockets", "Dateien & Sockets")});
}

void Inspector::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), paletteFor(this).panelSurface);
}

void Inspector::changeEvent(QEvent* event) {
  // The tab labels and the header are built with tx, so a locale change rebuilds them.
  if (event->type() == QEvent::LocaleChange) {
    applyTabTexts();
    applyHeader();
  }
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
