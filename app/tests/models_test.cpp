/*
 * Unit tests for the app's value models: process identity equality, hashing and text form, the
 * flat index checked against a std::unordered_map model, record equality and observable
 * notification, empty snapshots, enum name conversions and settings copying. Each test builds its
 * own values and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <random>
#include <sstream>
#include <unordered_map>

#include "app/models/app_settings.h"
#include "app/models/flat_index.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/process_snapshot.h"
#include "app/utils/observable.h"

namespace kestrune::app {
namespace {

// A pid alone does not identify a process, so the same pid with another start time must compare
// unequal and hash to separate entries in both std::unordered_map and QHash.
TEST(ProcessIdentityTest, SamePidWithOtherStartTimeIsAnotherProcess) {
  const ProcessIdentity first{42, 1000};
  const ProcessIdentity reused{42, 2000};
  EXPECT_NE(first, reused);
  std::unordered_map<ProcessIdentity, int> byIdentity{{first, 1}, {reused, 2}};
  EXPECT_EQ(byIdentity.size(), 2u);
  QHash<ProcessIdentity, int> qtMap{{first, 1}, {reused, 2}};
  EXPECT_EQ(qtMap.size(), 2);
  EXPECT_EQ(first, (ProcessIdentity{42, 1000}));
  EXPECT_EQ(first.hash(), (ProcessIdentity{42, 1000}).hash());
}

// Inserting and removing few keys in a small table makes long runs of neighbours, runs that wrap
// past the table's end, and removals in the middle of a run: every key left must still be found.
TEST(FlatIndexTest, RemovalKeepsEveryOtherKeyFoundWhateverTheRuns) {
  // The fixed seed replays the same 20000 operations on every run, so the step number in a failure
  // reproduces it.
  std::mt19937 random(7);
  FlatIndex<std::int64_t> index(4);
  // Reference model: every result of the index is compared with what this map does for the same
  // operation.
  std::unordered_map<std::int64_t, int> held;
  for (int step = 0; step < 20000; ++step) {
    // Keys come from only twelve values, so they collide often and are inserted again after
    // removal.
    const auto key = static_cast<std::int64_t>(random() % 12);
    if (random() % 2 == 0) {
      // Like unordered_map::emplace, second is true only for a new key; a duplicate keeps its
      // first value.
      const bool inserted = index.emplace(key, step).second;
      EXPECT_EQ(inserted, held.emplace(key, step).second) << "step " << step;
    } else {
      // The index's erase returns a bool, set against the map's count of removed elements being
      // one.
      EXPECT_EQ(index.erase(key), held.erase(key) == 1) << "step " << step;
    }
    ASSERT_EQ(index.size(), held.size()) << "step " << step;
    // Every key is probed after every step, not just the one touched, because a removal in the
    // middle of a run could hide a later key of that run.
    for (std::int64_t probe = 0; probe < 12; ++probe) {
      const auto it = held.find(probe);
      // find yields the stored value or -1 when absent; stored values are step numbers, never -1.
      ASSERT_EQ(index.find(probe), it == held.end() ? -1 : it->second)
          << "key " << probe << " after step " << step;
    }
  }
}

TEST(ProcessIdentityTest, TextFormIsPlainDecimal) {
  struct Case {
    ProcessIdentity identity;
    const char* text;
  };
  // The text form is pid, '@', start time, in plain decimal with a minus sign for negatives; the
  // last case uses the largest 32-bit and 64-bit values to show nothing is cut.
  const Case cases[] = {
      {{4711, 1700000000123}, "4711@1700000000123"},
      {{-1, -5}, "-1@-5"},
      {{0, 0}, "0@0"},
      {{2147483647, 9223372036854775807}, "2147483647@9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.identity.toString(), QString::fromLatin1(c.text));
  }
}

// Records compare field by field, while an observable of shared records still tells every newly
// built record, equal or not.
TEST(ProcessRecordTest, ValuesCompareByFieldPointersByIdentity) {
  auto first = std::make_shared<ProcessRecord>();
  first->pid = 7;
  first->name = QStringLiteral("worker");
  auto copy = std::make_shared<ProcessRecord>(*first);
  EXPECT_EQ(*first, *copy);
  copy->iconUri = QStringLiteral("file:///icon.png");
  EXPECT_NE(*first, *copy) << "the last field counts too";

  Observable<ProcessRecordPtr> shown{first};
  int notified = 0;
  const Subscription subscription = shown.listen([&](const ProcessRecordPtr&) { ++notified; });
  // set reports a change and notifies even though the new record equals the old one field by
  // field, because the observable compares the shared pointers.
  EXPECT_TRUE(shown.set(std::make_shared<ProcessRecord>(*first)));
  EXPECT_EQ(notified, 1);

  std::ostringstream printed;
  // PrintTo is the gtest printing hook; its output must name the field and quote its value.
  PrintTo(*copy, &printed);
  EXPECT_NE(printed.str().find("iconUri=\"file:///icon.png\""), std::string::npos) << printed.str();
}

TEST(ProcessSnapshotTest, EmptyFormCarriesOnlyTheGivenError) {
  // Taken before the call so generatedAtUnixMs can be checked as not earlier.
  const auto before = currentUnixMs();
  const auto plain = ProcessSnapshot::empty();
  EXPECT_FALSE(plain->error.has_value());
  EXPECT_TRUE(plain->processes.empty());
  EXPECT_EQ(plain->platform, QStringLiteral("unknown"));
  EXPECT_GE(plain->generatedAtUnixMs, before);

  const auto failed = ProcessSnapshot::empty(QStringLiteral("core unavailable"));
  EXPECT_EQ(failed->error, QStringLiteral("core unavailable"));
  EXPECT_TRUE(failed->processes.empty());
  // Two calls give different pointers, so each empty snapshot is a fresh allocation.
  EXPECT_NE(plain, ProcessSnapshot::empty()) << "every snapshot is a value of its own";
}

TEST(ProcessEnumsTest, NamesAndTextForms) {
  EXPECT_EQ(toString(ProcessStatus::running), QStringLiteral("ProcessStatus.running"));
  EXPECT_EQ(valueName(ProcessSignal::kill), QStringLiteral("kill"));
  EXPECT_EQ(valueName(ProcessSortColumn::treeNetworkOut), QStringLiteral("treeNetworkOut"));
  // Names match case-sensitively, and indexes are valid only from 0 to 4, with 4 being unknown.
  EXPECT_EQ(processSortColumnFromName(u"uid"), ProcessSortColumn::uid);
  EXPECT_EQ(processSortColumnFromName(u"TreeCpu"), std::nullopt);
  EXPECT_EQ(processStatusFromIndex(4), ProcessStatus::unknown);
  EXPECT_EQ(processStatusFromIndex(5), std::nullopt);
  EXPECT_EQ(processStatusFromIndex(-1), std::nullopt);
}

TEST(AppSettingsTest, CopyWithReplacesOnlyGivenFieldsAndKeepsLanguage) {
  auto base = std::make_shared<AppSettings>();
  base->languageCode = QStringLiteral("de");
  base->appearanceMode = AppAppearanceMode::dark;
  // Fields not named in the designated initializers keep the base's values, the result is a new
  // object, and the base keeps its default of 1000.
  const auto next = base->copyWith({.pollingIntervalMs = 500, .privacyMode = true});
  EXPECT_NE(next.get(), base.get());
  EXPECT_EQ(next->pollingIntervalMs, 500);
  EXPECT_TRUE(next->privacyMode);
  EXPECT_EQ(next->languageCode, QStringLiteral("de"));
  EXPECT_EQ(next->appearanceMode, AppAppearanceMode::dark);
  EXPECT_EQ(next->visibleColumns, defaultVisibleColumnIds());
  EXPECT_EQ(base->pollingIntervalMs, 1000);
}

}  // namespace
}  // namespace kestrune::app
