/*
 * Tests the repository operation tracker's counts and bounded caller history, the runtime's
 * part-by-part version ordering, and the feed-based update service against a local HTTP server.
 * FeedServer answers every request with one fixed status and body; appcast builds an RSS feed
 * listing the given versions; CountingFramework wraps the real FeedUpdateFramework, counting
 * configuration and check calls and keeping each outcome its reporter receives. Each update test
 * builds its own server, framework and service, then drives the event loop with await or waitFor
 * until the returned future finishes.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "app/models/process_enums.h"
#include "app/services/impl/feed_app_update_service.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "runtime/update/feed_update_framework.h"
#include "test_support.h"

namespace kestrune::app {
namespace {

using runtime::FeedUpdateFramework;
using runtime::UpdateCheckOutcome;
using testing::await;
using testing::failureText;
using testing::waitFor;

TEST(RepositoryOperationTrackerTest, CountsCallsAndRemembersCallers) {
  RepositoryOperationTrackerImpl tracker;
  for (int i = 0; i < 3; ++i)
    tracker.recordOperation("ProcessRepository.fetchSnapshot", "ProcessService.refresh");
  // The test expects valueName(ProcessSignal::kill) to give "kill", so this caller reads
  // "ProcessService.killProcess".
  tracker.recordOperation("ProcessRepository.sendSignal", QStringLiteral("ProcessService.") +
                                                              valueName(ProcessSignal::kill) +
                                                              QStringLiteral("Process"));
  EXPECT_EQ(tracker.operationCount("ProcessRepository.fetchSnapshot"), 3);
  EXPECT_EQ(tracker.operationCallers("ProcessRepository.fetchSnapshot"),
            QStringList(3, QStringLiteral("ProcessService.refresh")));
  EXPECT_EQ(tracker.operationCount("ProcessRepository.sendSignal"), 1);
  EXPECT_EQ(tracker.operationCallers("ProcessRepository.sendSignal"),
            QStringList{"ProcessService.killProcess"});
  // An operation never recorded counts zero and has an empty caller list rather than failing.
  EXPECT_EQ(tracker.operationCount("SnapshotRepository.saveSnapshot"), 0);
  EXPECT_TRUE(tracker.operationCallers("SnapshotRepository.saveSnapshot").isEmpty());
}

TEST(RepositoryOperationTrackerTest, CallerListKeepsTheNewestThousandWhileCountingAll) {
  RepositoryOperationTrackerImpl tracker;
  const int calls = 5000;
  for (int i = 0; i < calls; ++i) tracker.recordOperation("op", QString::number(i));
  EXPECT_EQ(tracker.operationCount("op"), calls);
  const auto callers = tracker.operationCallers("op");
  // Callers are named "0" to "4999"; only the newest 1000 stay, in recording order, so the list
  // runs from "4000" to "4999" while the count still reaches 5000.
  ASSERT_EQ(callers.size(), 1000);
  EXPECT_EQ(callers.front(), QStringLiteral("4000"));
  EXPECT_EQ(callers.back(), QStringLiteral("4999"));
}

TEST(UpdateVersionTest, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers (10 > 9, "007" equals "7"), missing parts count as zero ("0.1" equals
  // "0.1.0"), and a part too long for a 64-bit integer still ranks above 1. Pre-release parts
  // compare numerically when numeric (rc.9 < rc.10), a numeric one ranks below an alphanumeric
  // one, a shorter list ranks below a longer one that starts the same, and build metadata after
  // "+" is ignored.
  const Case cases[] = {{"1.2.10", "1.2.9", 1},
                        {"0.1.0", "0.1", 0},
                        {"2.0", "10.0", -1},
                        {"007", "7", 0},
                        {"99999999999999999999999", "1", 1},
                        // A pre-release orders below its release and above the release before.
                        {"1.0.0-beta", "1.0.0", -1},
                        {"1.0.0", "1.0.0-rc.1", 1},
                        {"1.0.0-beta", "0.9.9", 1},
                        {"1.0.0-alpha", "1.0.0-beta", -1},
                        {"1.0.0-rc.9", "1.0.0-rc.10", -1},
                        {"1.0.0-beta", "1.0.0-beta.2", -1},
                        {"1.0.0-1", "1.0.0-alpha", -1},
                        {"1.0.0+build.5", "1.0.0", 0},
                        {"1.0-beta", "1.0.0-beta", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(runtime::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
              c.expected);
  }
}

// Serves one fixed HTTP answer to every request on 127.0.0.1.
class FeedServer {
 public:
  // listen() with no port takes a free loopback port, which url() reads back.
  explicit FeedServer(QByteArray body, QByteArray status = "200 OK")
      : body_(std::move(body)), status_(std::move(status)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Bytes gather in request_, one buffer shared by every connection, until the blank line
        // ending the headers arrives; only then is one answer written and the buffer cleared.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          request_ += socket->readAll();
          if (!request_.contains("\r\n\r\n")) return;
          ++requests_;
          socket->write("HTTP/1.1 " + status_ +
                        "\r\nContent-Type: application/xml\r\nContent-Length: " +
                        QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
          // Together with "Connection: close", this ends each exchange after one answer; the
          // disconnected signal then deletes the socket.
          socket->disconnectFromHost();
          request_.clear();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QString url() const {
    return QStringLiteral("http://127.0.0.1:%1/Kestrune/download/appcast.xml")
        .arg(server_.serverPort());
  }
  // The number of complete requests answered, so a test can tell how many fetches reached the
  // feed.
  int requests() const { return requests_; }

 private:
  QTcpServer server_;
  QByteArray body_;
  QByteArray status_;
  QByteArray request_;
  int requests_ = 0;
};

// Each version becomes one item carrying it in the title, the enclosure file name and the
// namespaced kf:version attribute.
QByteArray appcast(std::initializer_list<const char*> versions) {
  QByteArray items;
  for (const char* version : versions) {
    items += QByteArray("<item><title>Version ") + version +
             "</title><enclosure url=\"https://updates.kestrune.invalid/Kestrune-" + version +
             ".zip\" kf:version=\"" + version +
             "\" length=\"1\" type=\"application/octet-stream\"/></item>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
         "xmlns:kf=\"https://updates.kestrune.invalid/xml-namespaces/"
         "feed\"><channel><title>Kestrune</title>" +
         items + "</channel></rss>";
}

// The real framework, with its calls counted, and the outcomes it reports.
class CountingFramework : public FeedUpdateFramework {
 public:
  // Every outcome reports 1.4.2 as the current version; each transfer is bounded at 5000 ms, well
  // inside the test waits.
  CountingFramework() : FeedUpdateFramework(QStringLiteral("1.4.2")) {
    setReporter([this](const UpdateCheckOutcome& outcome) { outcomes.push_back(outcome); });
    setTransferTimeoutMs(5000);
  }
  // Each override counts, then delegates, so the real behaviour is unchanged.
  QFuture<void> setFeedUrl(QString url) override {
    ++feedCalls;
    return FeedUpdateFramework::setFeedUrl(url);
  }
  QFuture<void> setScheduledCheckInterval(std::int64_t seconds) override {
    ++intervalCalls;
    lastInterval = seconds;
    return FeedUpdateFramework::setScheduledCheckInterval(seconds);
  }
  QFuture<void> checkForUpdates() override {
    ++checkCalls;
    return FeedUpdateFramework::checkForUpdates();
  }
  int feedCalls = 0;
  int intervalCalls = 0;
  int checkCalls = 0;
  std::int64_t lastInterval = 0;
  std::vector<UpdateCheckOutcome> outcomes;
};

TEST(FeedAppUpdateServiceTest, FeedAddressIsOursAndDaily) {
  const QUrl url(QString::fromLatin1(FeedAppUpdateService::kFeedUrl));
  EXPECT_EQ(url.scheme(), QStringLiteral("https"));
  EXPECT_EQ(url.path(), QStringLiteral("/Kestrune/download/appcast.xml"));
  EXPECT_EQ(FeedAppUpdateService::kCheckIntervalSeconds, 86400);
}

// A check and then a second initialize add no configuration: the feed address and the daily
// interval are set once, and the one explicit check is the only request the server sees.
TEST(FeedAppUpdateServiceTest, ConfiguresOnceThenOnlyChecks) {
  FeedServer server(appcast({"1.4.2"}));
  auto framework = std::make_shared<CountingFramework>();
  FeedAppUpdateService service(framework, server.url());
  await(service.initialize());
  EXPECT_TRUE(service.initialized());
  EXPECT_TRUE(framework->scheduledChecksActive());
  EXPECT_EQ(framework->lastInterval, 86400);
  await(service.checkForUpdates());
  await(service.initialize());
  EXPECT_EQ(framework->feedCalls, 1);
  EXPECT_EQ(framework->intervalCalls, 1);
  EXPECT_EQ(framework->checkCalls, 1);
  EXPECT_EQ(server.requests(), 1);
}

// An ftp address fails configuration with text naming an http(s) URL; the check fails without
// reaching the framework's check, the service stays uninitialized, and the next check sets the
// feed address again.
TEST(FeedAppUpdateServiceTest, FailedConfigurationIsRetriedByTheNextCheck) {
  auto framework = std::make_shared<CountingFramework>();
  FeedAppUpdateService service(framework,
                               QStringLiteral("ftp://updates.kestrune.invalid/appcast.xml"));
  auto check = service.checkForUpdates();
  ASSERT_TRUE(waitFor(check));
  EXPECT_TRUE(failureText(check).contains(QStringLiteral("http(s) URL")));
  EXPECT_FALSE(service.initialized());
  EXPECT_EQ(framework->checkCalls, 0);
  ASSERT_TRUE(waitFor(service.checkForUpdates()));
  EXPECT_EQ(framework->feedCalls, 2);
}

TEST(FeedAppUpdateServiceTest, CheckReportsAClearOutcome) {
  struct Case {
    const char* name;
    QByteArray body;
    UpdateCheckOutcome::Kind kind;
    const char* latest;
    const char* messagePart;
  };
  // 1.10.1 wins over 1.3.0 and 1.4.2 by numeric comparison, whatever the feed order; a prefixed
  // version element is read as well as the attribute; an unclosed feed and one with no version
  // both fail with an empty latest version.
  const Case cases[] = {
      {"newer version", appcast({"1.3.0", "1.10.1", "1.4.2"}),
       UpdateCheckOutcome::Kind::updateAvailable, "1.10.1",
       "Kestrune 1.10.1 is available; you have 1.4.2."},
      {"same version", appcast({"1.4.2", "1.0"}), UpdateCheckOutcome::Kind::upToDate, "1.4.2",
       "is up to date"},
      {"version element",
       "<rss><channel><item><v:version xmlns:v=\"urn:x\">2.0</v:version></item></channel></rss>",
       UpdateCheckOutcome::Kind::updateAvailable, "2.0", "2.0 is available"},
      {"malformed feed", "<rss><channel><item>", UpdateCheckOutcome::Kind::failed, "", "malformed"},
      {"feed without versions", "<rss><channel><item><title>x</title></item></channel></rss>",
       UpdateCheckOutcome::Kind::failed, "", "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedServer server(c.body);
    auto framework = std::make_shared<CountingFramework>();
    FeedAppUpdateService service(framework, server.url());
    auto check = service.checkForUpdates();
    ASSERT_TRUE(waitFor(check));
    ASSERT_EQ(framework->outcomes.size(), 1u);
    const auto& outcome = framework->outcomes[0];
    // A failed check fails the call with the reason the outcome gives.
    const bool failed = outcome.kind == UpdateCheckOutcome::Kind::failed;
    // A successful outcome leaves the future without a failure; a failed one carries exactly the
    // outcome's message.
    EXPECT_EQ(failureText(check), failed ? outcome.message : QString());
    EXPECT_EQ(outcome.kind, c.kind);
    // A check requested through the service is reported as user-initiated.
    EXPECT_TRUE(outcome.userInitiated);
    EXPECT_EQ(outcome.currentVersion, QStringLiteral("1.4.2"));
    EXPECT_EQ(outcome.latestVersion, QString::fromLatin1(c.latest));
    EXPECT_TRUE(outcome.message.contains(QString::fromLatin1(c.messagePart)))
        << outcome.message.toStdString();
  }
}

TEST(FeedAppUpdateServiceTest, UnreachableHostAndServerErrorAreReported) {
  QString closedUrl;
  {
    // This server is destroyed at the end of the block, so its URL names a port it no longer
    // listens on.
    FeedServer gone(QByteArray("x"));
    closedUrl = gone.url();
  }
  // A 404 answer fails the same way as an unreachable host, with the same message prefix.
  FeedServer missing(QByteArray("not here"), "404 Not Found");
  for (const QString& url : {closedUrl, missing.url()}) {
    SCOPED_TRACE(url.toStdString());
    auto framework = std::make_shared<CountingFramework>();
    FeedAppUpdateService service(framework, url);
    auto check = service.checkForUpdates();
    ASSERT_TRUE(waitFor(check));
    // takeResult rethrows the stored failure as UpdateFrameworkError.
    EXPECT_THROW(async::takeResult(check), runtime::UpdateFrameworkError);
    ASSERT_EQ(framework->outcomes.size(), 1u);
    EXPECT_EQ(failureText(check), framework->outcomes[0].message);
    EXPECT_EQ(framework->outcomes[0].kind, UpdateCheckOutcome::Kind::failed);
    EXPECT_TRUE(framework->outcomes[0].message.startsWith(
        QStringLiteral("The update feed could not be reached: ")))
        << framework->outcomes[0].message.toStdString();
  }
}

TEST(FeedAppUpdateServiceTest, CheckWithoutFeedFailsTheCall) {
  // A default framework has no feed address, so a check fails with a fixed message.
  FeedUpdateFramework framework;
  auto check = framework.checkForUpdates();
  ASSERT_TRUE(waitFor(check));
  EXPECT_EQ(failureText(check), QStringLiteral("No update feed address has been set."));
}

}  // namespace
}  // namespace kestrune::app
