/*
 * Tests the repository that loads a native core library, starts its bridge and turns its replies
 * into process snapshots, process details and signal results. The plain tests load the real core
 * and check this test process, shared start-up, retrying after a missing library, and that signals
 * reach only the intended process. The fixture tests load FakeCore, which answers with chosen
 * bytes, to cover core errors, undecodable replies, clamping of large unsigned values, detail
 * sections and the exact bytes of each call. The mapping tests check that each transfer field
 * lands in its own record field, and that a change in any single field produces a new record
 * object. The pipeline test checks that unchanged processes keep their record objects from poll to
 * poll.
 */
#include "app/repositories/impl/core_process_repository.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <csignal>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/bridge/core_lib.h"
#include "app/bridge/core_wire.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/repositories/impl/process_record_fields.h"
#include "app/services/process_search_matcher.h"
#include "app/services/process_tree_pipeline.h"
#include "core_test_support.h"
#include "test_support.h"

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::FakeCore;
using testing::waitFor;

// A repository with a bridge state of its own, so each test starts the bridge afresh.
struct RepositoryUnderTest {
  // Members are built in declaration order, so lib exists before startup takes it, and startup
  // exists before repository shares it.
  explicit RepositoryUnderTest(QStringList candidates)
      : startup(std::make_shared<CoreBridgeStartup>(lib)),
        repository(std::move(candidates), startup) {}

  // Must stay declared before startup, which is built from it; reordering the members would hand
  // the start-up an unconstructed library object.
  CoreLib lib;
  // Held by the test as well as the repository, so tests can read its attempts counter and
  // initialized flag after requests finish.
  std::shared_ptr<CoreBridgeStartup> startup;
  CoreProcessRepository repository;
};

// Path of the real core library, taken from a compile-time macro.
const QString kRealCore = QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH);

// Scans the snapshot in order and returns the first record with that pid, or null if none has it.
ProcessRecordPtr findPid(const ProcessSnapshot& snapshot, std::int64_t pid) {
  for (const auto& record : snapshot.processes) {
    if (record->pid == pid) return record;
  }
  return nullptr;
}

// The candidate is the parent of the executable's folder plus the framework path, e.g. an
// executable in /opt/K/bin gives /opt/K/Frameworks/kestrune_core.framework/kestrune_core.
TEST(CoreProcessRepositoryTest, LooksForTheCoreBesideTheExecutablesFolder) {
  const QString exeDir = QCoreApplication::applicationDirPath();
  EXPECT_EQ(CoreProcessRepository::defaultLibraryCandidates(),
            QStringList{QFileInfo(exeDir).absolutePath() +
                        QStringLiteral("/Frameworks/kestrune_core.framework/kestrune_core")});
}

// Needs the real core and a Linux host; the platform string and this process's own record come
// from the live system.
TEST(CoreProcessRepositoryTest, LiveSnapshotHoldsThisProcess) {
  RepositoryUnderTest under({kRealCore});
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  EXPECT_FALSE(snapshot->error.has_value()) << snapshot->error.value_or(QString()).toStdString();
  EXPECT_EQ(snapshot->platform, QStringLiteral("linux"));
  EXPECT_GT(snapshot->processes.size(), 1u);
  // A snapshot file written from it names the system it was taken on.
  QTemporaryDir support;
  FileSnapshotRepository files(support.path(), [] { return std::int64_t{1}; });
  QFile written(await(files.saveSnapshot(snapshot)));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Matches the raw file text, so it depends on the writer's spacing and on the platform key not
  // being the last key in its object.
  EXPECT_TRUE(written.readAll().contains("\"platform\": \"linux\","));
  // The running test binary must appear in a live snapshot under its own pid.
  const auto self = findPid(*snapshot, QCoreApplication::applicationPid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->name.startsWith(QStringLiteral("app_tests"))) << self->name.toStdString();
  EXPECT_EQ(self->executablePath, QCoreApplication::applicationFilePath());
  EXPECT_GT(self->startTimeUnixMs, 0);
  EXPECT_GT(self->rssBytes, 0);
  EXPECT_GE(self->threadCount, 1);
}

TEST(CoreProcessRepositoryTest, LiveDetailOfThisProcess) {
  RepositoryUnderTest under({kRealCore});
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  const auto self = findPid(*snapshot, QCoreApplication::applicationPid());
  ASSERT_TRUE(self);
  // The detail request is keyed by pid plus start time, taken from the snapshot record.
  auto pending = under.repository.fetchProcessDetail(self->identity());
  // waitFor reports whether the result arrived, so a hung request fails this assertion with a
  // message instead of blocking the run.
  ASSERT_TRUE(waitFor(pending)) << "the detail of this process did not arrive";
  const auto detail = async::takeResult(pending);
  EXPECT_EQ(detail->identity, self->identity());
  // The later std::get<0> calls rely on the Available alternative being first in each section's
  // variant.
  ASSERT_TRUE(std::holds_alternative<ProcessDetailAvailable<std::vector<FileDescriptorInfo>>>(
      detail->files));
  EXPECT_FALSE(std::get<0>(detail->files).value.empty());
  ASSERT_TRUE(
      std::holds_alternative<ProcessDetailAvailable<ThreadInspectionInfo>>(detail->threads));
  EXPECT_FALSE(std::get<0>(detail->threads).value.threads.empty());
}

// All three requests are issued before any is awaited, so they race the first start-up; a single
// attempt afterwards shows they shared it.
TEST(CoreProcessRepositoryTest, ConcurrentFirstRequestsShareOneStartUp) {
  RepositoryUnderTest under({kRealCore});
  auto a = under.repository.fetchSnapshot(1000);
  auto b = under.repository.fetchSnapshot(1000);
  auto c = under.repository.fetchSnapshot(1000);
  for (const auto& snapshot : {await(a), await(b), await(c)}) {
    EXPECT_FALSE(snapshot->error.has_value());
    EXPECT_TRUE(findPid(*snapshot, QCoreApplication::applicationPid()));
  }
  EXPECT_EQ(under.startup->attempts, 1);
  EXPECT_TRUE(under.startup->initialized);
}

// The candidate path lies inside an empty temporary folder, so loading fails until the link below
// is made.
TEST(CoreProcessRepositoryTest, MissingCoreFallsBackAndTheNextRequestRetries) {
  QTemporaryDir bundle;
  const QString candidate =
      bundle.path() + QStringLiteral("/Frameworks/kestrune_core.framework/kestrune_core");
  RepositoryUnderTest under({candidate});

  // With no library the repository still answers, with a one-record snapshot describing this
  // application and an error naming every tried path.
  const auto fallback = await(under.repository.fetchSnapshot(1000));
  ASSERT_EQ(fallback->processes.size(), 1u);
  const auto& self = *fallback->processes[0];
  EXPECT_EQ(self.name, QStringLiteral("Kestrune"));
  EXPECT_EQ(self.pid, QCoreApplication::applicationPid());
  // The fallback takes the user from the USER environment variable, so this check depends on the
  // test environment setting it.
  EXPECT_EQ(self.user, qEnvironmentVariable("USER"));
  EXPECT_EQ(self.status, ProcessStatus::running);
  EXPECT_EQ(self.executablePath, QCoreApplication::applicationFilePath());
  EXPECT_EQ(self.rssBytes, 0);
  EXPECT_FALSE(self.iconUri.has_value());
  EXPECT_EQ(fallback->platform, QStringLiteral("linux"));
  EXPECT_EQ(fallback->error,
            QStringLiteral("Could not find kestrune_core dynamic library. Tried: ") + candidate);

  // Requests after a failed start-up each try to start the bridge again and fail in their own way:
  // detail with an error text, signal by throwing StateError.
  auto detail = under.repository.fetchProcessDetail(self.identity());
  ASSERT_TRUE(waitFor(detail)) << "the detail request got no answer";
  auto signal = under.repository.sendSignal(self.identity(), ProcessSignal::resume);
  ASSERT_TRUE(waitFor(signal)) << "the signal request got no answer";
  EXPECT_TRUE(failureText(detail).startsWith(
      QStringLiteral("Could not find kestrune_core dynamic library.")));
  EXPECT_THROW(async::takeResult(signal), StateError);
  // One attempt for each of the snapshot, detail and signal requests; a failed start-up is not
  // remembered as final.
  EXPECT_EQ(under.startup->attempts, 3) << "every request after a failure tries again";

  // The library comes back: the next request starts the bridge and gets a live snapshot.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(candidate).absolutePath()));
  // A symbolic link to the real core makes the candidate path loadable, so the fourth attempt
  // succeeds.
  ASSERT_TRUE(QFile::link(kRealCore, candidate));
  const auto live = await(under.repository.fetchSnapshot(1000));
  EXPECT_FALSE(live->error.has_value());
  EXPECT_GT(live->processes.size(), 1u);
  EXPECT_EQ(under.startup->attempts, 4);
}

// The child is a long sleep so it stays alive until signalled; only a matching pid and start time
// may reach it.
TEST(CoreProcessRepositoryTest, SignalsActOnlyOnTheSameProcess) {
  RepositoryUnderTest under({kRealCore});
  QProcess child;
  child.start(QStringLiteral("sleep"), {QStringLiteral("3600")});
  ASSERT_TRUE(child.waitForStarted(testing::liveDeadlineMs())) << "sleep did not start";
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  // The child must already show in the snapshot, since its start time comes from that record.
  const auto record = findPid(*snapshot, child.processId());
  ASSERT_TRUE(record);

  // An identity with another start time (a reused pid) is refused with the core's text.
  auto stale = under.repository.sendSignal({record->pid, record->startTimeUnixMs - 5000},
                                           ProcessSignal::kill);
  // A start time 5000 lower than the recorded one does not match the running process, so the core
  // refuses the kill and the repository throws CoreError carrying the core's text.
  ASSERT_TRUE(waitFor(stale)) << "the refused signal got no answer";
  EXPECT_THROW(async::takeResult(stale), CoreError);
  EXPECT_FALSE(failureText(stale).isEmpty());

  // With the matching identity the terminate signal goes through; the result itself is not
  // checked.
  await(under.repository.sendSignal(record->identity(), ProcessSignal::terminate));
  // The event loop may already have seen the child end while waiting for the reply.
  EXPECT_TRUE(child.state() == QProcess::NotRunning ||
              child.waitForFinished(testing::liveDeadlineMs()));
  // A child ended by a signal counts as a crash in QProcess, and the next check relies on exitCode
  // holding the signal number.
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  // The kernel acts on a fatal signal when it is sent: had the refused kill gone out, the child
  // would have ended by SIGKILL.
  EXPECT_EQ(child.exitCode(), SIGTERM) << "the refused kill reached the child";
}

// The stand-in core answers with chosen bytes, for replies a live core does not send.
class CoreProcessRepositoryFakeTest : public ::testing::Test {
 protected:
  // Declared before under, so the fake core is set up before the repository loads it and is
  // destroyed after it.
  FakeCore core;
  // The repository's only candidate is the fake library, so every call goes to FakeCore.
  RepositoryUnderTest under{{FakeCore::path()}};
};

// A core error that arrives after a successful start-up gives a fallback snapshot carrying the
// core's message, and does not restart the bridge.
TEST_F(CoreProcessRepositoryFakeTest, CoreErrorAfterStartUpYieldsFallbackWithThatText) {
  await(under.repository.fetchSnapshot(
      1000));  // Starts the bridge (the reply is malformed, which is fine).
  ASSERT_TRUE(under.startup->initialized);
  // Queues an error frame as the next reply the fake core returns.
  core.reply(testing::bytesOf(wire::frame_error("process tree engine lock poisoned")));
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  EXPECT_EQ(snapshot->error, QStringLiteral("process tree engine lock poisoned"));
  ASSERT_EQ(snapshot->processes.size(), 1u);
  EXPECT_EQ(snapshot->processes[0]->name, QStringLiteral("Kestrune"));
  // Still one attempt: an error reply does not reset the bridge state.
  EXPECT_EQ(under.startup->attempts, 1);
}

// The reply ends with the bytes 0xff and 0xfe, which never occur in UTF-8 text, so decoding fails
// and the repository falls back to the one-record snapshot.
TEST_F(CoreProcessRepositoryFakeTest, UndecodableSnapshotYieldsFallback) {
  wire::WireWriter out;
  out.put_u8(0);
  out.put_u64(1);
  out.put_i32(2);
  out.put_raw("\xff\xfe", 2);
  core.reply(out.to_vector());
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  ASSERT_TRUE(snapshot->error.has_value());
  // The fallback's error text comes from the decoder and names the UTF-8 failure.
  EXPECT_TRUE(snapshot->error->contains(QStringLiteral("UTF-8")));
  EXPECT_EQ(snapshot->processes.size(), 1u);
}

// Unsigned 64-bit wire values above the signed range are clamped to the signed maximum rather than
// wrapping negative.
TEST_F(CoreProcessRepositoryFakeTest, UnsignedValuesPastTheSignedRangeAreClamped) {
  wire::ProcessSnapshotDto dto;
  // This is 2^64-1, which would read as -1 if reinterpreted as signed; it must come out as 2^63-1.
  dto.generated_at_unix_ms = 18446744073709551615ull;
  dto.platform = "macos";
  auto record = testing::sampleRecordDto();
  record.icon_uri = "file:///tmp/process-icons/v1/a.png";
  dto.processes = {record};
  core.reply(testing::successReply(dto));
  const auto snapshot = await(under.repository.fetchSnapshot(1000));
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  ASSERT_EQ(snapshot->processes.size(), 1u);
  const auto& r = *snapshot->processes[0];
  EXPECT_EQ(snapshot->generatedAtUnixMs, max);
  EXPECT_EQ(r.rssBytes, max);
  EXPECT_EQ(r.virtualMemoryBytes, max);
  EXPECT_EQ(r.totalNetworkInBytes, max);
  // Values that fit, such as 2^40 and a uid of 2^32-1, pass through unchanged.
  EXPECT_EQ(r.treeRssBytes, 1LL << 40);
  EXPECT_EQ(r.uid, 4294967295LL);
  EXPECT_EQ(r.status, ProcessStatus::stopped);
  EXPECT_EQ(r.startTimeUnixMs, 1700000000123LL);
  EXPECT_EQ(r.iconUri, QStringLiteral("file:///tmp/process-icons/v1/a.png"));
  EXPECT_FALSE(snapshot->error.has_value());

  // The start-up told the core where to keep its icons.
  core.reply({0});
}

// Two processes whose fields all differ from each other's.
std::vector<wire::ProcessRecordDto> twoProcesses() {
  // The first process comes from the shared sample with its own icon; the second is filled field
  // by field below.
  wire::ProcessRecordDto first = testing::sampleRecordDto(42);
  first.icon_uri = "file:///tmp/process-icons/v1/first.png";
  // The second record's values differ from each other, so a field mapped into the wrong slot shows
  // up as a mismatch.
  wire::ProcessRecordDto second;
  second.pid = 43;
  second.ppid = 2;
  second.uid = 501;
  second.user = "otto";
  second.status = wire::ProcessStatusDto::sleeping;
  second.rss_bytes = 5000;
  second.virtual_memory_bytes = 6000;
  second.cpu_time_nanos = 7000;
  second.thread_count = 8;
  second.open_file_count = 9;
  second.nice = 10;
  second.priority = 11;
  second.cpu_usage = 1.5;
  second.gpu_usage = 2.5;
  second.network_in_bytes_per_second = 3.25;
  second.network_out_bytes_per_second = 4.25;
  second.total_network_in_bytes = 12;
  second.total_network_out_bytes = 13;
  second.tree_cpu_usage = 5.5;
  second.tree_gpu_usage = 6.5;
  second.tree_rss_bytes = 14000;
  second.tree_network_in_bytes_per_second = 7.75;
  second.tree_network_out_bytes_per_second = 8.75;
  second.descendant_count = 1;
  second.start_time_unix_ms = 1700000000999ull;
  second.name = "second";
  second.executable_path = "/usr/bin/second";
  second.command_line = "second --other";
  second.app_bundle_path = "/Applications/Second.app";
  return {first, second};
}

// A process that stays the same keeps its record object from poll to poll (everything kept for it
// further on stays valid); a change in any one of its fields reaches the tree's record, row and
// histories at the next poll, and the process beside it keeps its record.
TEST_F(CoreProcessRepositoryFakeTest,
       AChangedFieldReachesTheTreeAndAnUnchangedProcessKeepsItsRecord) {
  using Change = void (*)(wire::ProcessRecordDto&);
  // Each case changes exactly one field of the first process before the third poll; the nothing
  // case leaves all fields as they were, and its null pointer takes the place of a change
  // function. Captureless lambdas convert to the Change function pointer.
  const std::pair<const char*, Change> cases[] = {
      {"nothing", nullptr},
      {"parent", [](wire::ProcessRecordDto& r) { r.ppid = 3; }},
      {"uid", [](wire::ProcessRecordDto& r) { r.uid = 0; }},
      {"user", [](wire::ProcessRecordDto& r) { r.user = "jürgen2"; }},
      {"status", [](wire::ProcessRecordDto& r) { r.status = wire::ProcessStatusDto::zombie; }},
      {"memory", [](wire::ProcessRecordDto& r) { r.rss_bytes = 777; }},
      {"virtual memory", [](wire::ProcessRecordDto& r) { r.virtual_memory_bytes = 778; }},
      {"cpu time", [](wire::ProcessRecordDto& r) { r.cpu_time_nanos = 779; }},
      {"threads", [](wire::ProcessRecordDto& r) { r.thread_count = 70; }},
      {"open files", [](wire::ProcessRecordDto& r) { r.open_file_count = 71; }},
      {"nice", [](wire::ProcessRecordDto& r) { r.nice = 5; }},
      {"priority", [](wire::ProcessRecordDto& r) { r.priority = 30; }},
      {"cpu", [](wire::ProcessRecordDto& r) { r.cpu_usage = 99.5; }},
      {"cpu to the other zero", [](wire::ProcessRecordDto& r) { r.cpu_usage = -0.0; }},
      {"gpu", [](wire::ProcessRecordDto& r) { r.gpu_usage = 0.5; }},
      {"network in", [](wire::ProcessRecordDto& r) { r.network_in_bytes_per_second = 1.0; }},
      {"network out", [](wire::ProcessRecordDto& r) { r.network_out_bytes_per_second = 2.0; }},
      {"total in", [](wire::ProcessRecordDto& r) { r.total_network_in_bytes = 100; }},
      {"total out", [](wire::ProcessRecordDto& r) { r.total_network_out_bytes = 101; }},
      {"subtree cpu", [](wire::ProcessRecordDto& r) { r.tree_cpu_usage = 60.0; }},
      {"subtree gpu", [](wire::ProcessRecordDto& r) { r.tree_gpu_usage = 2.0; }},
      {"subtree memory", [](wire::ProcessRecordDto& r) { r.tree_rss_bytes = 1ull << 41; }},
      {"subtree in", [](wire::ProcessRecordDto& r) { r.tree_network_in_bytes_per_second = 9.0; }},
      {"subtree out", [](wire::ProcessRecordDto& r) { r.tree_network_out_bytes_per_second = 9.5; }},
      {"descendants", [](wire::ProcessRecordDto& r) { r.descendant_count = 4; }},
      {"name", [](wire::ProcessRecordDto& r) { r.name = "Worker \xe2\x9c\x97"; }},
      {"executable", [](wire::ProcessRecordDto& r) { r.executable_path = "/usr/bin/worker2"; }},
      {"command line", [](wire::ProcessRecordDto& r) { r.command_line = "worker --flag2"; }},
      {"bundle", [](wire::ProcessRecordDto& r) { r.app_bundle_path = "/Applications/W.app"; }},
      {"icon",
       [](wire::ProcessRecordDto& r) { r.icon_uri = "file:///tmp/process-icons/v1/b.png"; }},
      {"icon gone", [](wire::ProcessRecordDto& r) { r.icon_uri = std::nullopt; }},
  };
  // An empty matcher and an empty expansion set stand in for the row build's filter, tree search
  // and expanded nodes.
  const ProcessSearchMatcher none(ProcessSearchOptions{}, QString());
  const QSet<ProcessIdentity> expanded;
  RowBuildRequest request;
  request.filter = &none;
  request.treeSearch = &none;
  request.expanded = &expanded;
  // Compares doubles by their bit patterns, so -0.0 and 0.0 differ and NaN equals itself.
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // A fresh pipeline per case keeps histories from earlier cases apart, so each case sees
    // exactly three samples per history.
    ProcessTreePipeline pipeline;
    // One poll queues the reply, fetches it through the repository, feeds the pipeline, and also
    // maps the same bytes afresh to give the expected snapshot.
    const auto poll = [&](const std::vector<wire::ProcessRecordDto>& processes) {
      wire::ProcessSnapshotDto dto;
      dto.generated_at_unix_ms = 1700000005000ull;
      dto.platform = "linux";
      dto.processes = processes;
      const std::vector<std::uint8_t> reply = testing::successReply(dto);
      core.reply(reply);
      const ProcessSnapshotPtr snapshot = await(under.repository.fetchSnapshot(1000));
      EXPECT_FALSE(snapshot->error.has_value())
          << snapshot->error.value_or(QString()).toStdString();
      pipeline.setDisplayRecords(snapshot->processes);
      pipeline.rebuildCaches(true);
      // The same bytes decoded afresh, with nothing remembered from an earlier reply.
      ReplyReader fresh(std::span<const std::uint8_t>(reply).subspan(1));
      // mapSnapshot on a freshly decoded reply shares nothing with the repository's earlier
      // results, so it shows what the records must hold.
      return std::pair{snapshot, CoreProcessRepository::mapSnapshot(decodeProcessSnapshot(fresh))};
    };
    std::vector<wire::ProcessRecordDto> processes = twoProcesses();
    // The first poll's records are kept, so the checks below can compare object identity across
    // polls.
    const ProcessSnapshotPtr before = poll(processes).first;
    ASSERT_EQ(before->processes.size(), 2u);
    (void)poll(processes);
    // Two unchanged polls have run; the change, if any, touches only the first process before the
    // third poll.
    if (change != nullptr) change(processes[0]);
    const auto [after, expected] = poll(processes);
    ASSERT_EQ(after->processes.size(), 2u);

    const ProcessRecord& want = *expected->processes[0];
    // The pipeline is asked by identity, which stays the same unless a case changes pid or start
    // time.
    const ProcessRecordPtr got = pipeline.recordOf(want.identity());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // Record equality treats -0.0 and 0.0 as equal, so the cpu value is also compared by its bits,
    // which the other-zero case needs.
    EXPECT_EQ(bits(got->cpuUsage), bits(want.cpuUsage));
    // Unchanged means the pointer from the first poll survived two later polls; any change must
    // yield a new object.
    EXPECT_EQ(got == before->processes[0], change == nullptr)
        << "a changed process kept its record, or an unchanged one lost it";
    // The neighbour's record must keep its identity even when the process beside it changes.
    EXPECT_EQ(pipeline.recordOf(before->processes[1]->identity()), before->processes[1])
        << "the process beside the changed one got a new record";

    // Rows are matched to the record by pointer, so the row must hold the same object the pipeline
    // returns.
    const RowBuild build = pipeline.buildRows(request);
    const auto row = std::find_if(build.rows.begin(), build.rows.end(),
                                  [&](const ProcessTreeRow& r) { return r.record == got; });
    ASSERT_NE(row, build.rows.end()) << "no row shows the record";
    EXPECT_EQ(row->treeCpuUsage, want.treeCpuUsage);
    EXPECT_EQ(row->treeGpuUsage, want.treeGpuUsage);
    EXPECT_EQ(row->treeRssBytes, want.treeRssBytes);
    EXPECT_EQ(row->treeNetworkInBytesPerSecond, want.treeNetworkInBytesPerSecond);
    EXPECT_EQ(row->treeNetworkOutBytesPerSecond, want.treeNetworkOutBytesPerSecond);
    EXPECT_EQ(row->descendantCount, want.descendantCount);
    EXPECT_EQ(row->iconUri, want.iconUri);
    const std::pair<HistoryKind, double> newest[] = {
        {HistoryKind::cpu, want.cpuUsage},
        {HistoryKind::gpu, want.gpuUsage},
        {HistoryKind::rss, static_cast<double>(want.rssBytes)},
        {HistoryKind::networkIn, want.networkInBytesPerSecond},
        {HistoryKind::networkOut, want.networkOutBytesPerSecond},
        {HistoryKind::treeCpu, want.treeCpuUsage},
        {HistoryKind::treeGpu, want.treeGpuUsage},
        {HistoryKind::treeRss, static_cast<double>(want.treeRssBytes)},
        {HistoryKind::treeNetworkIn, want.treeNetworkInBytesPerSecond},
        {HistoryKind::treeNetworkOut, want.treeNetworkOutBytesPerSecond},
    };
    for (const auto& [kind, value] : newest) {
      const QList<double> samples = pipeline.history(kind, want.identity());
      // One sample per poll gives three; the newest, at the back, must carry the value from the
      // third poll.
      ASSERT_EQ(samples.size(), 3) << "history " << static_cast<int>(kind);
      EXPECT_EQ(bits(samples.back()), bits(value)) << "history " << static_cast<int>(kind);
    }
  }
}

// A transfer record, as the app decodes it, whose fields all differ from each other.
ProcessRecordDto distinctRecordDto() {
  // Every field holds a value different from all the others, so a mapping that swaps two fields
  // fails the comparison.
  ProcessRecordDto d;
  d.pid = 4242;
  d.ppid = 17;
  d.uid = 501;
  d.user = QStringLiteral("jürgen");
  d.status = ProcessStatusDto::stopped;
  d.rssBytes = 1001;
  d.virtualMemoryBytes = 1002;
  d.cpuTimeNanos = 1003;
  d.threadCount = 4;
  d.openFileCount = 5;
  d.nice = -6;
  d.priority = 31;
  d.cpuUsage = 1.25;
  d.gpuUsage = 0.0;
  d.networkInBytesPerSecond = 3.25;
  d.networkOutBytesPerSecond = 4.25;
  d.totalNetworkInBytes = 1004;
  d.totalNetworkOutBytes = 1005;
  d.treeCpuUsage = 5.25;
  d.treeGpuUsage = 6.25;
  d.treeRssBytes = 1006;
  d.treeNetworkInBytesPerSecond = 7.25;
  d.treeNetworkOutBytesPerSecond = 8.25;
  d.descendantCount = 9;
  d.startTimeUnixMs = 1700000000123;
  d.name = QStringLiteral("Worker \u2713");
  d.executablePath = QStringLiteral("/usr/bin/worker");
  d.commandLine = QStringLiteral("worker --flag");
  d.appBundlePath = QStringLiteral("/Applications/Worker.app");
  d.iconUri = QStringLiteral("file:///tmp/process-icons/v1/w.png");
  return d;
}

// Each transfer field must land in the record field of the same name, checked against a record
// written out field by field.
TEST(ProcessRecordMappingTest, EachTransferFieldLandsInItsNamesake) {
  const ProcessRecord expected{
      .pid = 4242,
      .ppid = 17,
      .uid = 501,
      .user = QStringLiteral("jürgen"),
      .status = ProcessStatus::stopped,
      .rssBytes = 1001,
      .virtualMemoryBytes = 1002,
      .cpuTimeNanos = 1003,
      .threadCount = 4,
      .openFileCount = 5,
      .nice = -6,
      .priority = 31,
      .cpuUsage = 1.25,
      .gpuUsage = 0.0,
      .networkInBytesPerSecond = 3.25,
      .networkOutBytesPerSecond = 4.25,
      .totalNetworkInBytes = 1004,
      .totalNetworkOutBytes = 1005,
      .treeCpuUsage = 5.25,
      .treeGpuUsage = 6.25,
      .treeRssBytes = 1006,
      .treeNetworkInBytesPerSecond = 7.25,
      .treeNetworkOutBytesPerSecond = 8.25,
      .descendantCount = 9,
      .startTimeUnixMs = 1700000000123,
      .name = QStringLiteral("Worker \u2713"),
      .executablePath = QStringLiteral("/usr/bin/worker"),
      .commandLine = QStringLiteral("worker --flag"),
      .appBundlePath = QStringLiteral("/Applications/Worker.app"),
      .iconUri = QStringLiteral("file:///tmp/process-icons/v1/w.png"),
  };
  EXPECT_EQ(*CoreProcessRepository::mapRecord(distinctRecordDto()), expected);
}

// Values other than `value` that a field of its kind may take: numbers past the signed range and
// both zeros and NaN among them, texts of the same length that only their content tells apart.
std::vector<std::int64_t> otherValues(std::int64_t value) {
  // For 0, -value equals value, so integer fields given here must be nonzero for both results to
  // differ from the original.
  return {value + 1, -value};
}
std::vector<std::uint64_t> otherValues(std::uint64_t value) {
  // 1 << 63 is the smallest value past the signed 64-bit range.
  return {value + 1, std::uint64_t{1} << 63};
}
std::vector<double> otherValues(double value) {
  // For 1.25 this gives -1.25, 3.5 and NaN; for 0.0 it gives -0.0, 1.0 and NaN, which differ only
  // by bits or from themselves.
  return {-value, 2.0 * value + 1.0, std::numeric_limits<double>::quiet_NaN()};
}
std::vector<ProcessStatusDto> otherValues(ProcessStatusDto value) {
  // Takes the next enumerator by index, wrapping modulo 5, so index 4 gives 0.
  return {static_cast<ProcessStatusDto>((static_cast<int>(value) + 1) % 5)};
}
std::vector<QString> otherValues(const QString& value) {
  // Needs a non-empty value. For /usr/bin/worker it gives xusr/bin/worker, /usr/bin/workerx and
  // the empty string.
  QString sameLength = value;
  // Swaps the first character for x, or y if it already is x, so the result always differs at the
  // same length.
  sameLength[0] = sameLength[0] == u'x' ? u'y' : u'x';
  return {sameLength, value + u'x', QString()};
}
std::vector<std::optional<QString>> otherValues(const std::optional<QString>& value) {
  // An absent value is always one candidate; a present text also yields its string variants, and
  // an absent one gets a placeholder URI.
  std::vector<std::optional<QString>> values = {std::nullopt};
  if (value) {
    for (const QString& text : otherValues(*value)) values.emplace_back(text);
  } else {
    values.emplace_back(QStringLiteral("file:///tmp/process-icons/v1/other.png"));
  }
  return values;
}

// Whether two record fields hold the same value (numbers by their bits).
template <class T>
bool identical(const T& a, const T& b) {
  // Doubles go by bits so that NaN matches NaN and the two zeros stay distinct; other kinds use
  // operator==.
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}

// Every field of a process record changed alone, to each value its kind may take: the comparison
// no longer hands the process its last record, and the record mapped anew differs from it in that
// field only and is what the new transfer record maps to. A field added to the records is in the
// list, so it is tested here too.
TEST(ProcessRecordMappingTest, AFieldChangedAloneIsNoticedAndMappedWhateverItsKind) {
  const ProcessRecordDto original = distinctRecordDto();
  const ProcessRecordPtr before = CoreProcessRepository::mapRecord(original);
  // The baseline must match its own source, or every later unseen-change check would pass
  // trivially.
  ASSERT_TRUE(CoreProcessRepository::mapsTo(original, *before));
  int fieldIndex = 0;
  // forEach hands each field as its own type holding two member pointers, dto into the transfer
  // record and record into the mapped record.
  ProcessRecordFields::forEach([&](auto field) {
    SCOPED_TRACE("field " + std::to_string(fieldIndex++));
    int valueIndex = 0;
    for (const auto& value : otherValues(original.*field.dto)) {
      SCOPED_TRACE("value " + std::to_string(valueIndex++));
      ProcessRecordDto changed = original;
      // Only this one field of the copy differs from the original.
      changed.*field.dto = value;
      // mapsTo must report the mismatch, so the repository does not hand back the old record for
      // changed input.
      EXPECT_FALSE(CoreProcessRepository::mapsTo(changed, *before)) << "the change went unseen";
      const ProcessRecordPtr after = CoreProcessRepository::mapRecord(changed);
      EXPECT_TRUE(CoreProcessRepository::mapsTo(changed, *after))
          << "a record does not match the transfer record it was mapped from";
      ProcessRecordFields::forEach([&](auto each) {
        // Distinct fields have distinct descriptor types, so the type check identifies the changed
        // field at compile time; only that field may differ between before and after.
        const bool sameField = std::is_same_v<decltype(each), decltype(field)>;
        EXPECT_EQ(identical((*before).*each.record, (*after).*each.record), !sameField);
      });
    }
  });
}

// Each detail section keeps its own outcome, so not found, restricted and available sections can
// appear side by side in one reply.
TEST_F(CoreProcessRepositoryFakeTest, DetailKeepsEachSectionsVariant) {
  wire::ProcessDetailDto dto;
  // The reply's start time is 2^64-1 while the request sends 5, so the result's identity must come
  // from the reply, clamped to the signed maximum.
  dto.identity = {4711, 18446744073709551615ull};
  dto.files = wire::FileDetailSectionDto::not_found("process is no longer running");
  dto.sockets = wire::SocketDetailSectionDto::available(
      {{"TCP6", "::1", 8080, false, "", 0, true, "LISTEN"}});
  dto.threads = wire::ThreadDetailSectionDto::restricted("operation not permitted");
  wire::SecurityDetailDto security;
  security.signing = "unknown";
  security.architecture = "x86_64";
  security.inspected = true;
  dto.security = wire::SecurityDetailSectionDto::available(security);
  core.reply(testing::successReply(dto));
  const auto detail = await(under.repository.fetchProcessDetail({4711, 5}));
  EXPECT_EQ(detail->identity, (ProcessIdentity{4711, std::numeric_limits<std::int64_t>::max()}));
  ASSERT_TRUE(std::holds_alternative<ProcessDetailNotFound>(detail->files));
  EXPECT_EQ(std::get<ProcessDetailNotFound>(detail->files).reason,
            QStringLiteral("process is no longer running"));
  ASSERT_TRUE(std::holds_alternative<ProcessDetailRestricted>(detail->threads));
  EXPECT_EQ(std::get<ProcessDetailRestricted>(detail->threads).reason,
            QStringLiteral("operation not permitted"));
  const auto& sockets =
      std::get<ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>>(detail->sockets).value;
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].localPort, 8080);
  EXPECT_TRUE(sockets[0].remoteEstimated);
  EXPECT_EQ(
      std::get<ProcessDetailAvailable<SecurityDetailInfo>>(detail->security).value.architecture,
      QStringLiteral("x86_64"));

  // The detail call carries 12 bytes, a 4-byte pid and an 8-byte start time, the same layout the
  // signal call below begins with.
  const auto [id, bytes] = core.lastCall();
  EXPECT_EQ(id, 6);
  EXPECT_EQ(bytes.size(), 12u);
}

// Start-up sends the icon folder before the first real request, and later requests do not send it
// again.
TEST_F(CoreProcessRepositoryFakeTest, StartUpConfiguresTheIconCacheOnceBeforeTheFirstCall) {
  // Counts calls already recorded so that only this test's three calls are checked.
  const std::size_t before = core.calls().size();
  await(under.repository.fetchSnapshot(250));
  await(under.repository.sendSignal({1, 2}, ProcessSignal::resume));
  const auto calls = core.calls();
  ASSERT_EQ(calls.size(), before + 3);
  EXPECT_EQ(calls[before].first, 2);
  // The user's own cache folder, never one shared in the temporary folder.
  const QByteArray directory = qgetenv("XDG_CACHE_HOME") + "/Kestrune/process-icons";
  // The test needs XDG_CACHE_HOME set, since the expected folder is built from it.
  ASSERT_FALSE(qgetenv("XDG_CACHE_HOME").isEmpty());
  std::vector<std::uint8_t> expected{1};
  const auto length = static_cast<std::uint32_t>(directory.size());
  // Appends the length as 4 little-endian bytes, e.g. 40 gives 40,0,0,0 and 300 gives 44,1,0,0.
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  expected.insert(expected.end(), directory.begin(), directory.end());
  EXPECT_EQ(calls[before].second, expected);
  EXPECT_EQ(calls[before + 1].first, 1);
  // The snapshot argument 250 goes out as 8 little-endian bytes.
  EXPECT_EQ(calls[before + 1].second, (std::vector<std::uint8_t>{250, 0, 0, 0, 0, 0, 0, 0}));
  // The signal call holds the pid 1 in 4 bytes, the start time 2 in 8 bytes and the resume signal
  // as 3 in 4 bytes, 16 bytes in all.
  EXPECT_EQ(calls[before + 2].first, 9);
  EXPECT_EQ(calls[before + 2].second,
            (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrune::app
