#pragma once

#include <QString>
#include <optional>

#include "app/services/process_search_options.h"

namespace kestrune::app {

// A half-open range [start, end) of UTF-16 positions in a text.
struct TextRange {
  qsizetype start = 0;
  qsizetype end = 0;

  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The first occurrence of `query` in `text` as the tree search finds it: with whole word on,
// bounded by the text's ends or by characters outside the ASCII word class (the bounding
// characters not included); otherwise a plain substring, ignoring case unless match case is on.
std::optional<TextRange> firstSearchMatch(const QString& text, const QString& query,
                                          const ProcessSearchOptions& options);

}  // namespace kestrune::app
