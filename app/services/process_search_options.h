#pragma once

#include <optional>

namespace kestrune::app {

// The options shared by the toolbar filter and the tree search.
struct ProcessSearchOptions {
  bool matchCase = false;
  bool wholeWord = false;

  // Returns a copy with the given options replaced.
  ProcessSearchOptions copyWith(std::optional<bool> newMatchCase = std::nullopt,
                                std::optional<bool> newWholeWord = std::nullopt) const {
    return ProcessSearchOptions{newMatchCase.value_or(matchCase), newWholeWord.value_or(wholeWord)};
  }
};

}  // namespace kestrune::app
