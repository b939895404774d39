#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "app/l10n/l10n.h"
#include "app/models/process_record.h"
#include "app/services/process_search_matcher.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// Lower-cased and formatted texts of one record, as the searches test them, with the texts they
// were made from.
struct SearchTexts {
  QString rawName;
  QString rawExecutablePath;
  QString rawCommandLine;
  QString rawAppBundlePath;
  std::int64_t rawUid = 0;
  QString name;
  QString executablePath;
  QString commandLine;
  QString appBundlePath;
  QString pid;
  QString uid;
  // The local time of day; empty when the start time is not known, whose word depends on the
  // language.
  QString startTime;
};

// One process's search texts and its cached results, each valid while its generation equals the
// search's current one.
struct SearchCacheEntry {
  std::shared_ptr<const SearchTexts> texts;
  std::uint32_t filterGeneration = 0;
  std::uint32_t searchGeneration = 0;
  std::uint32_t columnsGeneration = 0;
  bool filterMatch = false;
  bool searchMatch = false;
  // Matched columns other than the status, whose text can change while the others stay.
  std::uint8_t searchColumns = 0;
};

// The filter's and the tree search's results per process, kept from one row build to the next
// while the search text, options and columns stay.
class ProcessSearchCache {
 public:
  // The two searches that test every text of a process.
  enum class Search { filter, treeSearch };

  // Starts a row build: a changed text, option, column set or language starts a new generation.
  // The status and start-time columns are tested as the table writes them in `language`.
  void beginBuild(const ProcessSearchMatcher& filter, const ProcessSearchMatcher& treeSearch,
                  SearchColumnIds treeSearchColumns, AppLocalization language);

  // Drops the entry's texts and results when the record's texts are not those they were made from.
  static void forgetIfChanged(SearchCacheEntry& entry, const ProcessRecord& record);

  // Whether the name, pid, executable path, command line or bundle path matches.
  bool matchesAnyText(Search search, SearchCacheEntry& entry, const ProcessRecord& record,
                      const ProcessSearchMatcher& matcher) const;

  // The columns among `columns` whose text matches; `matcher` is the tree search the build began
  // with.
  SearchColumnIds matchedColumns(SearchCacheEntry& entry, const ProcessRecord& record,
                                 const ProcessSearchMatcher& matcher,
                                 SearchColumnIds columns) const;

 private:
  // A search text and options; a new key starts a new generation of cached results.
  struct Key {
    QString needle;
    bool matchCase = false;
    bool wholeWord = false;
    std::uint8_t columns = 0;
    AppLocalization language = AppLocalization::english;
    bool operator==(const Key&) const = default;
  };

  // One search's last key and generation.
  struct Generation {
    Key last;
    std::uint32_t value = 0;

    void advanceFor(const Key& key);
  };

  Generation filter_;
  Generation search_;
  Generation columns_;
  // Whether the tree search of the build matches each status text, by the status's index.
  std::array<bool, 5> statusMatches_{};
  // Whether the tree search of the build matches the word for an unknown start time.
  bool unknownStartMatches_ = false;
};

}  // namespace kestrune::app
