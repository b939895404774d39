#pragma once

#include <QString>
#include <QStringView>

#include "app/services/process_search_options.h"

namespace kestrune::app {

// Tests texts against one search text under the shared search options.
//
// Whole-word matching finds the text where it is bounded by the start or end of the text or by a
// character outside the ASCII word class (letters, digits, underscore), as the pattern
// "(^|[^\w])" + escaped text + "($|[^\w])" would.
class ProcessSearchMatcher {
 public:
  ProcessSearchMatcher(const ProcessSearchOptions& options, const QString& text);

  // The text as compared: unchanged under match case, else lower-cased.
  const QString& needle() const { return needle_; }
  const ProcessSearchOptions& options() const { return options_; }
  // Whether the search is on (its text is not empty).
  bool isActive() const { return !needle_.isEmpty(); }

  // Whether the text matches; always true for an empty search text.
  bool matches(const QString& text) const;

  // The same test for a text whose lower-cased form the caller already holds.
  bool matchesPrepared(const QString& text, const QString& lowered) const;

  // The whole-word regular expression this matcher stands for, empty when whole word is off.
  QString wholeWordPattern() const;

 private:
  bool containsNeedle(QStringView haystack) const;

  ProcessSearchOptions options_;
  QString text_;
  QString needle_;
};

}  // namespace kestrune::app
