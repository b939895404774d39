/*
 * Tests the builders that turn a process inspector view into the item lists of the Details,
 * Threads, Files and Sockets, Security and Network tabs, in English and German, and checks that
 * the Details tab widget shows the security rows. `ViewBuilder` gives each test a record with
 * fixed facts and, on demand, a detail whose sections start out available and empty, and every
 * section state of a built view is set to the waiting banner. The helpers find rows by label,
 * collect banner states and count items by their variant alternative: 0 is a row, 1 a banner and 2
 * a divider, as the index checks below show.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/tests/test_support.h"
#include "inspector_test_support.h"

namespace kestrune::app {
namespace {

constexpr AppLocalization kEn = AppLocalization::english;
constexpr AppLocalization kDe = AppLocalization::german;

// With the defaults, the record's identity reads "123@1700000000000": the pid, then the start time
// in milliseconds.
std::shared_ptr<ProcessRecord> record(std::int64_t pid = 123) {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = pid;
  r->ppid = 1;
  r->uid = 501;
  r->name = QStringLiteral("proc");
  r->startTimeUnixMs = 1700000000000;
  r->executablePath = QStringLiteral("/usr/bin/proc");
  return r;
}

InspectorSectionState waiting() {
  return {InspectorAvailability::unavailable,
          QStringLiteral("Inspector details will appear after the next refresh.")};
}

// A view of `r` whose detail the test fills; every section waits until then.
struct ViewBuilder {
  std::shared_ptr<ProcessRecord> r = record();
  std::shared_ptr<ProcessDetail> detail;

  // Replaces any earlier detail with a fresh one whose four sections are available but empty, and
  // returns it so the test can set the single section it checks.
  ProcessDetail& withDetail() {
    detail = std::make_shared<ProcessDetail>();
    detail->identity = r->identity();
    detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{};
    detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{};
    detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{};
    detail->security = ProcessDetailAvailable<SecurityDetailInfo>{};
    return *detail;
  }

  // The view shares the builder's record and detail pointers, so later edits to either also reach
  // views that were already built.
  ProcessInspectorView build() const {
    ProcessInspectorView view;
    view.record = r;
    view.identity = r->identity();
    view.processDetail = detail;
    // All four section states are the waiting state whatever the detail holds; the security test
    // below relies on this when no detail is set.
    view.filesState = view.socketsState = view.threadsState = view.securityState = waiting();
    return view;
  }
};

const DetailRowItem* findRow(const DetailItems& items, const QString& label) {
  for (const DetailItem& item : items) {
    // Returns the first row with the label, or null when there is none.
    if (const auto* row = std::get_if<DetailRowItem>(&item); row && row->label == label) return row;
  }
  return nullptr;
}

QString valueOf(const DetailItems& items, const char* label) {
  const DetailRowItem* row = findRow(items, QString::fromUtf8(label));
  // The marker text differs from every real value, including an empty one, so a missing row fails
  // the equality checks below.
  return row ? row->value : QStringLiteral("<missing>");
}

std::vector<InspectorSectionState> banners(const DetailItems& items) {
  std::vector<InspectorSectionState> found;
  for (const DetailItem& item : items) {
    if (const auto* banner = std::get_if<DetailBannerItem>(&item)) found.push_back(banner->state);
  }
  return found;
}

// `kind` is the variant index: 0 counts rows, 1 banners and 2 dividers.
std::size_t count(const DetailItems& items, std::size_t kind) {
  return static_cast<std::size_t>(std::count_if(
      items.begin(), items.end(), [&](const DetailItem& i) { return i.index() == kind; }));
}

TEST(DetailsTabItems, RecordFacts) {
  ViewBuilder b;
  b.r->user = QString();
  b.r->status = ProcessStatus::stopped;
  b.r->virtualMemoryBytes = 1536;
  b.r->nice = -5;
  b.r->gpuUsage = 9.96;
  DetailItems items = detailsTabItems(b.build(), false, kEn);
  // With no user name, only the uid is shown.
  EXPECT_EQ(valueOf(items, "User ID"), QStringLiteral("501")) << "an empty user shows the bare uid";
  EXPECT_EQ(valueOf(items, "Status"), QStringLiteral("stopped"));
  // 1536 bytes is 1536 / 1024 = 1.5 KB.
  EXPECT_EQ(valueOf(items, "Virtual Memory"), QStringLiteral("1.5 KB"));
  EXPECT_EQ(valueOf(items, "Nice"), QStringLiteral("-5"));
  // 9.96 rounds to one decimal, giving 10.0%.
  EXPECT_EQ(valueOf(items, "GPU"), QStringLiteral("10.0%"));
  EXPECT_EQ(valueOf(items, "Identity"), QStringLiteral("123@1700000000000"));
  EXPECT_EQ(valueOf(items, "Executable"), QStringLiteral("/usr/bin/proc"));
  // An empty command line still has its row, with an empty value.
  EXPECT_EQ(valueOf(items, "Command line"), QString()) << "shown as Unknown by the row";
  // The fourteen facts take items 0 to 13, so item 14 must be the divider.
  EXPECT_EQ(items[14].index(), 2u)
      << "a divider after the fourteen facts (no application bundle row on Linux)";

  b.r->user = QStringLiteral("root");
  b.r->uid = 0;
  items = detailsTabItems(b.build(), false, kDe);
  // The user name is wrapped in Unicode directional isolates (U+2068 and U+2069), followed by the
  // uid in parentheses.
  EXPECT_EQ(valueOf(items, "Benutzer-ID"), QStringLiteral("\u2068root\u2069 (0)"));
  EXPECT_EQ(valueOf(items, "Priorität"), QStringLiteral("0"));
}

TEST(DetailsTabItems, PrivacyHidesThePathsEvenWhenEmpty) {
  ViewBuilder b;
  // An empty executable path must still read as hidden, not as unknown.
  b.r->executablePath = QString();
  const DetailItems items = detailsTabItems(b.build(), true, kEn);
  for (const char* label : {"Executable", "Command line"}) {
    EXPECT_EQ(valueOf(items, label), QStringLiteral("Hidden by privacy mode")) << label;
  }
  EXPECT_EQ(valueOf(detailsTabItems(b.build(), true, kDe), "Befehlszeile"),
            QStringLiteral("Durch Datenschutzmodus ausgeblendet"));
}

TEST(DetailsTabItems, SecurityRowsAndSectionStates) {
  ViewBuilder b;
  // No detail yet: the view's waiting state.
  EXPECT_EQ(banners(securitySectionItems(b.build(), kEn)).front().stateMessage,
            waiting().stateMessage);

  SecurityDetailInfo info;
  info.signing = QStringLiteral("unknown");
  // A team ID made only of spaces counts as missing and is shown as "-".
  info.teamId = QStringLiteral("   ");
  info.architecture = QStringLiteral("x86_64");
  b.withDetail().security = ProcessDetailAvailable<SecurityDetailInfo>{info};
  DetailItems rows = securitySectionItems(b.build(), kEn);
  EXPECT_EQ(rows.size(), 8u) << "no Rosetta row when not translated, no bundle id on Linux";
  EXPECT_EQ(valueOf(rows, "Team ID"), QStringLiteral("-"));
  EXPECT_EQ(valueOf(rows, "Sandbox"), QStringLiteral("No"));
  info.translated = true;
  // The section is wrapped again so the view carries the translated flag.
  b.detail->security = ProcessDetailAvailable<SecurityDetailInfo>{info};
  rows = securitySectionItems(b.build(), kDe);
  // Being translated adds the Rosetta row, raising the count from 8 to 9.
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(valueOf(rows, "Rosetta"), QStringLiteral("Ja"));

  struct Case {
    ProcessDetailSection<SecurityDetailInfo> section;
    AppLocalization language;
    InspectorAvailability availability;
    const char* message;
  };
  // A restricted section gets the localized "Restricted by Linux" prefix before its reason;
  // unsupported and not-found sections show their message unchanged.
  const Case cases[] = {
      {ProcessDetailRestricted{QStringLiteral("denied")}, kEn,
       InspectorAvailability::requiresPermission, "Restricted by Linux: denied"},
      {ProcessDetailRestricted{QStringLiteral("denied")}, kDe,
       InspectorAvailability::requiresPermission, "Durch Linux eingeschränkt: denied"},
      {ProcessDetailUnsupported{QStringLiteral("no csops")}, kEn,
       InspectorAvailability::unsupportedPlatform, "no csops"},
      {ProcessDetailNotFound{QStringLiteral("gone")}, kEn, InspectorAvailability::unavailable,
       "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    b.detail->security = c.section;
    const DetailItems items = securitySectionItems(b.build(), c.language);
    // A section that is not available turns into a single banner and no rows.
    ASSERT_EQ(items.size(), 1u);
    const auto found = banners(items);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].availability, c.availability);
    EXPECT_EQ(found[0].stateMessage, QString::fromUtf8(c.message));
  }
}

// The security rows as the Details tab shows them, in both languages. Every row's value is one no
// other row has, and the sandbox and hardened-runtime flags differ in each record, so a row that
// shows another's value, or a label left in English, fails.
TEST(DetailsTab, ShowsTheSecurityRowsInBothLanguages) {
  using Rows = std::vector<std::pair<QString, QString>>;
  struct Case {
    const char* name;
    AppLocalization language;
    bool sandboxed;
    bool translated;
    Rows rows;
  };
  const Case cases[] = {
      {"English, sandboxed",
       kEn,
       true,
       false,
       {{"Signing", "signed"},
        {"Authority", "Developer ID Application: Example Corp"},
        {"Team ID", "EXMPL42TM"},
        {"Bundle ID", "org.example.probe"},
        {"Entitlements", "com.apple.security.network.client"},
        {"Origin", "notarized download"},
        {"Sandbox", "Yes"},
        {"Hardened RT", "No"},
        {"Architecture", "arm64"}}},
      {"German, sandboxed",
       kDe,
       true,
       false,
       {{"Signatur", "signiert"},
        {"Autorität", "Developer ID Application: Example Corp"},
        {"Team-ID", "EXMPL42TM"},
        {"Bundle-ID", "org.example.probe"},
        {"Berechtigungen", "com.apple.security.network.client"},
        {"Herkunft", "notarized download"},
        {"Sandbox", "Ja"},
        {"Hardened RT", "Nein"},
        {"Architektur", "arm64"}}},
      {"English, hardened and translated",
       kEn,
       false,
       true,
       {{"Signing", "signed"},
        {"Authority", "Developer ID Application: Example Corp"},
        {"Team ID", "EXMPL42TM"},
        {"Bundle ID", "org.example.probe"},
        {"Entitlements", "com.apple.security.network.client"},
        {"Origin", "notarized download"},
        {"Sandbox", "No"},
        {"Hardened RT", "Yes"},
        {"Architecture", "arm64"},
        {"Rosetta", "Yes"}}},
      {"German, hardened and translated",
       kDe,
       false,
       true,
       {{"Signatur", "signiert"},
        {"Autorität", "Developer ID Application: Example Corp"},
        {"Team-ID", "EXMPL42TM"},
        {"Bundle-ID", "org.example.probe"},
        {"Berechtigungen", "com.apple.security.network.client"},
        {"Herkunft", "notarized download"},
        {"Sandbox", "Nein"},
        {"Hardened RT", "Ja"},
        {"Architektur", "arm64"},
        {"Rosetta", "Ja"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityDetailInfo info;
    info.signing = QStringLiteral("signed");
    info.authority = QStringLiteral("Developer ID Application: Example Corp");
    info.teamId = QStringLiteral("EXMPL42TM");
    info.bundleId = QStringLiteral("org.example.probe");
    info.entitlements = QStringLiteral("com.apple.security.network.client");
    info.origin = QStringLiteral("notarized download");
    info.sandboxed = c.sandboxed;
    // The hardened-runtime flag is always the opposite of the sandbox flag, so those two rows
    // never show the same word.
    info.hardenedRuntime = !c.sandboxed;
    info.architecture = QStringLiteral("arm64");
    info.translated = c.translated;
    ViewBuilder b;
    b.withDetail().security = ProcessDetailAvailable<SecurityDetailInfo>{info};

    // Exercises the real widget rather than the item builder alone, so the labels and values read
    // back from the `DetailRow` widgets.
    DetailsTab tab;
    testing::setLanguage(tab, c.language);
    // Tall enough that every row has its widget.
    tab.resize(420, 2400);
    // The second argument is privacy mode, off here.
    tab.setData(std::make_shared<const ProcessInspectorView>(b.build()), false);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    const DetailList& list = *tab.list();
    // The security section follows the divider.
    std::size_t first = 0;
    while (first < list.items().size() && list.items()[first].index() != 2) ++first;
    ++first;
    ASSERT_EQ(list.items().size() - first, c.rows.size());
    // The last row's widget may be created after the first paint, so the test waits for it before
    // reading any row.
    ASSERT_TRUE(
        testing::waitUntil([&] { return list.itemWidget(list.items().size() - 1) != nullptr; }));
    Rows shown;
    for (std::size_t i = first; i < list.items().size(); ++i) {
      // A non-row widget casts to null and fails the check on the next line with its index.
      const auto* row = qobject_cast<const DetailRow*>(list.itemWidget(i));
      ASSERT_NE(row, nullptr) << i;
      shown.emplace_back(row->labelText(), row->valueText());
    }
    EXPECT_EQ(shown, c.rows);
  }
}

TEST(ThreadsTabItems, SummaryThreadsAndEmpty) {
  ViewBuilder b;
  ThreadInspectionInfo info;
  // A summary of 12 threads with no per-thread list.
  info.taskSummary = TaskSummaryInfo{12, 0};
  b.withDetail().threads = ProcessDetailAvailable<ThreadInspectionInfo>{info};
  DetailItems items = threadsTabItems(b.build(), kDe);
  // With a summary present, no empty-list banner is added.
  ASSERT_EQ(items.size(), 1u) << "the summary alone";
  EXPECT_EQ(valueOf(items, "Zusammenfassung"), QStringLiteral("~12 Threads"))
      << "Linux keeps no count of Mach system calls";

  // Without the summary and without threads, an available banner reports that none were reported.
  info.taskSummary.reset();
  b.detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{info};
  items = threadsTabItems(b.build(), kEn);
  ASSERT_EQ(banners(items).size(), 1u);
  EXPECT_EQ(banners(items)[0].availability, InspectorAvailability::available);
  EXPECT_EQ(banners(items)[0].stateMessage,
            QStringLiteral("No threads reported for this process."));

  // Each thread gives its id, a usage percentage, a flag and a state.
  info.threads = {{77, 2.5, true, QStringLiteral("running")},
                  {78, 12.4, false, QStringLiteral("waiting")}};
  b.detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{info};
  items = threadsTabItems(b.build(), kEn);
  // The first thread, whose flag is set, gets a leading "~" and keeps one decimal; 12.4 is shown
  // as 12%.
  EXPECT_EQ(valueOf(items, "tid 77"), QStringLiteral("~2.5% · running"));
  EXPECT_EQ(valueOf(items, "tid 78"), QStringLiteral("12% · waiting"));
}

TEST(FilesAndSocketsTabItems, FilesNoticeAndSockets) {
  ViewBuilder b;
  std::vector<FileDescriptorInfo> files;
  // File descriptors 0 to 498, each of kind "vnode" with no path.
  for (int i = 0; i < 499; ++i) files.push_back({i, QStringLiteral("vnode"), QString()});
  b.withDetail().files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{files};
  DetailItems items = filesAndSocketsTabItems(b.build(), kEn);
  // A "vnode" descriptor is labelled as a file, and its missing path is shown as "-".
  EXPECT_EQ(valueOf(items, "3 · file"), QStringLiteral("-"));
  // The 499 rows are all files; the empty socket list contributes a banner rather than rows.
  EXPECT_EQ(count(items, 0), 499u);
  EXPECT_EQ(banners(items).size(), 1u) << "only the empty sockets banner";

  // The 500th file brings the notice banner directly after the 500 file rows, at index 500, with
  // the divider after it.
  files.push_back({499, QStringLiteral("socket"), QStringLiteral("tcp")});
  b.detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{files};
  items = filesAndSocketsTabItems(b.build(), kEn);
  ASSERT_EQ(items[500].index(), 1u);
  EXPECT_EQ(std::get<DetailBannerItem>(items[500]).state.stateMessage,
            QStringLiteral("Showing the first 500 open files."));
  EXPECT_EQ(items[501].index(), 2u) << "then the divider";

  // Each endpoint gives protocol, local address, local port, a flag, remote address, remote port,
  // a second flag and a state.
  const std::vector<NetworkEndpointInfo> sockets{
      {QStringLiteral("tcp4"), QStringLiteral("127.0.0.1"), 0, false, QString(), 0, false,
       QStringLiteral("LISTEN")},
      {QStringLiteral("tcp6"), QStringLiteral("::1"), 8080, true, QStringLiteral("::1"), 51000,
       false, QStringLiteral("ESTABLISHED")},
  };
  // Restricted files collapse to one banner, and the sockets follow the divider.
  b.detail->files = ProcessDetailRestricted{QStringLiteral("operation not permitted")};
  b.detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{sockets};
  items = filesAndSocketsTabItems(b.build(), kEn);
  ASSERT_EQ(items.size(), 4u) << "banner, divider, two sockets";
  const InspectorSectionState restricted = std::get<DetailBannerItem>(items[0]).state;
  EXPECT_EQ(restricted.availability, InspectorAvailability::requiresPermission);
  EXPECT_EQ(restricted.stateMessage,
            QStringLiteral("Restricted by Linux: operation not permitted"));
  EXPECT_EQ(items[1].index(), 2u);
  // A local port of 0 and an empty remote leave only the local address before the arrow, with the
  // empty remote leaving two spaces before the separator.
  EXPECT_EQ(std::get<DetailRowItem>(items[2]).value,
            QStringLiteral("\u2068127.0.0.1\u2069 ->  · LISTEN"));
  // The tcp6 endpoint's flag adds a leading "~", and both addresses are wrapped in directional
  // isolates with their ports after them.
  EXPECT_EQ(valueOf(items, "tcp6"),
            QStringLiteral("~\u2068::1\u2069:8080 -> \u2068::1\u2069:51000 · ESTABLISHED"));
}

TEST(NetworkTabItems, OwnRatesAndTotals) {
  ProcessRecord r;
  // 1535.5 bytes per second is about 1.4995 KB/s and is shown rounded as 1.5 KB/s.
  r.networkInBytesPerSecond = 1535.5;
  r.totalNetworkOutBytes = 1048576;
  // Only the record is needed; the Network tab reads no process detail.
  const DetailItems items = networkTabItems(r, kDe);
  EXPECT_EQ(valueOf(items, "Netzwerk Eingang"), QStringLiteral("1.5 KB/s"));
  // The outbound rate, never set, shows as 0 B/s.
  EXPECT_EQ(valueOf(items, "Netzwerk Ausgang"), QStringLiteral("0 B/s"));
  // 1,048,576 bytes is 1.0 MB in 1024-based units.
  EXPECT_EQ(valueOf(items, "Gesamt Ausgang"), QStringLiteral("1.0 MB"));
  EXPECT_EQ(items.size(), 4u);
}

}  // namespace
}  // namespace kestrune::app
