#pragma once

#include <QDialog>
#include <QFuture>
#include <QSlider>
#include <functional>

#include "app/models/app_settings.h"
#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

class QLabel;

namespace kestrune::app {

class ColumnPreferences;
class KsButton;
class KsSwitch;
class SettingsService;

// The polling-interval slider: 40 stops 250 ms apart, each move stored at once through `onChanged`;
// the label shows the stored value even when it lies off the stops. While a move of the user is
// still being stored the handle stays where the user put it: the values stored meanwhile are ones
// the user has already moved past (or is about to replace), and setting them back into the slider
// would make the next key step start from an old place.
class SettingsSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumMs = 250;
  static constexpr int kMaximumMs = 10000;
  static constexpr int kStepMs = 250;

  explicit SettingsSlider(QWidget* parent = nullptr);

  // Shows the stored interval; the handle sits at the nearest stop, unless a move of the user is
  // still being stored (see the class comment).
  void setValue(std::int64_t intervalMs);
  // Called with the new interval on every move of the handle (while dragging too); returns the
  // write, which holds the handle until it has finished.
  void setOnChanged(std::function<QFuture<void>(int)> onChanged) {
    onChanged_ = std::move(onChanged);
  }
  // Called when the last write of the user's moves has finished: the owner shows the stored value.
  void setOnSettled(std::function<void()> onSettled) { onSettled_ = std::move(onSettled); }
  // Whether a move of the user is still being stored.
  bool storing() const { return writesUnderWay_ > 0; }

  QSlider* slider() const { return slider_; }
  QLabel* label() const { return label_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  // The label's font and colour from the palette in force.
  void applyLabelStyle();
  // Stores a move of the user and holds the handle until the write has finished.
  void storeMove(int intervalMs);
  // Puts the handle at the stop nearest to the shown value.
  void placeHandle();

  QLabel* label_;
  QSlider* slider_;
  std::int64_t value_ = 1000;
  bool setting_ = false;
  int writesUnderWay_ = 0;
  std::function<QFuture<void>(int)> onChanged_;
  std::function<void()> onSettled_;
};

// The preferences: polling interval, four switches and the columns. Every change goes straight to
// the settings service and the dialog redraws from the settings it publishes.
class PreferencesDialog : public QDialog {
  Q_OBJECT

 public:
  PreferencesDialog(SettingsService& settings, QWidget* parent = nullptr);
  ~PreferencesDialog() override;

  SettingsSlider* intervalSlider() const { return slider_; }
  ColumnPreferences* columnPreferences() const { return columns_; }
  // The switch rows, top to bottom: remember expansion, privacy, reduce motion, heat map.
  KsSwitch* switchAt(int index) const { return switches_.at(static_cast<size_t>(index)); }
  QWidget* switchRowAt(int index) const { return rows_.at(static_cast<size_t>(index)); }
  KsButton* closeButton() const { return close_; }
  QLabel* title() const { return title_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply();
  void scheduleApply();
  void retranslate();
  // The title's and the switch rows' fonts and colours from the palette in force.
  void applyTextStyles();

  SettingsService& settings_;
  QLabel* title_;
  SettingsSlider* slider_;
  std::vector<KsSwitch*> switches_;
  std::vector<QWidget*> rows_;
  std::vector<QLabel*> rowTitles_;
  ColumnPreferences* columns_;
  KsButton* close_;
  QueuedOnce applyLater_{this, [this] { apply(); }};
  Subscription subscription_;
};

}  // namespace kestrune::app
