#pragma once

#include <QLocale>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

#include "runtime/update/update_framework.h"

namespace kestrune::runtime {

// What one update check found.
struct UpdateCheckOutcome {
  enum class Kind { updateAvailable, upToDate, failed };

  Kind kind = Kind::failed;
  bool userInitiated = true;
  QString currentVersion;
  // The newest version in the feed; empty when the check failed.
  QString latestVersion;
  // A sentence for the user: what was found, or why the check failed.
  QString message;
};

// Compares two dotted version texts part by part (numbers as numbers, missing parts as 0); a
// pre-release ("1.0.0-beta") orders below its release and build data after "+" is ignored.
// Returns a negative number, 0 or a positive number.
int compareVersions(const QString& a, const QString& b);

// Returns the newest version named by the items of an appcast document (an RSS feed whose items
// carry a "version" element or attribute in any namespace); throws UpdateFrameworkError when the
// document is malformed or names no version.
QString newestAppcastVersion(const QByteArray& document);

// The update framework stand-in: fetches the appcast over HTTP(S), compares the newest item's
// version with the app's version and reports the outcome. It never downloads or runs anything.
class FeedUpdateFramework : public UpdateFramework {
 public:
  // Largest feed document read; a longer answer fails the check.
  static constexpr qint64 kMaxFeedBytes = 1024 * 1024;

  // `currentVersion` is the running app's version; `report` receives every outcome of a user
  // check and the "update available" outcomes of scheduled checks.
  explicit FeedUpdateFramework(QString currentVersion = QStringLiteral(KESTRUNE_APP_VERSION),
                               std::function<void(const UpdateCheckOutcome&)> report = {});
  ~FeedUpdateFramework() override;

  QFuture<void> setFeedUrl(QString url) override;
  QFuture<void> setScheduledCheckInterval(std::int64_t seconds) override;
  // Fails with UpdateFrameworkError (the outcome's message) when the check failed.
  QFuture<void> checkForUpdates() override;

  // Sets where the language of the failure sentences comes from (the window's locale); without
  // one, and for any language but German, they are English.
  void setLocaleSource(std::function<QLocale()> locale) { locale_ = std::move(locale); }
  // Replaces the receiver of outcomes.
  void setReporter(std::function<void(const UpdateCheckOutcome&)> report) {
    report_ = std::move(report);
  }
  // Limits how long one fetch may stall (default 30 s).
  void setTransferTimeoutMs(int ms) { transferTimeoutMs_ = ms; }
  // Returns whether scheduled checks are running.
  bool scheduledChecksActive() const { return scheduleTimer_.isActive(); }

 private:
  QFuture<void> check(bool userInitiated);
  void reschedule();

  QString currentVersion_;
  std::function<void(const UpdateCheckOutcome&)> report_;
  std::function<QLocale()> locale_;
  QString feedUrl_;
  std::optional<std::int64_t> intervalSeconds_;
  int transferTimeoutMs_ = 30000;
  QObject context_;
  QNetworkAccessManager network_;
  QTimer scheduleTimer_;
};

}  // namespace kestrune::runtime
