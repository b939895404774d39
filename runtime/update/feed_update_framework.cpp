#include "runtime/update/feed_update_framework.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

namespace kestrune::runtime {
namespace {

QString versionOf(QStringView text) { return text.trimmed().toString(); }

}  // namespace

int compareVersions(const QString& a, const QString& b) {
  static const QRegularExpression separators(QStringLiteral("[.\\-+_\\s]+"));
  const QStringList left = a.trimmed().split(separators, Qt::SkipEmptyParts);
  const QStringList right = b.trimmed().split(separators, Qt::SkipEmptyParts);
  const qsizetype parts = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < parts; ++i) {
    const QString x = i < left.size() ? left[i] : QStringLiteral("0");
    const QString y = i < right.size() ? right[i] : QStringLiteral("0");
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (digits.match(x).hasMatch() && digits.match(y).hasMatch()) {
      // Compare digit strings without converting, so very long numbers cannot overflow.
      QString p = x, q = y;
      while (p.size() > 1 && p.startsWith(u'0')) p.remove(0, 1);
      while (q.size() > 1 && q.startsWith(u'0')) q.remove(0, 1);
      if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
      if (const int c = QString::compare(p, q); c != 0) return c < 0 ? -1 : 1;
    } else if (const int c = QString::compare(x, y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

QString newestAppcastVersion(const QByteArray& document) {
  QXmlStreamReader xml(document);
  QString newest;
  int itemDepth = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == QLatin1StringView("item")) ++itemDepth;
      if (itemDepth == 0) continue;
      QString candidate;
      for (const auto& attribute : xml.attributes()) {
        if (attribute.name() == QLatin1StringView("version")) candidate = versionOf(attribute.value());
      }
      if (xml.name() == QLatin1StringView("version")) {
        candidate = versionOf(xml.readElementText(QXmlStreamReader::SkipChildElements));
      }
      if (!candidate.isEmpty() && (newest.isEmpty() || compareVersions(candidate, newest) > 0)) newest = candidate;
    } else if (xml.isEndElement() && xml.name() == QLatin1StringView("item")) {
      --itemDepth;
    }
  }
  if (xml.hasError()) {
    throw UpdateFrameworkError("The update feed is malformed: " + xml.errorString().toStdString() + ".");
  }
  if (newest.isEmpty()) throw UpdateFrameworkError("The update feed names no version.");
  return newest;
}

FeedUpdateFramework::FeedUpdateFramework(QString currentVersion, std::function<void(const UpdateCheckOutcome&)> report)
    : currentVersion_(std::move(currentVersion)), report_(std::move(report)) {
  scheduleTimer_.setSingleShot(false);
  QObject::connect(&scheduleTimer_, &QTimer::timeout, &context_, [this] { check(false); });
}

FeedUpdateFramework::~FeedUpdateFramework() = default;

QFuture<void> FeedUpdateFramework::setFeedUrl(QString url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != QLatin1StringView("https") && parsed.scheme() != QLatin1StringView("http"))) {
    return QtFuture::makeExceptionalFuture<void>(
        std::make_exception_ptr(UpdateFrameworkError("The update feed address must be an http(s) URL: " + url.toStdString())));
  }
  feedUrl_ = url;
  reschedule();
  return QtFuture::makeReadyFuture();
}

QFuture<void> FeedUpdateFramework::setScheduledCheckInterval(std::int64_t seconds) {
  if (seconds < 1 || seconds > 24 * 24 * 3600) {
    return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(
        UpdateFrameworkError("The scheduled check interval must lie between 1 s and 24 days.")));
  }
  intervalSeconds_ = seconds;
  reschedule();
  return QtFuture::makeReadyFuture();
}

void FeedUpdateFramework::reschedule() {
  if (feedUrl_.isEmpty() || !intervalSeconds_) return;
  scheduleTimer_.start(static_cast<int>(*intervalSeconds_ * 1000));
}

QFuture<void> FeedUpdateFramework::checkForUpdates() { return check(true); }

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
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_.get(request);
  reply->setParent(&context_);

  // Stop reading a feed that is larger than any appcast.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxFeedBytes) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, &context_, [this, reply, promise, userInitiated] {
    reply->deleteLater();
    UpdateCheckOutcome outcome;
    outcome.userInitiated = userInitiated;
    outcome.currentVersion = currentVersion_;
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
      outcome.kind = UpdateCheckOutcome::Kind::failed;
      outcome.message = body.size() > kMaxFeedBytes || reply->error() == QNetworkReply::OperationCanceledError
                            ? QStringLiteral("The update feed could not be read: the answer is too large or too slow.")
                            : QStringLiteral("The update feed could not be reached: %1").arg(reply->errorString());
    } else {
      try {
        outcome.latestVersion = newestAppcastVersion(body);
        const bool newer = compareVersions(outcome.latestVersion, currentVersion_) > 0;
        outcome.kind = newer ? UpdateCheckOutcome::Kind::updateAvailable : UpdateCheckOutcome::Kind::upToDate;
        outcome.message = newer ? QStringLiteral("Kestrune %1 is available; you have %2.")
                                      .arg(outcome.latestVersion, currentVersion_)
                                : QStringLiteral("Kestrune %1 is up to date.").arg(currentVersion_);
      } catch (const UpdateFrameworkError& error) {
        outcome.kind = UpdateCheckOutcome::Kind::failed;
        outcome.message = QString::fromStdString(error.what());
      }
    }
    const bool tell = userInitiated || outcome.kind == UpdateCheckOutcome::Kind::updateAvailable;
    if (tell && report_) report_(outcome);
    promise->finish();
  });
  return done;
}

}  // namespace kestrune::runtime
