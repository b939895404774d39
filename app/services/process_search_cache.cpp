/*
 * Caches, per process, the lower-cased and formatted texts that the filter and the tree search
 * test, and remembers each search's verdict under a generation number. A row build calls
 * beginBuild first, which moves a search to a new generation whenever its text, options, columns
 * or language differ from the last build, and tests the few language-dependent words once.
 * forgetIfChanged drops an entry whose record texts moved on. matchesAnyText and matchedColumns
 * reuse a stored result only while the entry's generation equals the current one; otherwise they
 * build the texts lazily through textsOf and store the new result.
 */
#include "app/services/process_search_cache.h"

#include <array>

#include "app/services/process_texts.h"

namespace kestrune::app {
namespace {

// Every status, by its index.
constexpr std::array<ProcessStatus, 5> kStatuses = {ProcessStatus::running, ProcessStatus::sleeping,
                                                    ProcessStatus::stopped, ProcessStatus::zombie,
                                                    ProcessStatus::unknown};

// Builds the texts only once per entry, keeping them until forgetIfChanged resets the pointer. The
// raw copies are kept so that this check can compare the record with the texts the lowered forms
// came from.
const SearchTexts& textsOf(SearchCacheEntry& entry, const ProcessRecord& record) {
  if (!entry.texts) {
    auto texts = std::make_shared<SearchTexts>();
    texts->rawName = record.name;
    texts->rawExecutablePath = record.executablePath;
    texts->rawCommandLine = record.commandLine;
    texts->rawAppBundlePath = record.appBundlePath;
    texts->rawUid = record.uid;
    texts->name = record.name.toLower();
    texts->executablePath = record.executablePath.toLower();
    texts->commandLine = record.commandLine.toLower();
    texts->appBundlePath = record.appBundlePath.toLower();
    texts->pid = QString::number(record.pid);
    texts->uid = QString::number(record.uid);
    // An unknown start time gives an empty text here; matchedColumns then uses the
    // language-dependent word that beginBuild tested instead.
    texts->startTime = timeOfDayText(record.startTimeUnixMs);
    entry.texts = std::move(texts);
  }
  return *entry.texts;
}

}  // namespace

// Entries use generation 0 for "never tested", so the first call always advances, even when the
// key equals the default `last`. After that, a repeated key keeps the value, and every cached
// result stays valid. Example: builds with needles "ab", "ab", "abc" give values 1, 1, 2.
void ProcessSearchCache::Generation::advanceFor(const Key& key) {
  if (value == 0 || !(key == last)) {
    last = key;
    ++value;
  }
}

void ProcessSearchCache::beginBuild(const ProcessSearchMatcher& filter,
                                    const ProcessSearchMatcher& treeSearch,
                                    SearchColumnIds treeSearchColumns, AppLocalization language) {
  // The filter and search keys leave the columns at 0 and the language at its default, because the
  // texts matchesAnyText tests depend on neither. Only the columns key carries both.
  filter_.advanceFor({filter.needle(), filter.options().matchCase, filter.options().wholeWord, 0});
  search_.advanceFor(
      {treeSearch.needle(), treeSearch.options().matchCase, treeSearch.options().wholeWord, 0});
  columns_.advanceFor({treeSearch.needle(), treeSearch.options().matchCase,
                       treeSearch.options().wholeWord, treeSearchColumns.bits(), language});
  // The words that depend on the language are few: each is tested once per build rather than once
  // per row.
  auto matches = [&treeSearch](const QString& text) {
    return treeSearch.matchesPrepared(text, text.toLower());
  };
  // matchedColumns indexes statusMatches_ by the numeric value of record.status, so kStatuses must
  // list the statuses in that order.
  for (std::size_t status = 0; status < kStatuses.size(); ++status) {
    statusMatches_[status] = matches(processStatusText(language, kStatuses[status]));
  }
  unknownStartMatches_ = matches(unknownTimeText(language));
}

void ProcessSearchCache::forgetIfChanged(SearchCacheEntry& entry, const ProcessRecord& record) {
  if (!entry.texts) return;
  const SearchTexts& texts = *entry.texts;
  // A text the decoder handed on unchanged shares its characters with the one held: no scan.
  const auto same = [](const QString& held, const QString& now) {
    // Different sizes reject most changed texts without a scan. Equal data pointers mean shared
    // storage, so no characters need comparing. Only the remaining case does a full comparison.
    return held.size() == now.size() && (held.constData() == now.constData() || held == now);
  };
  if (!same(texts.rawName, record.name) || !same(texts.rawExecutablePath, record.executablePath) ||
      !same(texts.rawCommandLine, record.commandLine) ||
      !same(texts.rawAppBundlePath, record.appBundlePath) || texts.rawUid != record.uid) {
    // Setting all three generations to 0 makes every cached result stale, because the lookups
    // never accept 0 as a live generation.
    entry.texts.reset();
    entry.filterGeneration = 0;
    entry.searchGeneration = 0;
    entry.columnsGeneration = 0;
  }
}

bool ProcessSearchCache::matchesAnyText(Search search, SearchCacheEntry& entry,
                                        const ProcessRecord& record,
                                        const ProcessSearchMatcher& matcher) const {
  const bool isFilter = search == Search::filter;
  const std::uint32_t generation = isFilter ? filter_.value : search_.value;
  std::uint32_t& held = isFilter ? entry.filterGeneration : entry.searchGeneration;
  bool& result = isFilter ? entry.filterMatch : entry.searchMatch;
  // The `generation != 0` test keeps a fresh entry, whose held value is 0, from being reused
  // before any beginBuild.
  if (held == generation && generation != 0) return result;
  const SearchTexts& texts = textsOf(entry, record);
  // Stops at the first matching text. The pid has no case, so its one text serves as both forms.
  const bool match = matcher.matchesPrepared(texts.rawName, texts.name) ||
                     matcher.matchesPrepared(texts.pid, texts.pid) ||
                     matcher.matchesPrepared(texts.rawExecutablePath, texts.executablePath) ||
                     matcher.matchesPrepared(texts.rawCommandLine, texts.commandLine) ||
                     matcher.matchesPrepared(texts.rawAppBundlePath, texts.appBundlePath);
  held = generation;
  result = match;
  return match;
}

SearchColumnIds ProcessSearchCache::matchedColumns(SearchCacheEntry& entry,
                                                   const ProcessRecord& record,
                                                   const ProcessSearchMatcher& matcher,
                                                   SearchColumnIds columns) const {
  std::uint8_t bits = 0;
  // Only the bits for the text columns are cached; the status bit is added below on every call,
  // because the status can change while the texts stay.
  if (entry.columnsGeneration == columns_.value && columns_.value != 0) {
    bits = entry.searchColumns;
  } else {
    const SearchTexts& texts = textsOf(entry, record);
    auto test = [&](SearchColumnIds::Column column, const QString& text, const QString& lowered) {
      if (columns.contains(column) && matcher.matchesPrepared(text, lowered)) bits |= column;
    };
    test(SearchColumnIds::name, texts.rawName, texts.name);
    test(SearchColumnIds::pid, texts.pid, texts.pid);
    // An unknown start time has no per-process text, so it matches exactly when the search matched
    // the localized word in beginBuild.
    if (texts.startTime.isEmpty()) {
      if (columns.contains(SearchColumnIds::startTime) && unknownStartMatches_) {
        bits |= SearchColumnIds::startTime;
      }
    } else {
      test(SearchColumnIds::startTime, texts.startTime, texts.startTime);
    }
    test(SearchColumnIds::uid, texts.uid, texts.uid);
    // An empty path would match an empty search text, since matchesPrepared accepts everything
    // then; skipping it leaves that column unmarked.
    if (!texts.rawExecutablePath.isEmpty()) {
      test(SearchColumnIds::executablePath, texts.rawExecutablePath, texts.executablePath);
    }
    if (!texts.rawCommandLine.isEmpty()) {
      test(SearchColumnIds::commandLine, texts.rawCommandLine, texts.commandLine);
    }
    if (!texts.rawAppBundlePath.isEmpty()) {
      test(SearchColumnIds::appBundlePath, texts.rawAppBundlePath, texts.appBundlePath);
    }
    entry.columnsGeneration = columns_.value;
    entry.searchColumns = bits;
  }
  if (columns.contains(SearchColumnIds::status)) {
    const auto status = static_cast<std::size_t>(record.status);
    // The bounds check keeps a status value outside the five known ones from reading past the
    // array; such a status never marks the column.
    if (status < statusMatches_.size() && statusMatches_[status]) {
      bits |= SearchColumnIds::status;
    }
  }
  return SearchColumnIds(bits);
}

}  // namespace kestrune::app
