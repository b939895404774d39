/*
 * Lays out the process explorer: a rail slot and a main column holding the header, toolbar, focus
 * bar, process table and inspector area. Pieces supplied through ExplorerScreenParts fill their
 * slots once the screen stands, and plain palette surfaces stand where no maker is given. Changes
 * to the tree view or settings are deferred to apply(), which pushes them to the table, shows or
 * hides the focus bar and sizes the inspector. Terminate, kill and suspend first ask through a
 * confirmation dialog; each action returns a QFuture whose outcome reportOutcome turns into a
 * notice in the user's language. While a confirmation or preferences dialog is open, a
 * ModalOverlayGuard keeps the process service's modal-overlay flag raised.
 */
#include "app/screens/process_explorer_screen/process_explorer_screen.h"

#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "app/l10n/l10n.h"
#include "app/models/snapshot_document.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/inspector_area.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/table/process_row_menu.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_table_header.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/table_key_handler.h"
#include "app/services/app_update_service.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/bounded_text.h"
#include "app/utils/errors.h"
#include "runtime/plugins/file_dialogs.h"

namespace kestrune::app {

namespace {

const Logger& screenLogger() {
  static const Logger logger(QStringLiteral("ProcessExplorerScreen"));
  return logger;
}

// Holds the process service's modal-overlay flag up while a dialog is open; drops it once.
class ModalOverlayGuard {
 public:
  // Raises the flag at construction; release() or the destructor drops it.
  explicit ModalOverlayGuard(ProcessService& service) : service_(service) {
    service_.setModalOverlayOpen(true);
  }
  ~ModalOverlayGuard() { release(); }
  ModalOverlayGuard(const ModalOverlayGuard&) = delete;
  ModalOverlayGuard& operator=(const ModalOverlayGuard&) = delete;

  // Idempotent: both settle paths and the destructor call it, yet setModalOverlayOpen(false) runs
  // at most once per guard.
  void release() {
    if (!open_) return;
    open_ = false;
    service_.setModalOverlayOpen(false);
  }

 private:
  ProcessService& service_;
  bool open_ = true;
};

// Runs a service call, turning an exception thrown before it returned into a failed future.
template <typename T, typename F>
QFuture<T> guardedCall(F&& call) {
  // A service that throws before returning a future still yields a future here, so reportOutcome
  // handles both kinds of failure the same way.
  try {
    return call();
  } catch (...) {
    return async::failedWith<T>(std::current_exception());
  }
}

// Starts a future nobody awaits; its failure is logged.
template <typename T>
void detach(const QFuture<T>& future, const char* what) {
  async::logFailure(future, screenLogger(), QString::fromLatin1(what));
}

// A widget painted in one colour of the palette.
class Surface : public QWidget {
 public:
  // The colour is a pointer to a member of KestrunePalette and is looked up at every paint, so a
  // theme change repaints in the new colour without rebuilding the widget.
  Surface(QColor KestrunePalette::*colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), paletteFor(this).*colour_);
  }

 private:
  QColor KestrunePalette::*colour_;
};

// A 1-pixel line in the divider colour.
class Divider : public Surface {
 public:
  Divider(Qt::Orientation orientation, QWidget* parent)
      : Surface(&KestrunePalette::hairline, parent) {
    if (orientation == Qt::Vertical) {
      // A vertical line is fixed at 1 pixel wide and takes its height from the layout; a
      // horizontal one is the reverse.
      setFixedWidth(1);
    } else {
      setFixedHeight(1);
    }
  }
};

// The texts of one confirmation. The message is one sentence per language with the process's
// name as %1 and its pid as %2.
struct ConfirmTexts {
  const char* titleEn;
  const char* titleDe;
  const char* messageEn;
  const char* messageDe;
  const char* confirmEn;
  const char* confirmDe;
  bool destructive;
};

// Terminate is both its own case and the result for any value outside the enum.
const ConfirmTexts& confirmTexts(ProcessExplorerScreen::DestructiveProcessAction action) {
  // English quotes the name with two straight quotes, German with „ and “.
  static const ConfirmTexts terminate{
      "Terminate process?",
      "Prozess beenden?",
      "Send SIGTERM to \"%1\" (pid %2). The process can clean up before exiting.",
      "SIGTERM an „%1“ (PID %2) senden. Der Prozess kann sich vor dem Beenden bereinigen.",
      "Terminate Process",
      "Prozess beenden",
      false};
  // Only kill is marked destructive, so only its dialog draws the confirm button in red and keeps
  // Enter from confirming.
  static const ConfirmTexts kill{
      "Force kill process?",
      "Prozess sofort beenden?",
      "Send SIGKILL to \"%1\" (pid %2). The process is killed immediately and may leave data in "
      "an inconsistent state.",
      "SIGKILL an „%1“ (PID %2) senden. Der Prozess wird sofort beendet und Daten können "
      "inkonsistent bleiben.",
      "Force Kill Process",
      "Prozess sofort beenden",
      true};
  static const ConfirmTexts suspend{
      "Suspend process?",
      "Prozess anhalten?",
      "Send SIGSTOP to \"%1\" (pid %2). The process pauses until it is resumed.",
      "SIGSTOP an „%1“ (PID %2) senden. Der Prozess pausiert, bis er fortgesetzt wird.",
      "Suspend Process",
      "Prozess anhalten",
      false};
  switch (action) {
    case ProcessExplorerScreen::DestructiveProcessAction::kill:
      return kill;
    case ProcessExplorerScreen::DestructiveProcessAction::suspend:
      return suspend;
    case ProcessExplorerScreen::DestructiveProcessAction::terminate:
      break;
  }
  return terminate;
}

// The text of a failure as the user reads it, in their language: a damaged snapshot file is named
// so, and a failure raised in both languages speaks theirs. Any other failure's text holds outside
// text (paths, the system's words): it is isolated from the sentence it ends.
QString failureTextFor(const std::exception_ptr& failure, AppLocalization language) {
  try {
    // Rethrown so that the catch clauses can pick a text by the exception's dynamic type.
    std::rethrow_exception(failure);
  } catch (const DamagedSnapshotError& damaged) {
    return damagedSnapshotText(damaged, language);
  } catch (...) {
    // Every other failure, including one that is not a std::exception, gets the generic error text
    // in the user's language.
    return isolatedText(errorText(failure, language), kShownValueClusters);
  }
}

// The notice of a signal that could not be sent, said once and in the user's language. The core
// refuses with "process is no longer running", "process identity changed before action could
// run" or "process action failed: <system text> (os error <number>)".
QString signalFailureText(const std::exception_ptr& failure, AppLocalization language) {
  // Matched on the core's own words; only what is passed on is isolated.
  QString reason = errorText(failure);
  // Compiled once. For "process action failed: No such process (os error 3)", group 1 is "No such
  // process" and group 2 is "3", which is ESRCH on Linux.
  static const QRegularExpression systemRefusal(
      QStringLiteral("^process action failed: (.*) \\(os error (\\d+)\\)$"));
  if (reason == QLatin1StringView("process is no longer running")) {
    return tx(language, "The signal was not sent: the process is no longer running.",
              "Das Signal wurde nicht gesendet: Der Prozess läuft nicht mehr.");
  }
  if (reason == QLatin1StringView("process identity changed before action could run")) {
    return tx(language,
              "The signal was not sent: the process has ended and its pid belongs to another "
              "process now.",
              "Das Signal wurde nicht gesendet: Der Prozess ist beendet und seine PID gehört "
              "jetzt einem anderen Prozess.");
  }
  if (const QRegularExpressionMatch match = systemRefusal.match(reason); match.hasMatch()) {
    // The number goes through toInt and is compared with the platform's errno values; any number
    // without its own case reaches the default branch.
    switch (match.captured(2).toInt()) {
      case ESRCH:
        // Listed a moment ago, gone for signals: it has exited, and stays in the process table as
        // a zombie until its parent collects it.
        return tx(language,
                  "The signal was not sent: the process has already exited. An exited process "
                  "stays listed as a zombie until its parent collects it.",
                  "Das Signal wurde nicht gesendet: Der Prozess ist bereits beendet. Ein "
                  "beendeter Prozess bleibt als Zombie aufgeführt, bis sein Elternprozess ihn "
                  "abholt.");
      case EPERM:
        return tx(language, "The signal was not sent: you are not allowed to signal this process.",
                  "Das Signal wurde nicht gesendet: Sie dürfen diesem Prozess kein Signal "
                  "senden.");
      default:
        // Keeps only the system's text, so the notice does not repeat "process action failed" or
        // show the os error number.
        reason = match.captured(1);
        break;
    }
  }
  // A reason that matched nothing above is passed on whole.
  return tx(language, "Process action failed: %1", "Prozessaktion fehlgeschlagen: %1")
      .arg(isolatedText(reason, kShownValueClusters));
}

// Whether the operation was given up for a later one (a load replaced by another): nothing to tell.
bool wasSuperseded(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The notice for settings the store cannot keep.
QString storeFailureNotice(const SettingsStoreFailure& failure, AppLocalization language) {
  // The reason is placed mid-sentence before a full stop, so its own trailing period is dropped:
  // "Permission denied." becomes "…: Permission denied. Changes stay…".
  QString reason = failure.reason.in(language);
  if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  // The store's words and its path are outside text within the sentence.
  reason = isolatedText(reason, kShownValueClusters);
  // The store refused already at start-up, so the notice also says that the defaults are in use.
  if (failure.refusedAtStart) {
    return tx(language,
              "Settings cannot be read from or saved to %1: %2. Kestrune started with the "
              "default settings; changes stay in effect until it quits.",
              "Einstellungen können nicht aus %1 gelesen oder dort gespeichert werden: %2. "
              "Kestrune startet mit den Standardeinstellungen; Änderungen gelten, bis Kestrune "
              "beendet wird.")
        .arg(isolatedText(failure.path, kShownValueClusters), reason);
  }
  // Without a path, the sentence names no place.
  if (failure.path.isEmpty()) {
    return tx(language,
              "Settings cannot be saved: %1. Changes stay in effect until Kestrune quits.",
              "Einstellungen können nicht gespeichert werden: %1. Änderungen gelten, bis "
              "Kestrune beendet wird.")
        .arg(reason);
  }
  return tx(language,
            "Settings cannot be saved to %1: %2. Changes stay in effect until Kestrune quits.",
            "Einstellungen können nicht in %1 gespeichert werden: %2. Änderungen gelten, bis "
            "Kestrune beendet wird.")
      .arg(isolatedText(failure.path, kShownValueClusters), reason);
}

// The notice for a settings file that could not be parsed and was set aside at start-up.
QString setAsideNotice(const SettingsFileSetAside& file, AppLocalization language) {
  const QString path = isolatedText(file.path, kShownValueClusters);
  // An empty keptAs means the unreadable file was removed rather than moved.
  if (file.keptAs.isEmpty()) {
    return tx(language,
              "The settings in %1 could not be read and were removed. Kestrune started with the "
              "default settings.",
              "Die Einstellungen in %1 konnten nicht gelesen werden und wurden entfernt. Kestrune "
              "startet mit den Standardeinstellungen.")
        .arg(path);
  }
  return tx(language,
            "The settings in %1 could not be read and were moved to %2. Kestrune started with the "
            "default settings.",
            "Die Einstellungen in %1 konnten nicht gelesen werden und wurden nach %2 verschoben. "
            "Kestrune startet mit den Standardeinstellungen.")
      .arg(path, isolatedText(file.keptAs, kShownValueClusters));
}

// The notice of the records a shown snapshot leaves out of its tree, of `records` in all. A
// left-out record always has another beside it (a cycle's other member, or the record its pid
// repeats), so `records` is never 1 here.
QString leftOutRecordsText(const LeftOutRecords& left, std::int64_t records,
                           AppLocalization language) {
  const std::int64_t total = left.total();
  // txCount picks singular or plural by the number left out: with 2 in a cycle, 1 repeated,
  // total() giving 3 and 40 records, the notice reads "3 of the snapshot's 40 records are left
  // out: 2 in a parent cycle, 1 with a repeated pid."
  return txCount(language, total,
                 "%1 of the snapshot's %2 records is left out: %3 in a parent cycle, %4 with a "
                 "repeated pid.",
                 "%1 of the snapshot's %2 records are left out: %3 in a parent cycle, %4 with a "
                 "repeated pid.",
                 "%1 der %2 Einträge des Schnappschusses ist ausgelassen: %3 in einem "
                 "Elternzyklus, %4 mit wiederholter PID.",
                 "%1 der %2 Einträge des Schnappschusses sind ausgelassen: %3 in einem "
                 "Elternzyklus, %4 mit wiederholter PID.")
      .arg(QString::number(total), QString::number(records), QString::number(left.inParentCycle),
           QString::number(left.repeated));
}

// The notices for saved snapshot files the rail cannot list: one per file for the first few, then
// one for the rest.
QStringList unreadableSnapshotNotices(const UnreadableSnapshotList& files,
                                      AppLocalization language) {
  // With 5 unreadable files, the first 3 get a notice each and one more notice reads "2 more saved
  // snapshots cannot be listed."
  constexpr std::size_t kNamedFiles = 3;
  QStringList texts;
  for (std::size_t i = 0; i < files.size() && i < kNamedFiles; ++i) {
    const UnreadableSnapshot& file = files[i];
    // Names only the file name, not the whole path, bounded as a name.
    texts.append(tx(language, "The saved snapshot %1 cannot be listed: %2",
                    "Der gespeicherte Schnappschuss %1 kann nicht aufgeführt werden: %2")
                     .arg(isolatedText(QFileInfo(file.path).fileName(), kShownNameClusters),
                          failureTextFor(file.error, language)));
  }
  if (files.size() > kNamedFiles) {
    const auto more = static_cast<std::int64_t>(files.size() - kNamedFiles);
    texts.append(txCount(language, more, "%1 more saved snapshot cannot be listed.",
                         "%1 more saved snapshots cannot be listed.",
                         "%1 weiterer gespeicherter Schnappschuss kann nicht aufgeführt werden.",
                         "%1 weitere gespeicherte Schnappschüsse können nicht aufgeführt werden.")
                     .arg(QString::number(more)));
  }
  return texts;
}

}  // namespace

// A place in the layout for one piece, filled once.
class ProcessExplorerScreen::Slot : public QWidget {
 public:
  // No margins or spacing, so the content fills the whole slot.
  explicit Slot(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }

  void setContent(QWidget* content) {
    // A null content is ignored, and so is any content after the first; the fallback surface
    // placed in the constructor therefore stays when a maker returns nothing.
    if (content_ || !content) return;
    content_ = content;
    layout_->addWidget(content_);
  }
  QWidget* content() const { return content_; }

 private:
  QVBoxLayout* layout_;
  // A QPointer, so content() reads null once the content widget is deleted.
  QPointer<QWidget> content_;
};

ProcessExplorerScreen::ProcessExplorerScreen(const ExplorerScreenDependencies& deps,
                                             ExplorerScreenParts parts, QWidget* parent)
    : QWidget(parent), deps_(deps), preferencesFactory_(std::move(parts.preferencesDialog)) {
  ProcessService& ps = deps_.processService;
  SettingsService& settings = deps_.settingsService;

  auto* body = new QHBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  railSlot_ = new Slot(this);
  railSlot_->setFixedWidth(kRailWidth);
  // Without a rail maker the slot gets a plain rail-coloured surface at once.
  if (!parts.navigationRail)
    railSlot_->setContent(new Surface(&KestrunePalette::railSurface, railSlot_));
  body->addWidget(railSlot_);
  body->addWidget(new Divider(Qt::Vertical, this));

  auto* main = new Surface(&KestrunePalette::contentSurface, this);
  main_ = main;
  // Watched for its resizes, which refit the inspector in eventFilter().
  main->installEventFilter(this);
  body->addWidget(main, 1);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  headerSlot_ = new Slot(main);
  toolbarSlot_ = new Slot(main);
  focusBarSlot_ = new Slot(main);
  // Hidden until apply() finds a focus root and the slot has content.
  focusBarSlot_->hide();
  column->addWidget(headerSlot_);
  column->addWidget(toolbarSlot_);
  column->addWidget(new Divider(Qt::Horizontal, main));
  column->addWidget(focusBarSlot_);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addLayout(row, 1);
  table_ = new ProcessTreeTable(ps, settings, main);
  new TableKeyHandler(*table_);
  installProcessRowMenu(*table_);
  table_->tableView()->installHeader(new ProcessTableHeader(*table_));
  // Signals asked for from the table's menus or keys go through sendSignal with its confirmation;
  // the notice comes from reportOutcome, and the detached future only logs what fails beyond that.
  connect(&table_->actions(), &ProcessTableActions::signalRequested, this,
          [this](ProcessSignal signal, ProcessIdentity identity) {
            detach(sendSignal(signal, identity), "Sending a signal failed.");
          });
  row->addWidget(table_, 1);
  dividerSlot_ = new Slot(main);
  if (!parts.inspectorDivider) dividerSlot_->setContent(new Divider(Qt::Vertical, dividerSlot_));
  row->addWidget(dividerSlot_);
  inspectorArea_ = new InspectorArea(main);
  if (!parts.inspector)
    inspectorArea_->setInspector(new Surface(&KestrunePalette::panelSurface, inspectorArea_));
  row->addWidget(inspectorArea_);

  notices_ = new NoticeHost(this);

  // WidgetWithChildrenShortcut: Ctrl+F acts only while the focus is inside the screen.
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, this, &ProcessExplorerScreen::requestTreeSearch);

  treeViewSubscription_ =
      ps.treeView().listen([this](const ProcessTreeViewPtr&) { scheduleApply(); });
  settingsSubscription_ =
      settings.settings().listen([this](const AppSettingsPtr&) { scheduleApply(); });
  // The failure is copied into the queued call and the notice host is held by a QPointer, because
  // the call runs after this listener has returned.
  const auto tellStoreFailure = [this](const std::optional<SettingsStoreFailure>& failure) {
    if (!failure) return;
    // Listeners run inside the service's publish: the notice follows in a later turn, in the
    // language the screen has by then.
    QPointer<NoticeHost> notices = notices_;
    QMetaObject::invokeMethod(
        this,
        [this, notices, failure = *failure] {
          if (notices) notices->showNotice(storeFailureNotice(failure, localizationOf(this)));
        },
        Qt::QueuedConnection);
  };
  storeFailureSubscription_ = settings.storeFailure().listen(tellStoreFailure);
  // A store refused at start-up was found before this screen existed.
  tellStoreFailure(settings.storeFailure().value());
  const auto tellSetAside = [this](const std::optional<SettingsFileSetAside>& file) {
    if (!file) return;
    QPointer<NoticeHost> notices = notices_;
    QMetaObject::invokeMethod(
        this,
        [this, notices, file = *file] {
          if (notices) notices->showNotice(setAsideNotice(file, localizationOf(this)));
        },
        Qt::QueuedConnection);
  };
  setAsideSubscription_ = settings.setAsideFile().listen(tellSetAside);
  // The settings are read at start-up, before this screen existed.
  tellSetAside(settings.setAsideFile().value());
  // A null or empty list gives no notice; the shared list is captured so it lives until the queued
  // call has run.
  const auto tellUnreadable = [this](const UnreadableSnapshotListPtr& files) {
    if (!files || files->empty()) return;
    QPointer<NoticeHost> notices = notices_;
    QMetaObject::invokeMethod(
        this,
        [this, notices, files] {
          if (!notices) return;
          for (const QString& text : unreadableSnapshotNotices(*files, localizationOf(this)))
            notices->showNotice(text);
        },
        Qt::QueuedConnection);
  };
  unreadableSubscription_ = ps.newlyUnreadableSnapshots().listen(tellUnreadable);
  // The listing at start-up may have found its files before this screen existed.
  tellUnreadable(ps.newlyUnreadableSnapshots().value());
  // First apply while only the table stands, so it shows the current state before the pieces are
  // added.
  apply();
  // Starts the inspector area shown at its fitted width with no motion; later sizing goes through
  // fitInspector with the real visibility and motion settings.
  inspectorArea_->setTarget(true, shownInspectorWidth(), false);

  // The pieces built elsewhere come last, once the screen stands: the keyboard focus moves
  // through them after the table, in this order.
  const auto make = [this](const ExplorerScreenParts::Maker& maker) -> QWidget* {
    // A missing maker yields nullptr, which setContent ignores, so any fallback stays in place.
    return maker ? maker(*this) : nullptr;
  };
  railSlot_->setContent(make(parts.navigationRail));
  headerSlot_->setContent(make(parts.windowHeader));
  toolbarSlot_->setContent(make(parts.toolbar));
  focusBarSlot_->setContent(make(parts.focusBar));
  dividerSlot_->setContent(make(parts.inspectorDivider));
  if (QWidget* inspector = make(parts.inspector)) inspectorArea_->setInspector(inspector);
  // Applied again now that the slots have content: the focus bar is only shown when its slot holds
  // a bar, and the divider's width enters the inspector's width limit.
  apply();
}

ProcessExplorerScreen::~ProcessExplorerScreen() = default;

void ProcessExplorerScreen::setInspectorVisible(bool visible) {
  // An unchanged value does nothing, so inspectorVisibleChanged is only emitted on a real change.
  if (visible == inspectorVisible_) return;
  inspectorVisible_ = visible;
  apply();
  emit inspectorVisibleChanged(visible);
}

void ProcessExplorerScreen::requestTreeSearch() {
  // A growing counter, so two Ctrl+F presses in a row still hand the table a new value.
  ++treeSearchRequest_;
  table_->setTreeSearchRequest(treeSearchRequest_);
  emit treeSearchRequestChanged(treeSearchRequest_);
}

bool ProcessExplorerScreen::motionEnabled() const {
  const AppSettingsPtr& settings = deps_.settingsService.settings().value();
  // Motion needs both the theme context and the user's setting; with no settings published,
  // reduceMotion counts as off.
  return motionEnabledFor(this) && !(settings && settings->reduceMotion);
}

void ProcessExplorerScreen::scheduleApply() {
  // Listeners run inside the service's publish: only note the change here.
  applyLater_.request();
}

void ProcessExplorerScreen::apply() {
  const ProcessTreeViewPtr& view = deps_.processService.treeView().value();
  const AppSettingsPtr& settings = deps_.settingsService.settings().value();
  table_->setState(view, settings);
  // Shown only while the view has a focus root and a focus bar was supplied.
  focusBarSlot_->setVisible(view && view->focusRoot && focusBarSlot_->content() != nullptr);
  dividerSlot_->setVisible(inspectorVisible_);
  fitInspector();
}

AppSettingsPtr ProcessExplorerScreen::currentSettings() const {
  const AppSettingsPtr& settings = deps_.settingsService.settings().value();
  // Falls back to the built-in settings until settings have been published.
  return settings ? settings : AppSettings::builtIn();
}

double ProcessExplorerScreen::inspectorWidthLimit() const {
  const double divider = inspectorVisible_ ? dividerSlot_->sizeHint().width() : 0;
  const double tableRoom = tableRoomBesideInspector(*currentSettings());
  // With the column 1200 wide, a divider 1 wide and 700 kept for the table, the limit is 499; a
  // 600-wide column would give -101, so the minimum inspector width applies instead.
  return std::max(settings_limits::minInspectorWidth, main_->width() - divider - tableRoom);
}

double ProcessExplorerScreen::shownInspectorWidth() const {
  // The stored width is never changed here: a stored 420 under a limit of 499 shows 420, and a
  // stored 600 under the same limit shows 499.
  return std::min(currentSettings()->inspectorWidth, inspectorWidthLimit());
}

void ProcessExplorerScreen::fitInspector() {
  inspectorArea_->setTarget(inspectorVisible_, shownInspectorWidth(), motionEnabled());
}

void ProcessExplorerScreen::changeEvent(QEvent* event) {
  // Repaints so that the palette-coloured surfaces and language-dependent text follow a change of
  // locale or palette.
  if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

bool ProcessExplorerScreen::eventFilter(QObject* watched, QEvent* event) {
  // The stored width stays as it is; only what is shown gives way to the table. The column has
  // just been laid out for its new width: it is laid out again at once with the inspector's.
  if (watched == main_ && event->type() == QEvent::Resize) {
    fitInspector();
    if (QLayout* layout = main_->layout()) layout->activate();
  }
  // The resize is not consumed; the column still handles it itself.
  return QWidget::eventFilter(watched, event);
}

// Looks in the rows of the shown tree first, then in the current snapshot, and falls back to the
// pid as text, such as "4312".
QString ProcessExplorerScreen::resolveProcessName(const ProcessIdentity& identity) const {
  if (const ProcessTreeViewPtr& view = deps_.processService.treeView().value()) {
    for (const ProcessTreeRow& row : view->rows) {
      // Rows without a record are skipped.
      if (row.identity == identity && row.record) return row.record->name;
    }
  }
  if (const ProcessSnapshotPtr& snapshot = deps_.processService.currentSnapshot().value()) {
    for (const ProcessRecordPtr& record : snapshot->processes) {
      if (record && record->identity() == identity) return record->name;
    }
  }
  return QString::number(identity.pid);
}

QFuture<bool> ProcessExplorerScreen::confirmProcessAction(DestructiveProcessAction action,
                                                          ProcessIdentity identity) {
  try {
    const ConfirmTexts& texts = confirmTexts(action);
    // One arg() for both places: the name is outside text and may itself hold "%2".
    const QString message = tx(this, texts.messageEn, texts.messageDe)
                                .arg(isolatedText(resolveProcessName(identity), kShownNameClusters),
                                     QString::number(identity.pid));
    // The guard raises the overlay flag now and is shared with settle, which releases it when the
    // answer arrives or the dialog is destroyed.
    auto guard = std::make_shared<ModalOverlayGuard>(deps_.processService);
    auto promise = std::make_shared<QPromise<bool>>();
    // Both finished and destroyed call settle; only the first answer counts. On Accept, finished
    // settles true, and the destroyed signal that follows deleteLater finds the promise settled
    // and is ignored.
    auto settled = std::make_shared<bool>(false);
    promise->start();
    auto settle = [promise, settled, guard](bool answer) {
      // Released before the settled check; release() itself ignores a second call.
      guard->release();
      if (*settled) return;
      *settled = true;
      promise->addResult(answer);
      promise->finish();
    };
    auto* dialog = new ProcessActionConfirmDialog(
        tx(this, texts.titleEn, texts.titleDe), message, texts.destructive,
        tx(this, texts.confirmEn, texts.confirmDe), tx(this, "Cancel", "Abbrechen"), this);
    // The dialog is the context, and deleteLater frees it only after this slot has returned.
    connect(dialog, &QDialog::finished, dialog, [settle, dialog](int result) {
      settle(result == QDialog::Accepted);
      dialog->deleteLater();
    });
    // A dialog destroyed without finishing, such as along with the screen, answers no.
    connect(dialog, &QObject::destroyed, [settle] { settle(false); });
    dialog->open();
    return promise->future();
  } catch (...) {
    // Any exception while building the dialog becomes a failed future instead of escaping to the
    // caller.
    return async::failedWith<bool>(std::current_exception());
  }
}

QFuture<void> ProcessExplorerScreen::reportOutcome(QFuture<void> operation, QString success,
                                                   QString failure, std::function<QString()> more) {
  // Wraps a translated "%1" template: the failure text in the user's language is filled in where
  // the template puts it.
  return reportOutcome(
      std::move(operation), std::move(success),
      [failure](const std::exception_ptr& error, AppLocalization language) {
        return failure.arg(failureTextFor(error, language));
      },
      std::move(more));
}

QFuture<void> ProcessExplorerScreen::reportOutcome(
    QFuture<void> operation, QString success,
    std::function<QString(const std::exception_ptr&, AppLocalization)> failure,
    std::function<QString()> more) {
  QPointer<NoticeHost> notices = notices_;
  // Taken when the operation starts, so the failure notice uses the language the screen had then.
  const AppLocalization language = localizationOf(this);
  return async::whenFinished(
      operation, this, [notices, success, failure, language, more](const QFuture<void>& done) {
        // The whenFinished context is the screen and the notice host is checked too; if the host
        // is gone, no notice is shown.
        if (!notices) return;
        if (const std::exception_ptr error = async::failureOf(done)) {
          // A superseded operation stays silent, whatever else failed.
          if (wasSuperseded(error)) return;
          notices->showNotice(failure(error, language));
          return;
        }
        // An empty success text, as for the update check, shows nothing on success.
        if (!success.isEmpty()) notices->showNotice(success);
        if (more) {
          // more() is evaluated only after success, so it reads the state the finished operation
          // left; loadSnapshot relies on this to count the newly shown tree.
          if (const QString text = more(); !text.isEmpty()) notices->showNotice(text);
        }
      });
}

QFuture<void> ProcessExplorerScreen::signalAction(
    std::optional<DestructiveProcessAction> confirmation, ProcessIdentity identity,
    std::function<QFuture<void>(ProcessIdentity)> send, const char* successEn,
    const char* successDe) {
  const QString success = tx(this, successEn, successDe);
  // Resume passes no confirmation and goes on at once with true.
  const QFuture<bool> confirmed =
      confirmation ? confirmProcessAction(*confirmation, identity) : async::ready(true);
  return async::then(confirmed, this, [this, identity, send, success](bool ok) {
    // Declined or closed: a finished future and no notice.
    if (!ok) return async::ready();
    // Signal failures use signalFailureText, which says the reason once in the user's language.
    return reportOutcome(guardedCall<void>([&] { return send(identity); }), success,
                         &signalFailureText);
  });
}

QFuture<void> ProcessExplorerScreen::terminateProcess(ProcessIdentity identity) {
  ProcessService& ps = deps_.processService;
  // The service is captured by reference and must outlive the pending confirmation.
  return signalAction(
      DestructiveProcessAction::terminate, identity,
      [&ps](ProcessIdentity id) { return ps.terminateProcess(id); }, "Terminate signal sent.",
      "Beenden-Signal gesendet.");
}

QFuture<void> ProcessExplorerScreen::killProcess(ProcessIdentity identity) {
  ProcessService& ps = deps_.processService;
  return signalAction(
      DestructiveProcessAction::kill, identity,
      [&ps](ProcessIdentity id) { return ps.killProcess(id); }, "Kill signal sent.",
      "Kill-Signal gesendet.");
}

QFuture<void> ProcessExplorerScreen::suspendProcess(ProcessIdentity identity) {
  ProcessService& ps = deps_.processService;
  return signalAction(
      DestructiveProcessAction::suspend, identity,
      [&ps](ProcessIdentity id) { return ps.suspendProcess(id); }, "Suspend signal sent.",
      "Anhalten-Signal gesendet.");
}

QFuture<void> ProcessExplorerScreen::resumeProcess(ProcessIdentity identity) {
  ProcessService& ps = deps_.processService;
  return signalAction(
      std::nullopt, identity, [&ps](ProcessIdentity id) { return ps.resumeProcess(id); },
      "Resume signal sent.", "Fortsetzen-Signal gesendet.");
}

QFuture<void> ProcessExplorerScreen::sendSignal(ProcessSignal signal, ProcessIdentity identity) {
  // Terminate is also taken for any value outside the enum.
  switch (signal) {
    case ProcessSignal::kill:
      return killProcess(identity);
    case ProcessSignal::suspend:
      return suspendProcess(identity);
    case ProcessSignal::resume:
      return resumeProcess(identity);
    case ProcessSignal::terminate:
      break;
  }
  return terminateProcess(identity);
}

QFuture<void> ProcessExplorerScreen::takeSnapshot() {
  ProcessService& ps = deps_.processService;
  return reportOutcome(guardedCall<void>([&] { return ps.takeSnapshot(); }),
                       tx(this, "Snapshot taken", "Schnappschuss aufgenommen"),
                       tx(this, "Snapshot failed: %1", "Schnappschuss fehlgeschlagen: %1"));
}

QFuture<void> ProcessExplorerScreen::loadSnapshot(const QString& path) {
  ProcessService& ps = deps_.processService;
  const AppLocalization language = localizationOf(this);
  // The tree cannot show records whose parents form a cycle, and keeps one record per process:
  // the user learns once, as the snapshot is shown, how many records that leaves out and why.
  auto more = [&ps, language]() -> QString {
    const ProcessTreeViewPtr& view = ps.treeView().value();
    // Says nothing unless the view holds a snapshot and leaves at least one record out.
    if (!view || !view->snapshot || view->leftOutRecords.total() == 0) return {};
    return leftOutRecordsText(view->leftOutRecords,
                              static_cast<std::int64_t>(view->snapshot->processes.size()),
                              language);
  };
  return reportOutcome(guardedCall<void>([&] { return ps.loadSnapshot(path); }),
                       tx(this, "Snapshot loaded", "Schnappschuss geladen"),
                       tx(this, "Load failed: %1", "Laden fehlgeschlagen: %1"), more);
}

QFuture<void> ProcessExplorerScreen::deleteSnapshot(SnapshotEntryPtr entry) {
  ProcessService& ps = deps_.processService;
  return reportOutcome(guardedCall<void>([&] { return ps.deleteSnapshot(entry); }),
                       tx(this, "Snapshot deleted", "Schnappschuss gelöscht"),
                       tx(this, "Delete failed: %1", "Löschen fehlgeschlagen: %1"));
}

QFuture<void> ProcessExplorerScreen::exportSnapshot(SnapshotEntryPtr entry) {
  const QString exported = tx(this, "Exported %1", "Exportiert nach %1");
  const QString failure = tx(this, "Export failed: %1", "Export fehlgeschlagen: %1");
  // A null entry does nothing and shows no notice.
  if (!entry) return async::ready();
  runtime::SaveFileRequest request;
  request.dialogTitle = tx(this, "Export snapshot…", "Schnappschuss exportieren…");
  // An entry generated at 123456 suggests "snapshot-123456.kestrune-snapshot.json".
  request.suggestedName = QStringLiteral("snapshot-") + QString::number(entry->generatedAtUnixMs) +
                          QStringLiteral(".kestrune-snapshot.json");
  request.allowedExtensions = {QStringLiteral("json")};
  runtime::FileDialogs& dialogs = deps_.fileDialogs;
  const QFuture<std::optional<QString>> chosen =
      guardedCall<std::optional<QString>>([&] { return dialogs.saveFile(request); });
  QPointer<NoticeHost> notices = notices_;
  return async::whenFinished(
      chosen, this,
      [this, entry, exported, failure, notices](const QFuture<std::optional<QString>>& done) {
        std::optional<QString> path;
        try {
          // takeResult rethrows a failure of the file dialog, which is shown as an export failure.
          path = async::takeResult(done);
        } catch (...) {
          if (notices) {
            notices->showNotice(failure.arg(isolatedText(
                errorText(std::current_exception(), localizationOf(this)), kShownValueClusters)));
          }
          return async::ready();
        }
        // A cancelled dialog, giving no path or an empty one, ends quietly.
        if (!path || path->isEmpty()) return async::ready();
        ProcessService& ps = deps_.processService;
        const QString chosenPath = *path;
        // The notice names the chosen path, bounded as a shown value.
        return reportOutcome(
            guardedCall<void>([&] { return ps.exportSnapshot(entry, chosenPath); }),
            exported.arg(isolatedText(chosenPath, kShownValueClusters)), failure);
      });
}

QFuture<void> ProcessExplorerScreen::checkForUpdates() {
  AppUpdateService& updates = deps_.updateService;
  // No text on success: only a failed check gives a notice here.
  return reportOutcome(guardedCall<void>([&] { return updates.checkForUpdates(); }), QString(),
                       tx(this, "Update check failed: %1", "Update-Suche fehlgeschlagen: %1"));
}

QFuture<void> ProcessExplorerScreen::openPreferences() {
  try {
    // Raised before the factory runs; if no dialog comes back, the guard's destructor drops the
    // flag as this returns.
    auto guard = std::make_shared<ModalOverlayGuard>(deps_.processService);
    QDialog* dialog = preferencesFactory_ ? preferencesFactory_(this) : nullptr;
    if (dialog == nullptr) return async::ready();
    auto promise = std::make_shared<QPromise<void>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    // The same settle pattern as the confirmation dialog, finishing the promise without a value.
    auto settle = [promise, settled, guard] {
      guard->release();
      if (*settled) return;
      *settled = true;
      promise->finish();
    };
    connect(dialog, &QDialog::finished, dialog, [settle, dialog](int) {
      settle();
      dialog->deleteLater();
    });
    connect(dialog, &QObject::destroyed, [settle] { settle(); });
    dialog->open();
    return promise->future();
  } catch (...) {
    // A throwing factory or connection yields a failed future; the guard's destructor drops the
    // flag.
    return async::failedWith<void>(std::current_exception());
  }
}

}  // namespace kestrune::app
