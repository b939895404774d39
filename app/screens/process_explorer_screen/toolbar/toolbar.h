#pragma once
// The row of controls under the window header: polling interval, filter field with its match-case
// and whole-word toggles, saving and choosing filters, the tree lock, preferences and the status.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

namespace kestrune::app {

class KsButton;
class KsIconButton;
class KsPopupButton;
class KsSearchField;
class ProcessService;
class SettingsService;
class ElidedLabel;

// The toolbar (see the file comment). Each control follows only its own published value, so a poll
// never disturbs typing in the filter field.
class Toolbar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;
  static constexpr int kSideInset = 14;
  static constexpr int kSpacing = 6;
  static constexpr int kSavedFiltersBlankWidth = 40;

  Toolbar(ProcessService& processService, SettingsService& settingsService,
          std::function<void()> openPreferences, QWidget* parent = nullptr);
  ~Toolbar() override;

  KsPopupButton* pollingButton() const { return pollingButton_; }
  KsButton* pollingFace() const { return pollingFace_; }
  KsSearchField* searchField() const { return searchField_; }
  KsIconButton* matchCaseButton() const { return matchCase_; }
  KsIconButton* wholeWordButton() const { return wholeWord_; }
  KsIconButton* saveFilterButton() const { return saveFilter_; }
  // The saved-filters popup, hidden while there are none (a blank stands in its place).
  KsPopupButton* savedFiltersButton() const { return savedFilters_; }
  QWidget* savedFiltersBlank() const { return savedFiltersBlank_; }
  KsIconButton* lockButton() const { return lock_; }
  KsIconButton* preferencesButton() const { return preferences_; }
  QString statusText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Brings the field in step with the published filter: replaced only when it differs.
  void syncSearchController();
  void applyFilter();
  void applySettings();
  void applySearchOptions();
  void applyTreeView();
  void applyTexts();
  // Runs `apply` once on the event loop however often it is asked before.
  void schedule(int which);
  // Applies the parts scheduled since the last call.
  void applyScheduled();

  ProcessService& processService_;
  SettingsService& settingsService_;
  std::function<void()> openPreferences_;
  KsButton* pollingFace_;
  KsPopupButton* pollingButton_;
  KsSearchField* searchField_;
  KsIconButton* matchCase_;
  KsIconButton* wholeWord_;
  KsIconButton* saveFilter_;
  KsPopupButton* savedFilters_;
  QWidget* savedFiltersBlank_;
  KsIconButton* lock_;
  KsIconButton* preferences_;
  ElidedLabel* status_;
  unsigned scheduled_ = 0;
  QueuedOnce applyLater_{this, [this] { applyScheduled(); }};
  std::vector<Subscription> subscriptions_;
};

}  // namespace kestrune::app
