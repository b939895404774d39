/*
 * Shows a settings dialog that writes each control's change to SettingsService and redraws only
 * from the settings the service publishes. The slider, the four switch rows and the column list
 * each call an update method; its future goes to store(), which logs a failure. A listener on the
 * settings requests apply() through `applyLater_`. apply() reads the current settings, or defaults
 * when there are none, and pushes them into every control. The slider keeps its handle still
 * during its own writes and calls onSettled after the last one ends, so apply() then moves the
 * handle to the stored value.
 */
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/components/ks_button.h"
#include "app/components/ks_switch.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/preferences/column_preferences.h"
#include "app/services/settings_service.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"

namespace kestrune::app {
namespace {

const Logger& preferencesLogger() {
  // Built on first use and shared by every dialog.
  static const Logger logger(QStringLiteral("PreferencesDialog"));
  return logger;
}

void store(const QFuture<void>& future, const char* what) {
  // Only logs when the write fails; the dialog does not wait for it.
  async::logFailure(future, preferencesLogger(), QString::fromLatin1(what));
}

// A full-width row with a title and a switch; a click anywhere on the row flips the switch.
class SwitchRow : public QWidget {
 public:
  SwitchRow(QLabel* title, KsSwitch* toggle, QWidget* parent) : QWidget(parent), switch_(toggle) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 6, 0, 6);
    title->setParent(this);
    toggle->setParent(this);
    line->addWidget(title, 1);
    line->addWidget(toggle);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Flips only if the button is released inside the row, so a press dragged out of the row does
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      switch_->toggle();
    }
  }

 private:
  KsSwitch* switch_;
};

}  // namespace

SettingsSlider::SettingsSlider(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  applyLabelStyle();
  column->addWidget(label_);
  slider_ = new QSlider(Qt::Horizontal, this);
  // Stops run from 0 to (10000 − 250) / 250 = 39, and stop s means 250 + 250·s ms. For example,
  // stop 3 is 1000 ms.
  slider_->setRange(0, (kMaximumMs - kMinimumMs) / kStepMs);
  slider_->setTracking(true);
  slider_->setPageStep(1);
  column->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int stop) {
    // `setting_` marks placeHandle's own moves, so showing a stored value never writes it back.
    if (setting_ || !onChanged_) return;
    storeMove(kMinimumMs + stop * kStepMs);
  });
  retranslate();
}

void SettingsSlider::storeMove(int intervalMs) {
  QFuture<void> write;
  try {
    write = onChanged_(intervalMs);
  } catch (...) {
    write = async::failedWith<void>(std::current_exception());
  }
  // Counted before the finish callback is attached. Only the write that brings the count back to
  // zero calls onSettled. For example, with two quick moves the first write to end leaves 1 and
  // returns, and the second reaches 0.
  ++writesUnderWay_;
  // Only that the write has ended matters here; its owner reports how.
  async::whenFinished(write, this, [this](const QFuture<void>&) {
    if (--writesUnderWay_ > 0) return;
    if (onSettled_) onSettled_();
  });
}

void SettingsSlider::setValue(std::int64_t intervalMs) {
  value_ = intervalMs;
  retranslate();
  // The label always shows the new value; the handle moves only when none of the user's writes is
  // still under way.
  if (!storing()) placeHandle();
}

void SettingsSlider::placeHandle() {
  // A stored value off the stops (edited from outside) sits at the nearest one.
  const double stop = std::round(static_cast<double>(value_ - kMinimumMs) / kStepMs);
  const int clamped = static_cast<int>(std::clamp(stop, 0.0, double(slider_->maximum())));
  setting_ = true;
  slider_->setValue(clamped);
  setting_ = false;
}

void SettingsSlider::applyLabelStyle() {
  const TextStyle style = KestruneType::mono(paletteFor(this).textSecondary, 12, 600);
  label_->setFont(style.font);
  QPalette colors = label_->palette();
  colors.setColor(QPalette::WindowText, style.color);
  label_->setPalette(colors);
}

void SettingsSlider::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
    applyLabelStyle();
  QWidget::changeEvent(event);
}

void SettingsSlider::retranslate() {
  // Shows `value_` as stored, so an off-stop value such as 1100 appears as it is.
  label_->setText(tx(this, "Polling interval: %1ms", "Abfrageintervall: %1ms").arg(value_));
}

PreferencesDialog::PreferencesDialog(SettingsService& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName(QStringLiteral("preferencesDialog"));
  setMaximumWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(0);
  // The dialog takes its layout's size, so its size follows the content rather than the user.
  column->setSizeConstraint(QLayout::SetFixedSize);

  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  column->addWidget(title_);
  column->addSpacing(18);

  slider_ = new SettingsSlider(this);
  slider_->setOnChanged([this](int ms) {
    QFuture<void> write = settings_.updatePollingIntervalMs(ms);
    store(write, "Storing the polling interval failed.");
    // Returning the write lets the slider hold its handle until it ends.
    return write;
  });
  // The settings hold the last move by the time its write has ended.
  slider_->setOnSettled([this] { apply(); });
  column->addWidget(slider_);
  column->addSpacing(8);

  using Update = QFuture<void> (*)(SettingsService&, bool);
  // The order here must match the titles in retranslate() and the values in apply(), which both
  // index by position.
  const Update updates[] = {
      [](SettingsService& s, bool on) { return s.updateRememberTreeExpansion(on); },
      [](SettingsService& s, bool on) { return s.updatePrivacyMode(on); },
      [](SettingsService& s, bool on) { return s.updateReduceMotion(on); },
      [](SettingsService& s, bool on) { return s.updateRowHeatmap(on); }};
  for (Update write : updates) {
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    auto* toggle = new KsSwitch;
    auto* row = new SwitchRow(title, toggle, this);
    toggle->setOnToggled(
        [this, write](bool on) { store(write(settings_, on), "Storing a preference failed."); });
    column->addWidget(row);
    switches_.push_back(toggle);
    rows_.push_back(row);
    rowTitles_.push_back(title);
  }
  column->addSpacing(18);

  columns_ = new ColumnPreferences(this);
  columns_->setMinimumWidth(420);
  columns_->setOnChanged([this](QStringList ids) {
    store(settings_.updateVisibleColumns(std::move(ids)), "Storing the visible columns failed.");
  });
  column->addWidget(columns_);
  column->addSpacing(18);

  close_ = new KsButton(this);
  close_->setOnPressed([this] { close(); });
  column->addWidget(close_, 0, Qt::AlignRight);

  // Each published settings value asks for a deferred apply() instead of redrawing inside the
  // listener.
  subscription_ = settings_.settings().listen([this](const AppSettingsPtr&) { scheduleApply(); });
  // A dialog is a window of its own: it takes the palette, font and language of the screen that
  // opens it, and follows them when they change while it is open. Set once every part exists, as
  // it tells the dialog of the changes at once.
  setAttribute(Qt::WA_WindowPropagation);
  applyTextStyles();
  retranslate();
  // Shows the settings already in force when the dialog opens.
  apply();
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::scheduleApply() {
  // Runs inside the service's publish: only schedule the redraw.
  applyLater_.request();
}

void PreferencesDialog::apply() {
  const AppSettingsPtr& current = settings_.settings().value();
  const AppSettings fallback;
  // Before any settings are published, the controls show a default AppSettings.
  const AppSettings& s = current ? *current : fallback;
  slider_->setValue(s.pollingIntervalMs);
  const bool values[] = {s.rememberTreeExpansion, s.privacyMode, s.reduceMotion, s.rowHeatmap};
  // `values` has four entries, one for each switch built above.
  for (size_t i = 0; i < switches_.size(); ++i) switches_[i]->setChecked(values[i]);
  columns_->setVisibleColumns(s.visibleColumns);
}

void PreferencesDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) retranslate();
  if (isThemeEvent(event)) {
    applyTextStyles();
    // Repaints, because paintEvent fills with the palette's panel surface.
    update();
  }
  QDialog::changeEvent(event);
}

void PreferencesDialog::applyTextStyles() {
  const KestrunePalette& palette = paletteFor(this);
  // The theme's large title, and its body style for the switches' titles.
  applyTextStyle(title_, KestruneType::ui(palette.textPrimary, 17, 700));
  for (QLabel* title : rowTitles_) applyTextStyle(title, KestruneType::ui(palette.textPrimary));
}

void PreferencesDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).panelSurface);
}

void PreferencesDialog::retranslate() {
  setWindowTitle(tx(this, "Preferences", "Einstellungen"));
  title_->setText(tx(this, "Preferences", "Einstellungen"));
  // Listed in the same order as the update functions in the constructor.
  const char* titles[][2] = {{"Remember tree expansion", "Baumerweiterung merken"},
                             {"Privacy mode", "Datenschutzmodus"},
                             {"Reduce motion", "Bewegung reduzieren"},
                             {"CPU row heatmap", "CPU-Zeilen-Heatmap"}};
  for (size_t i = 0; i < rowTitles_.size(); ++i) {
    rowTitles_[i]->setText(tx(this, titles[i][0], titles[i][1]));
  }
  close_->setLabel(tx(this, "Close", "Schließen"));
}

}  // namespace kestrune::app
