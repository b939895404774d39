/*
 * Tests how the process service builds its inspector view: each section's availability and message
 * taken from a fetched detail, the waiting and not-saved texts in the chosen language, the
 * dropping of detail replies that arrive for an older selection, and when detail fetches happen
 * compared with polls and the 2 s inspector timer. A second fixture drives the tree commands:
 * moving the selection, expanding and collapsing, subtree focus, pins and the order lock. Each
 * test starts the service through the shared fixture over a fake repository, manual timers and an
 * operation tracker. It then steps time and settles pending work before it reads the published
 * views.
 */
#include <gtest/gtest.h>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

class ProcessServiceInspectorTest : public ProcessServiceFixture {
 protected:
  // Dereferences the published inspector view with no null check. The tests rely on a view always
  // being published; with nothing selected it is the shared empty view (see
  // NothingSelectedShowsTheSharedEmptyView).
  const ProcessInspectorView& inspector() const { return *service->inspectorView().value(); }
};

// Every section shows this while the selection's detail has not arrived, and also after a detail
// fetch fails.
const QString kWaiting = QStringLiteral("Inspector details will appear after the next refresh.");
// Every section shows this while a saved snapshot is loaded, because such snapshots carry no
// details.
const QString kNotSaved = QStringLiteral("Details are not saved in snapshots.");

// The first apply selects row 1 and fetches its detail. The fake detail gives each of the four
// sections a different availability, so the test shows each section's availability and message
// reach the view unchanged.
TEST_F(ProcessServiceInspectorTest, SectionStatesFollowTheDetail) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  ASSERT_EQ(inspector().identity, idOf(1));
  ASSERT_NE(inspector().processDetail, nullptr) << "the apply fetched the first row's detail";
  // Holds a reference into the current view; nothing in the loop replaces the view, so the
  // reference stays valid.
  struct Expected {
    const InspectorSectionState& state;
    InspectorAvailability availability;
    QString message;
  };
  const Expected sections[] = {
      {inspector().filesState, InspectorAvailability::available,
       QStringLiteral("Inspector details are available.")},
      {inspector().socketsState, InspectorAvailability::requiresPermission,
       QStringLiteral("Restricted by Linux: operation not permitted")},
      {inspector().threadsState, InspectorAvailability::unsupportedPlatform,
       QStringLiteral("not supported")},
      {inspector().securityState, InspectorAvailability::unavailable,
       QStringLiteral("process is no longer running")},
  };
  for (const Expected& section : sections) {
    SCOPED_TRACE(section.message.toStdString());
    EXPECT_EQ(section.state.availability, section.availability);
    EXPECT_EQ(section.state.stateMessage, section.message);
  }
  // The tracker records the caller of each repository operation. A one-entry list means exactly
  // one detail fetch ran, and it came through refreshInspectorDetail.
  EXPECT_EQ(tracker->operationCallers(QStringLiteral("ProcessRepository.fetchProcessDetail")),
            QStringList{QStringLiteral("ProcessService.refreshInspectorDetail")});
}

// Until the detail of a new selection arrives, its sections say so in the user's language. A saved
// snapshot holds no details and none are fetched for it: its sections say that instead, and the
// live list's promise comes back with it.
TEST_F(ProcessServiceInspectorTest, TheWaitingTextSpeaksTheSettingsLanguage) {
  // One language code with the waiting and not-saved texts expected for it.
  struct Case {
    const char* languageCode;
    QString waiting;
    QString notSaved;
  };
  const Case cases[] = {
      {"en", kWaiting, kNotSaved},
      {"de",
       QStringLiteral("Die Details des Inspektors erscheinen nach der nächsten Aktualisierung."),
       QStringLiteral("Details werden in Schnappschüssen nicht gespeichert.")},
  };
  // Checks that all four sections are unavailable and carry the same message.
  const auto expectSections = [this](const QString& message) {
    for (const InspectorSectionState* state :
         {&inspector().filesState, &inspector().socketsState, &inspector().threadsState,
          &inspector().securityState}) {
      EXPECT_EQ(state->availability, InspectorAvailability::unavailable);
      EXPECT_EQ(state->stateMessage, message);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languageCode);
    // The language is stored before start, so the service that start creates reads it.
    storeSetting(QString::fromLatin1(settings_keys::languageCode),
                 QString::fromLatin1(c.languageCode));
    start(makeSnapshot({rec(1, 0), rec(2, 1)}));
    // The saved snapshot has the same rows as the live one, so selecting 2 still holds after the
    // load (asserted below).
    const QString saved = await(snapshots->saveSnapshot(makeSnapshot({rec(1, 0), rec(2, 1)})));
    // Held detail replies stay queued in the fake repository, which lets the test see the waiting
    // state.
    repository->holdDetails = true;
    service->selectProcess(idOf(2));
    ASSERT_EQ(inspector().identity, idOf(2));
    EXPECT_EQ(inspector().processDetail, nullptr);
    expectSections(c.waiting);

    await(service->loadSnapshot(saved));
    settle();
    ASSERT_EQ(inspector().identity, idOf(2));
    // The snapshot row still supplies the record, even though no detail exists for it.
    ASSERT_NE(inspector().record, nullptr);
    expectSections(c.notSaved);

    await(service->showLiveSnapshot());
    settle();
    ASSERT_EQ(inspector().identity, idOf(2));
    EXPECT_EQ(inspector().processDetail, nullptr);
    expectSections(c.waiting);

    while (!repository->heldDetails.empty()) repository->completeDetail();
    // Every held reply is answered and holding is switched off before the service is destroyed, so
    // nothing queued carries into the next language. The second settle runs the work the reset
    // leaves queued.
    repository->holdDetails = false;
    settle();
    service.reset();
    settle();
  }
}

// Selecting 2, then 3, then 2 queues three held requests. Only the reply to the latest selection's
// generation is applied. The first request for 2 matches the identity, but two selections came
// after it, so it is dropped as well.
TEST_F(ProcessServiceInspectorTest, LateRepliesForAnEarlierSelectionAreDropped) {
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)}));
  repository->holdDetails = true;
  service->selectProcess(idOf(2));
  service->selectProcess(idOf(3));
  service->selectProcess(idOf(2));
  // Each selection issues its own fetch at once, so three requests are held.
  ASSERT_EQ(repository->heldDetails.size(), 3u);
  EXPECT_EQ(inspector().identity, idOf(2));
  EXPECT_EQ(inspector().filesState.stateMessage, kWaiting);

  repository->completeDetail();  // the first request for 2
  settle();
  EXPECT_EQ(inspector().processDetail, nullptr) << "the generation changed twice since";
  repository->completeDetail();  // the request for 3
  settle();
  EXPECT_EQ(inspector().processDetail, nullptr);
  repository->completeDetail();  // the second request for 2
  settle();
  ASSERT_NE(inspector().processDetail, nullptr);
  EXPECT_EQ(inspector().processDetail->identity, idOf(2));
  // The peer's applied detail and the view's detail are the same pointer.
  EXPECT_EQ(peer(*service).inspectorDetail(), inspector().processDetail);
}

// The request for 2 is still held when the snapshot loads. Its late reply must not reach the view,
// and in snapshot mode neither the timer nor a direct refreshInspectorDetail call sends a new
// request.
TEST_F(ProcessServiceInspectorTest, LoadingASnapshotDropsTheReplyAndFetchesNothingMore) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  const QString saved = await(snapshots->saveSnapshot(makeSnapshot({rec(1, 0), rec(2, 1)})));
  repository->holdDetails = true;
  service->selectProcess(idOf(2));
  ASSERT_EQ(repository->heldDetails.size(), 1u);
  await(service->loadSnapshot(saved));
  repository->completeDetail();
  settle();
  EXPECT_EQ(inspector().processDetail, nullptr);
  EXPECT_EQ(inspector().filesState.stateMessage, kNotSaved);
  const std::size_t requests = repository->detailRequests.size();
  // 10 s covers five 2 s inspector timer periods, and none of them may fetch.
  timers->advance(10'000);
  await(service->refreshInspectorDetail());
  EXPECT_EQ(repository->detailRequests.size(), requests);
}

// In the first poll without 2, the ghost row keeps 2 selected with its last record, so one more
// detail fetch goes out for it. In the next poll the ghost is gone and the selection falls back to
// row 1. Exactly one further fetch follows, and it is for 1.
TEST_F(ProcessServiceInspectorTest, VanishedSelectionIsAskedForOnceMoreOnItsGhostRow) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  service->selectProcess(idOf(2));
  settle();
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(repository->detailRequests.back(), idOf(2)) << "the ghost still has a record";
  const std::size_t requests = repository->detailRequests.size();
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(view().selectedIdentity, idOf(1));
  EXPECT_EQ(repository->detailRequests.size(), requests + 1);
  EXPECT_EQ(repository->detailRequests.back(), idOf(1)) << "the fallback selection is fetched";
}

TEST_F(ProcessServiceInspectorTest, FocusShowsTheNewProcessWaitingUntilTheNextFetch) {
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 2)}));
  ASSERT_NE(inspector().processDetail, nullptr);
  const std::size_t requests = repository->detailRequests.size();
  // Focusing moves the selection to the focus root, so the old detail is dropped at once.
  service->focusSubtree(idOf(2));
  EXPECT_EQ(inspector().identity, idOf(2));
  EXPECT_EQ(inspector().processDetail, nullptr);
  EXPECT_EQ(inspector().securityState.stateMessage, kWaiting);
  EXPECT_EQ(repository->detailRequests.size(), requests) << "focus fetches nothing itself";
  // Within 2000 ms of manual time a fetch for the new selection is made and applied.
  timers->advance(2000);
  settle();
  ASSERT_NE(inspector().processDetail, nullptr) << "the next poll fetched it";
  EXPECT_EQ(inspector().processDetail->identity, idOf(2));
}

TEST_F(ProcessServiceInspectorTest, FailedFetchesLogAtFineAndKeepTheSectionsWaiting) {
  LogCapture log(QStringLiteral("ProcessService"));
  // The fake repository fails every detail fetch from here on.
  repository->failDetails = true;
  start(makeSnapshot({rec(1, 0)}));
  // start plus 4000 ms must give at least three failed fetches, each logged at the fine level.
  timers->advance(4000);
  settle();
  const QString message = QStringLiteral("Failed to refresh process inspector detail.");
  EXPECT_GE(log.count(LogLevel::fine, message), 3) << "one fetch per applied poll";
  // A failure gives no error text: the sections go on showing the waiting message.
  EXPECT_EQ(inspector().filesState.availability, InspectorAvailability::unavailable);
  EXPECT_EQ(inspector().filesState.stateMessage, kWaiting);
}

// The detail is fetched once per applied poll; the 2 s timer fetches only through a whole
// period without one, so a slow polling interval or a freeze that holds polls back still keeps
// the detail at most one timer period old.
TEST_F(ProcessServiceInspectorTest, DetailIsFetchedOncePerPollAndTheTimerFillsLongerGaps) {
  // pollingIntervalMs is stored as the polling setting. span is the manual time the case runs, and
  // fetchTimes are the expected request times.
  struct Case {
    const char* name;
    qlonglong pollingIntervalMs;
    bool frozenWithHeldBackPolls;
    std::int64_t span;
    std::vector<std::int64_t> fetchTimes;  // ms after the start
  };
  // 5 s case traced: no poll comes before 5000, so the timer fetches at 2000 and 4000. The poll
  // fetches at 5000. The timer then needs a whole period without a fetch, giving 7000 and 9000,
  // and the poll fetches again at 10000. In the frozen case no poll is applied, so only the timer
  // fetches, at 2000, 4000 and 6000.
  const Case cases[] = {
      {"a poll every second",
       1000,
       false,
       10'000,
       {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10'000}},
      {"a poll every 5 s", 5000, false, 10'000, {2000, 4000, 5000, 7000, 9000, 10'000}},
      {"frozen, every poll held back", 1000, true, 6000, {2000, 4000, 6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeSetting(QStringLiteral("polling_interval_ms"),
                 QVariant::fromValue<qlonglong>(c.pollingIntervalMs));
    start(makeSnapshot({rec(1, 0), rec(2, 1)}));
    ASSERT_EQ(repository->detailRequests.size(), 1u) << "the first apply fetches";
    // With a new process in every poll the structure changes, so the frozen tree holds each poll
    // back instead of applying it.
    if (c.frozenWithHeldBackPolls) {
      service->setFrozen(true);
      repository->current = makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)});  // a new process
    }
    const qint64 started = timers->nowUnixMs();
    std::vector<std::int64_t> fetchTimes;
    std::size_t seen = repository->detailRequests.size();
    // Steps of 500 ms: each new request is stamped with the end of its step, so a fetch time is
    // known to within half a second.
    for (std::int64_t elapsed = 0; elapsed < c.span; elapsed += 500) {
      timers->advance(500);
      settle();
      for (; seen < repository->detailRequests.size(); ++seen) {
        fetchTimes.push_back(timers->nowUnixMs() - started);
      }
    }
    EXPECT_EQ(fetchTimes, c.fetchTimes);
    // Every fetch is for row 1, which the first apply selected and nothing changes.
    EXPECT_EQ(repository->detailRequests.back(), idOf(1));
    // Destroying the service and clearing the requests lets the next case count from its own first
    // apply.
    service.reset();
    repository->detailRequests.clear();
  }
}

// A start with no snapshot leaves nothing selected, so the view is the shared empty() pointer
// itself. The two filter changes republish, but setting the same pointer again must not call
// listeners.
TEST_F(ProcessServiceInspectorTest, NothingSelectedShowsTheSharedEmptyView) {
  start();
  EXPECT_EQ(service->inspectorView().value(), ProcessInspectorView::empty());
  EXPECT_EQ(inspector().threadsState.stateMessage,
            QStringLiteral("Select a process to inspect it."));
  int changes = 0;
  Subscription counting =
      service->inspectorView().listen([&](const ProcessInspectorViewPtr&) { ++changes; });
  service->setFilter(QStringLiteral("x"));
  service->setFilter(QString());
  EXPECT_EQ(changes, 0) << "the shared empty value set again notifies nobody";
}

// Same fixture, kept separate for the tree command tests.
class ProcessServiceSelectionTest : public ProcessServiceFixture {};

TEST_F(ProcessServiceSelectionTest, CommandsMoveTheSelectionExpansionAndFocus) {
  // 1 with children 2 (with child 4) and 3; sorted by pid.
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1), rec(4, 2)}));
  // In tree order only root 1 starts expanded, so 4 under collapsed 2 is hidden.
  service->sortBy(ProcessSortColumn::tree);
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 2, 3}));

  // Traced: previous on row 1 stays at 1. Next moves to 2, and expanding 2 shows 4. Three more
  // nexts go 4, 3, then stay on 3.
  service->selectPreviousVisible();
  EXPECT_EQ(view().selectedIdentity, idOf(1)) << "the first row stays";
  service->selectNextVisible();
  service->expandSelected();
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 2, 4, 3}));
  service->selectNextVisible();
  service->selectNextVisible();
  service->selectNextVisible();
  EXPECT_EQ(view().selectedIdentity, idOf(3)) << "the last row stays";
  service->expandSelected();
  EXPECT_FALSE(peer(*service).expandedIdentities().contains(idOf(3))) << "a leaf does not expand";
  // Collapsing leaf 4 moves the selection up to its parent 2. The second collapse folds 2 and
  // hides 4 again.
  service->selectProcess(idOf(4));
  service->collapseSelected();
  EXPECT_EQ(view().selectedIdentity, idOf(2)) << "a collapsed child selects its parent";
  service->collapseSelected();
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 2, 3}));

  // Focusing 2 shows only its subtree. Focusing 4 inside it pushes 2 onto the stack, and popping
  // returns to 2 and selects it.
  service->focusSubtree(idOf(2));
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(view().focusRootName, QStringLiteral("proc2"));
  service->focusSubtree(idOf(4));
  EXPECT_EQ(view().focusStack, (QList<ProcessIdentity>{idOf(2)}));
  service->popSubtreeFocus();
  EXPECT_EQ(view().focusRoot, idOf(2));
  EXPECT_EQ(view().selectedIdentity, idOf(2));
  service->focusSubtree(idOf(3));  // outside the focused subtree: the stack is cleared
  EXPECT_TRUE(view().focusStack.isEmpty());
  service->popSubtreeFocus();
  EXPECT_FALSE(view().focusRoot.has_value());
  EXPECT_EQ(view().selectedIdentity, idOf(3));
  // clearSubtreeFocus drops the root and the whole stack at once, but keeps the selection on 4.
  service->focusSubtree(idOf(2));
  service->focusSubtree(idOf(4));
  service->clearSubtreeFocus();
  EXPECT_FALSE(view().focusRoot.has_value());
  EXPECT_TRUE(view().focusStack.isEmpty());
  EXPECT_EQ(view().selectedIdentity, idOf(4));

  // Collapsing every expanded row makes the next publish open the roots again.
  service->selectProcess(idOf(1));
  // Collapsing 1's whole subtree empties the expanded set.
  service->collapseSelectedSubtree();
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 2, 3})) << "the roots are seeded again";
  EXPECT_EQ(peer(*service).expandedIdentities(), QSet<ProcessIdentity>{idOf(1)});
}

TEST_F(ProcessServiceSelectionTest, IdentityTakenFromARowTheCommandReplacesStaysValid) {
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)}));
  ASSERT_FALSE(peer(*service).orderLock().locked().value());
  // The command's interaction locks the order, which publishes and frees the row passed in.
  const ProcessTreeRow& row = view().rows.back();
  // The identity is copied before the call, because the row may no longer exist afterwards. The
  // comparison must not read through the row.
  const ProcessIdentity expected = row.identity;
  service->selectProcess(row.identity);
  EXPECT_EQ(view().selectedIdentity, expected);
}

// The focused root 2 disappears. For one poll its ghost keeps the focus. The next poll ends the
// focus and the selection falls back to row 1.
TEST_F(ProcessServiceSelectionTest, VanishedFocusRootEndsTheFocusAfterItsGhostCycle) {
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 2)}));
  service->focusSubtree(idOf(2));
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(view().focusRoot, idOf(2)) << "the ghost still carries the focus";
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_FALSE(view().focusRoot.has_value());
  EXPECT_EQ(view().selectedIdentity, idOf(1));
}

// Pins are keyed by pid and start time. The pin on 2 outlasts two polls without the process.
TEST_F(ProcessServiceSelectionTest, PinsAreByIdentityAndSurviveTheProcess) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  service->togglePin(idOf(2));
  poll(makeSnapshot({rec(1, 0)}));
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_TRUE(view().pinnedIdentities.contains(idOf(2)));
  RecordFields reused;
  reused.pid = 2;
  reused.ppid = 1;
  reused.startTimeUnixMs = 99'999;
  // A new process that reuses pid 2 with another start time is a different identity, so it is not
  // pinned.
  poll(makeSnapshot({rec(1, 0), makeRecord(reused)}));
  EXPECT_FALSE(view().pinnedIdentities.contains(ProcessIdentity{2, 99'999}));
  // Toggling the old identity removes the stale pin, which leaves the set empty.
  service->togglePin(idOf(2));
  EXPECT_TRUE(view().pinnedIdentities.isEmpty());
}

// An interaction holds the order lock for exactly 150 ms of manual time: it is locked at 149 and
// free at 150. In snapshot mode a new interaction takes no lock, but hovering does. An open modal
// overlay keeps the lock after hovering ends.
TEST_F(ProcessServiceSelectionTest, InteractionLocksOnlyInLiveModeButHoveringAlways) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  service->markTreeInteraction();
  EXPECT_TRUE(peer(*service).orderLock().locked().value());
  const QString saved = await(snapshots->saveSnapshot(makeSnapshot({rec(1, 0)})));
  await(service->loadSnapshot(saved));
  timers->advance(149);
  EXPECT_TRUE(peer(*service).orderLock().locked().value());
  timers->advance(1);
  EXPECT_FALSE(peer(*service).orderLock().locked().value()) << "loading ended the interaction hold";
  service->markTreeInteraction();
  EXPECT_FALSE(peer(*service).orderLock().locked().value());
  service->setTreeHovering(true);
  EXPECT_TRUE(peer(*service).orderLock().locked().value());
  service->setModalOverlayOpen(true);
  service->setTreeHovering(false);
  EXPECT_TRUE(peer(*service).orderLock().locked().value());
}

}  // namespace
}  // namespace kestrune::app
