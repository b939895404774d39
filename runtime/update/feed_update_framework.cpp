/*
 * Checks an XML update feed over HTTP(S). check() fetches the feed, newestAppcastVersion picks the
 * highest version named inside its item elements, and compareVersions sets it against the current
 * version. The outcome goes to the report callback when the user asked or an update exists, and a
 * failed check also fails the returned future. Once both a feed address and an interval are set, a
 * repeating timer runs the same check as not user-initiated. Replies are children of context_,
 * which also receives the timer's and the replies' signals.
 */
#include "runtime/update/feed_update_framework.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>
#include <utility>

namespace kestrune::runtime {
namespace {

QString versionOf(QStringView text) {
  return text.trimmed().toString();
}

// Compares two parts: numbers as numbers (below any text), texts by their characters.
int compareParts(const QString& x, const QString& y) {
  // Only all-digit parts count as numbers, so "2a" is compared as text.
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  const bool xNumber = digits.match(x).hasMatch();
  const bool yNumber = digits.match(y).hasMatch();
  if (xNumber && yNumber) {
    // Compare digit strings without converting, so very long numbers cannot overflow.
    QString p = x, q = y;
    while (p.size() > 1 && p.startsWith(u'0')) p.remove(0, 1);
    while (q.size() > 1 && q.startsWith(u'0')) q.remove(0, 1);
    // Example: "0010" against "9" becomes "10" against "9"; the longer one, 10, is larger.
    if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
    const int c = QString::compare(p, q);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Example: "2" against "beta" gives -1.
  if (xNumber != yNumber) return xNumber ? -1 : 1;
  const int c = QString::compare(x, y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares two lists of parts; a missing part counts as `missing`.
int compareLists(const QStringList& left, const QStringList& right, const QString& missing) {
  // With "0" as the filler, "1.2" and "1.2.0" compare equal.
  const qsizetype parts = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < parts; ++i) {
    const QString& x = i < left.size() ? left[i] : missing;
    const QString& y = i < right.size() ? right[i] : missing;
    if (const int c = compareParts(x, y); c != 0) return c;
  }
  return 0;
}

// Splits "1.2.0-beta.2+build.7" into the release parts (1, 2, 0) and the pre-release parts
// (beta, 2); build data is ignored.
std::pair<QStringList, QStringList> versionParts(const QString& version) {
  static const QRegularExpression releaseSeparators(QStringLiteral("[._\\s]+"));
  // Only the pre-release side splits on '-', since the first dash already ends the release part.
  static const QRegularExpression preReleaseSeparators(QStringLiteral("[.\\-_\\s]+"));
  QString text = version.trimmed();
  // Build data after '+' never affects the order.
  if (const qsizetype plus = text.indexOf(u'+'); plus >= 0) text.truncate(plus);
  const qsizetype dash = text.indexOf(u'-');
  const QString release = dash < 0 ? text : text.left(dash);
  const QString preRelease = dash < 0 ? QString() : text.mid(dash + 1);
  return {release.split(releaseSeparators, Qt::SkipEmptyParts),
          preRelease.split(preReleaseSeparators, Qt::SkipEmptyParts)};
}

// A feed that was read but could not be used; `reason` is the XML reader's text, if any.
class AppcastError : public UpdateFrameworkError {
 public:
  enum class Kind { malformed, noVersion };
  AppcastError(Kind what, QString readerText, const std::string& english)
      : UpdateFrameworkError(english), kind(what), reason(std::move(readerText)) {}
  Kind kind;
  QString reason;
};

// The sentence for a failed check in German or English.
QString failureSentence(bool german, const char* english, const char* germanText) {
  return QString::fromUtf8(german ? germanText : english);
}

}  // namespace

// Returns -1, 0 or 1. Example: "1.2.0-beta.2" against "1.2": the release parts (1,2,0) and (1,2)
// match with the "0" filler, then only the left has pre-release parts, so it is older and the
// result is -1.
int compareVersions(const QString& a, const QString& b) {
  const auto [leftRelease, leftPre] = versionParts(a);
  const auto [rightRelease, rightPre] = versionParts(b);
  if (const int c = compareLists(leftRelease, rightRelease, QStringLiteral("0")); c != 0) return c;
  // A pre-release orders below its release; two pre-releases part by part, the shorter first.
  if (leftPre.isEmpty() || rightPre.isEmpty()) {
    if (leftPre.isEmpty() == rightPre.isEmpty()) return 0;
    return leftPre.isEmpty() ? 1 : -1;
  }
  const qsizetype common = std::min(leftPre.size(), rightPre.size());
  // Only the common length is compared part by part, so the empty filler is never used. "beta"
  // against "beta.1" ties here, and the shorter, "beta", comes first.
  if (const int c = compareLists(leftPre.mid(0, common), rightPre.mid(0, common), QString());
      c != 0) {
    return c;
  }
  if (leftPre.size() == rightPre.size()) return 0;
  return leftPre.size() < rightPre.size() ? -1 : 1;
}

// Returns the highest version found, throwing AppcastError when the XML is broken or names no
// version.
QString newestAppcastVersion(const QByteArray& document) {
  QXmlStreamReader xml(document);
  QString newest;
  int itemDepth = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      // itemDepth counts open item elements, so the item start itself and everything nested in it
      // is read, while elements outside any item are skipped.
      if (xml.name() == QLatin1StringView("item")) ++itemDepth;
      if (itemDepth == 0) continue;
      QString candidate;
      for (const auto& attribute : xml.attributes()) {
        if (attribute.name() == QLatin1StringView("version"))
          candidate = versionOf(attribute.value());
      }
      // A version element's text overrides a version attribute on the same element; reading the
      // text consumes the element up to its end tag.
      if (xml.name() == QLatin1StringView("version")) {
        candidate = versionOf(xml.readElementText(QXmlStreamReader::SkipChildElements));
      }
      // Example: items naming "1.9" and "1.10" give "1.10", because 10 outranks 9 as a number.
      if (!candidate.isEmpty() && (newest.isEmpty() || compareVersions(candidate, newest) > 0))
        newest = candidate;
    } else if (xml.isEndElement() && xml.name() == QLatin1StringView("item")) {
      --itemDepth;
    }
  }
  // The error is checked after the loop, so versions read before a parse error are dropped.
  if (xml.hasError()) {
    throw AppcastError(AppcastError::Kind::malformed, xml.errorString(),
                       "The update feed is malformed: " + xml.errorString().toStdString() + ".");
  }
  if (newest.isEmpty()) {
    throw AppcastError(AppcastError::Kind::noVersion, QString(),
                       "The update feed names no version.");
  }
  return newest;
}

FeedUpdateFramework::FeedUpdateFramework(QString currentVersion,
                                         std::function<void(const UpdateCheckOutcome&)> report)
    : currentVersion_(std::move(currentVersion)), report_(std::move(report)) {
  // Repeating, so one start in reschedule() keeps scheduled checks coming.
  scheduleTimer_.setSingleShot(false);
  QObject::connect(&scheduleTimer_, &QTimer::timeout, &context_, [this] { check(false); });
}

FeedUpdateFramework::~FeedUpdateFramework() = default;

QFuture<void> FeedUpdateFramework::setFeedUrl(QString url) {
  // StrictMode rejects addresses with invalid characters instead of repairing them; the scheme
  // test allows only http and https.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != QLatin1StringView("https") &&
                            parsed.scheme() != QLatin1StringView("http"))) {
    return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(UpdateFrameworkError(
        "The update feed address must be an http(s) URL: " + url.toStdString())));
  }
  feedUrl_ = url;
  reschedule();
  return QtFuture::makeReadyFuture();
}

QFuture<void> FeedUpdateFramework::setScheduledCheckInterval(std::int64_t seconds) {
  // 24 days is 2,073,600 s; at 1000 ms each that is 2,073,600,000 ms, still below the int limit of
  // 2,147,483,647 that the timer takes.
  if (seconds < 1 || seconds > 24 * 24 * 3600) {
    return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(
        UpdateFrameworkError("The scheduled check interval must lie between 1 s and 24 days.")));
  }
  intervalSeconds_ = seconds;
  reschedule();
  return QtFuture::makeReadyFuture();
}

void FeedUpdateFramework::reschedule() {
  // Restarting makes a changed address or interval count from now; until both are set, nothing is
  // scheduled.
  if (feedUrl_.isEmpty() || !intervalSeconds_) return;
  scheduleTimer_.start(static_cast<int>(*intervalSeconds_ * 1000));
}

QFuture<void> FeedUpdateFramework::checkForUpdates() {
  return check(true);
}

QFuture<void> FeedUpdateFramework::check(bool userInitiated) {
  if (feedUrl_.isEmpty()) {
    return QtFuture::makeExceptionalFuture<void>(
        std::make_exception_ptr(UpdateFrameworkError("No update feed address has been set.")));
  }
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> done = promise->future();

  QNetworkRequest request{QUrl(feedUrl_)};
  request.setTransferTimeout(transferTimeoutMs_);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_.get(request);
  // The reply becomes a child of context_, which deletes it if the framework goes first.
  reply->setParent(&context_);

  // Stop reading a feed that is larger than any appcast.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply](qint64 received, qint64) {
                     // Aborting ends the reply with OperationCanceledError, the same code a
                     // transfer timeout gives.
                     if (received > kMaxFeedBytes) reply->abort();
                   });
  QObject::connect(
      reply, &QNetworkReply::finished, &context_, [this, reply, promise, userInitiated] {
        reply->deleteLater();
        UpdateCheckOutcome outcome;
        outcome.userInitiated = userInitiated;
        outcome.currentVersion = currentVersion_;
        // The body is read before the error test so that its size can tell an oversized answer
        // apart.
        const QByteArray body = reply->readAll();
        // Without a locale source, failure sentences are English.
        const bool german = locale_ && locale_().language() == QLocale::German;
        if (reply->error() != QNetworkReply::NoError) {
          outcome.kind = UpdateCheckOutcome::Kind::failed;
          // Cancellation or an oversized body gives the too-large-or-too-slow sentence; any other
          // network error is named with Qt's error text.
          outcome.message =
              body.size() > kMaxFeedBytes || reply->error() == QNetworkReply::OperationCanceledError
                  ? failureSentence(german,
                                    "The update feed could not be read: the answer is too large "
                                    "or too slow.",
                                    "Der Update-Feed konnte nicht gelesen werden: Die Antwort ist "
                                    "zu groß oder zu langsam.")
                  : failureSentence(german, "The update feed could not be reached: %1",
                                    "Der Update-Feed war nicht erreichbar: %1")
                        .arg(reply->errorString());
        } else {
          try {
            outcome.latestVersion = newestAppcastVersion(body);
            // A feed version equal to or below the current one counts as up to date.
            const bool newer = compareVersions(outcome.latestVersion, currentVersion_) > 0;
            outcome.kind = newer ? UpdateCheckOutcome::Kind::updateAvailable
                                 : UpdateCheckOutcome::Kind::upToDate;
            outcome.message =
                newer ? QStringLiteral("Kestrune %1 is available; you have %2.")
                            .arg(outcome.latestVersion, currentVersion_)
                      : QStringLiteral("Kestrune %1 is up to date.").arg(currentVersion_);
          } catch (const AppcastError& error) {
            outcome.kind = UpdateCheckOutcome::Kind::failed;
            outcome.message = error.kind == AppcastError::Kind::malformed
                                  ? failureSentence(german, "The update feed is malformed: %1.",
                                                    "Der Update-Feed ist fehlerhaft: %1.")
                                        .arg(error.reason)
                                  : failureSentence(german, "The update feed names no version.",
                                                    "Der Update-Feed nennt keine Version.");
          }
        }
        // Scheduled checks stay quiet unless they find an update; a user's check always gets an
        // answer, failure included.
        const bool tell =
            userInitiated || outcome.kind == UpdateCheckOutcome::Kind::updateAvailable;
        if (tell && report_) report_(outcome);
        // A check that found nothing out fails its caller with the reason.
        if (outcome.kind == UpdateCheckOutcome::Kind::failed) {
          // An unreported scheduled failure reaches only this future, which the timer's call
          // discards.
          promise->setException(
              std::make_exception_ptr(UpdateFrameworkError(outcome.message.toStdString())));
        }
        // finish runs on every path through this handler, so a caller waiting on the future is
        // released.
        promise->finish();
      });
  return done;
}

}  // namespace kestrune::runtime
