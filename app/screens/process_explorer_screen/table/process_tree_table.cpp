/*
 * Shows the explorer's process rows as a two-page stack: a centred empty text, or a table page
 * with the pinned strip above an area that holds the table view, the order-locked hint and an
 * optional find box floating over it. setState stores the published view and settings, and apply
 * pushes them into the view, rebuilds the pinned chips, switches pages by whether any row exists
 * and decides whether to reveal the selected row. Event filters report hovering to the process
 * service, re-place the overlays on resize and show the hint's tooltip over the table.
 */
#include "app/screens/process_explorer_screen/table/process_tree_table.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/table/order_locked_hint.h"
#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/services/process_service.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

// The hint sits 12 px in from the area's bottom-right corner; the find box sits 10 px from the top
// and 30 px from the right.
constexpr int kHintInset = 12;
constexpr int kOverlayTop = 10;
constexpr int kOverlayRight = 30;

}  // namespace

ProcessTreeTable::ProcessTreeTable(ProcessService& process, SettingsService& settings,
                                   QWidget* parent)
    : QStackedWidget(parent),
      view0_(ProcessTreeView::empty()),
      settings_(AppSettings::builtIn()),
      empty_(new QLabel(this)),
      tablePage_(new QWidget(this)),
      actions_(new ProcessTableActions(process, settings, this)) {
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  // Added first, the empty text is the current page until apply finds rows.
  addWidget(empty_);

  auto* layout = new QVBoxLayout(tablePage_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A chip selects its row through the same path as the table; the strip stays hidden until apply
  // has pinned entries.
  strip_ = new PinnedProcessStrip(
      process.selectedIdentity(), [this](ProcessIdentity identity) { selectRow(identity); },
      tablePage_);
  strip_->hide();
  layout->addWidget(strip_);
  area_ = new QWidget(tablePage_);
  auto* areaLayout = new QVBoxLayout(area_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  view_ = new ProcessTreeTableView(*actions_, area_);
  areaLayout->addWidget(view_);
  layout->addWidget(area_, 1);
  // A child of the area but not in its layout, so it floats over the view and placeOverlays
  // positions it by hand.
  hint_ = new OrderLockedHint(area_);
  hint_->hide();
  addWidget(tablePage_);

  // The page gives enter and leave for hovering, the area gives resizes for the overlays, and the
  // viewport gives tooltips for the hint.
  tablePage_->installEventFilter(this);
  area_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  retranslate();
  apply();
}

ProcessTreeTable::~ProcessTreeTable() {
  // Deleted here, before Qt deletes the children after this body; reportHovering(false) still
  // reaches the service through actions_, which is still alive as a child.
  delete keyHandler_.data();
  reportHovering(false);
}

void ProcessTreeTable::setState(ProcessTreeViewPtr view, AppSettingsPtr settings) {
  // A null view or null settings falls back to the empty view or the built-in settings, so apply
  // can dereference both.
  view0_ = view ? std::move(view) : ProcessTreeView::empty();
  settings_ = settings ? std::move(settings) : AppSettings::builtIn();
  apply();
}

void ProcessTreeTable::setTreeSearchRequest(int request) {
  // Only a changed counter emits, so repeating the same value does not reopen the find box.
  if (request == treeSearchRequest_) return;
  treeSearchRequest_ = request;
  emit treeSearchRequested();
}

void ProcessTreeTable::setTreeSearchOverlay(QWidget* overlay) {
  if (overlay_ == overlay) return;
  // The overlay is owned here: a replaced one is scheduled for deletion, and passing the same one
  // again does nothing.
  if (overlay_) overlay_->deleteLater();
  overlay_ = overlay;
  if (overlay_) {
    overlay_->setParent(area_);
    overlay_->raise();
    placeOverlays();
  }
}

bool ProcessTreeTable::showsTable() const {
  return currentWidget() == tablePage_;
}

void ProcessTreeTable::selectRow(const ProcessIdentity& identity) {
  view_->selectRow(identity);
}

void ProcessTreeTable::apply() {
  const ProcessTreeViewPtr previous = view_->tableModel().treeView();
  // Taken before the rows change: a selected row the user scrolled away from stays away.
  const bool selectedWasInView =
      previous && previous->selectedIdentity && view_->isRowInView(*previous->selectedIdentity);
  const AppLocalization language = localizationOf(this);
  view_->setState(view0_, settings_, language);

  const ProcessTreeView& view = *view0_;
  std::vector<PinnedChipEntry> pinned;
  if (!view.pinnedIdentities.isEmpty()) {
    for (const ProcessTreeRow& row : view.rows) {
      if (row.record && view.pinnedIdentities.contains(row.identity)) {
        pinned.push_back(
            {row.identity, processDisplayName(*row.record, settings_->privacyMode, language)});
      }
    }
  }
  strip_->setEntries(pinned);
  strip_->setVisible(!pinned.empty());
  hint_->setVisible(view.treeLockState.interactionLocked);
  placeOverlays();

  const bool hasRows = !view.rows.empty();
  // Pages switch only on a change. The empty page ends hovering; on returning to the table,
  // hovering is reported only if the pointer is already over it.
  if (!hasRows && showsTable()) {
    setCurrentWidget(empty_);
    reportHovering(false);
  } else if (hasRows && !showsTable()) {
    setCurrentWidget(tablePage_);
    if (tablePage_->underMouse()) reportHovering(true);
  }

  // A new selection or search brings the selected row into view; a change in the number of rows
  // only keeps it in view when it was (rows come and go above it), so the user can browse away.
  if (!previous || previous->selectedIdentity != view.selectedIdentity ||
      previous->treeSearch != view.treeSearch ||
      (previous->rows.size() != view.rows.size() && selectedWasInView)) {
    // For example, if 3 rows appear above a selected row that is in view, it is revealed again; if
    // the user scrolled away, the count change leaves the scroll alone.
    view_->scheduleRevealSelectedRow(true);
  }
}

void ProcessTreeTable::reportHovering(bool hovering) {
  // Only changes reach the service.
  if (hovering == hovering_) return;
  hovering_ = hovering;
  actions_->process().setTreeHovering(hovering);
}

void ProcessTreeTable::placeOverlays() {
  const QSize hintSize = hint_->sizeHint();
  // Anchored bottom-right: in an 800×600 area, a 120×24 hint lands at x 668, y 564.
  hint_->setGeometry(area_->width() - kHintInset - hintSize.width(),
                     area_->height() - kHintInset - hintSize.height(), hintSize.width(),
                     hintSize.height());
  hint_->raise();
  if (overlay_) {
    const QSize size = overlay_->sizeHint();
    // In an 800-px-wide area, a 260-px-wide find box lands at x 510, y 10.
    overlay_->setGeometry(area_->width() - kOverlayRight - size.width(), kOverlayTop, size.width(),
                          size.height());
    overlay_->raise();
  }
}

bool ProcessTreeTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tablePage_) {
    if (event->type() == QEvent::Enter) reportHovering(true);
    if (event->type() == QEvent::Leave) reportHovering(false);
  } else if (watched == area_ && event->type() == QEvent::Resize) {
    placeOverlays();
  } else if (watched == view_->viewport() && event->type() == QEvent::ToolTip &&
             hint_->isVisible()) {
    // The hint lets clicks through, so the table shows its tooltip for it.
    auto* help = static_cast<QHelpEvent*>(event);
    // The hint's geometry is in area coordinates, so the viewport position is mapped there first.
    const QPoint inArea = view_->viewport()->mapTo(area_, help->pos());
    if (hint_->geometry().contains(inArea)) {
      // Escaped so the text shows literally; returning true keeps the view from showing its own
      // tooltip.
      QToolTip::showText(help->globalPos(), hint_->toolTipText().toHtmlEscaped(), hint_);
      return true;
    }
  }
  return QStackedWidget::eventFilter(watched, event);
}

void ProcessTreeTable::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    retranslate();
    // apply re-reads the language, so the model's labels and texts follow the new locale.
    apply();
  } else if (event->type() == QEvent::PaletteChange) {
    retranslate();
  }
  QStackedWidget::changeEvent(event);
}

void ProcessTreeTable::retranslate() {
  empty_->setText(tx(this, "No processes match the current filter.",
                     "Keine Prozesse entsprechen dem aktuellen Filter."));
  QPalette labelPalette = empty_->palette();
  labelPalette.setColor(QPalette::WindowText, paletteFor(this).textMuted);
  empty_->setPalette(labelPalette);
  empty_->setFont(KestruneType::ui(paletteFor(this).textMuted, 13, 500).font);
}

}  // namespace kestrune::app
