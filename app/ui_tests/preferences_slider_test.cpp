// The polling slider under the keyboard while its writes are still under way.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPromise>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

#include "app/l10n/l10n.h"
#include "app/repositories/impl/settings_repository_impl.h"
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"
#include "app/services/impl/settings_service_impl.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"

namespace kestrune::app {
namespace {

// The real preference store, whose writes report back only when the test lets them: what a busy
// machine does when the user presses keys faster than each change is stored and published.
class HeldWritesRepository final : public SettingsRepositoryImpl {
 public:
  using SettingsRepositoryImpl::SettingsRepositoryImpl;

  QFuture<void> saveSettings(AppSettingsPtr settings) override {
    QFuture<void> written = SettingsRepositoryImpl::saveSettings(std::move(settings));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    held_.push_back({written, promise});
    return promise->future();
  }

  // Lets the oldest held write report back; false when none is held.
  bool releaseOldest() {
    if (held_.empty()) return false;
    auto [written, promise] = held_.front();
    held_.pop_front();
    written.waitForFinished();
    if (std::exception_ptr failure = async::failureOf(written)) promise->setException(failure);
    promise->finish();
    return true;
  }

  std::size_t held() const { return held_.size(); }

 private:
  std::deque<std::pair<QFuture<void>, std::shared_ptr<QPromise<void>>>> held_;
};

// Key steps: End, then Left presses with the writes reporting back in between, some while later
// presses are still being stored. After each step the handle is where the user's keys put it, and
// once every write has reported back the store, the settings and the label hold that value.
TEST(PreferencesSliderTest, KeyStepsDuringAWriteAreNeitherLostNorUndone) {
  enum Step { end, left, release };
  const Step script[] = {end,  left, left,    left, release, left,    left,    release,
                         left, left, release, left, release, release, release, left};
  struct Language {
    AppLocalization localization;
    const char* label;
  };
  for (const Language& language : {Language{AppLocalization::english, "Polling interval: %1ms"},
                                   Language{AppLocalization::german, "Abfrageintervall: %1ms"}}) {
    SCOPED_TRACE(language.label);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("settings.ini"));
    auto repository = std::make_shared<HeldWritesRepository>(
        std::make_shared<QSettings>(path, QSettings::IniFormat));
    SettingsServiceImpl settings(repository);
    ASSERT_TRUE(testing::waitFor(settings.initialize()));
    QWidget screen;
    applyThemeContext(&screen, KestrunePalette::dark(), false);
    screen.setLocale(localeFor(language.localization));
    PreferencesDialog dialog(settings, &screen);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSlider* slider = dialog.intervalSlider()->slider();
    slider->setFocus();

    int expected = slider->value();
    for (std::size_t i = 0; i < std::size(script); ++i) {
      SCOPED_TRACE(i);
      switch (script[i]) {
        case end:
          QTest::keyClick(slider, Qt::Key_End);
          expected = slider->maximum();
          break;
        case left:
          QTest::keyClick(slider, Qt::Key_Left);
          --expected;
          break;
        case release:
          ASSERT_TRUE(repository->releaseOldest());
          break;
      }
      // Every continuation and redraw the step queued.
      for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
      ASSERT_EQ(slider->value(), expected) << "the handle moved away from the user's place";
    }
    while (repository->releaseOldest()) {
      for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    const int interval = SettingsSlider::kMinimumMs + expected * SettingsSlider::kStepMs;
    EXPECT_EQ(interval, 7750);
    EXPECT_TRUE(testing::waitUntil([&] {
      return dialog.intervalSlider()->label()->text() ==
             QString::fromUtf8(language.label).arg(interval);
    })) << dialog.intervalSlider()->label()->text().toStdString();
    EXPECT_EQ(slider->value(), expected);
    EXPECT_EQ(settings.settings().value()->pollingIntervalMs, interval);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("polling_interval_ms").toInt(), interval);
  }
}

}  // namespace
}  // namespace kestrune::app
