/*
 * Tests texts against one search text. The constructor lower-cases the needle unless match case is
 * on, and matches or matchesPrepared pick the haystack form to fit. containsNeedle then runs
 * either a plain substring test or a whole-word scan with ASCII word boundaries.
 */
#include "app/services/process_search_matcher.h"

#include <QRegularExpression>

namespace kestrune::app {
namespace {

// Only ASCII letters, digits and underscore count as word characters, so a letter such as "ä" next
// to the needle still bounds it.
bool isAsciiWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'_';
}

}  // namespace

ProcessSearchMatcher::ProcessSearchMatcher(const ProcessSearchOptions& options, const QString& text)
    : options_(options), text_(text), needle_(options.matchCase ? text : text.toLower()) {}

bool ProcessSearchMatcher::matches(const QString& text) const {
  if (needle_.isEmpty()) {
    return true;
  }
  if (options_.matchCase) {
    return containsNeedle(text);
  }
  return containsNeedle(text.toLower());
}

bool ProcessSearchMatcher::matchesPrepared(const QString& text, const QString& lowered) const {
  if (needle_.isEmpty()) {
    return true;
  }
  return containsNeedle(options_.matchCase ? QStringView(text) : QStringView(lowered));
}

bool ProcessSearchMatcher::containsNeedle(QStringView haystack) const {
  if (!options_.wholeWord) {
    return haystack.contains(needle_);
  }
  // Example: needle "cat" in "concat cat". The first hit, at 3, follows 'n', so the scan resumes
  // from 4; the hit at 7 follows a space and ends the text, so it matches.
  const qsizetype length = needle_.size();
  qsizetype from = 0;
  while (true) {
    const qsizetype at = haystack.indexOf(needle_, from);
    if (at < 0) {
      return false;
    }
    const bool startBounded = at == 0 || !isAsciiWordChar(haystack[at - 1]);
    const qsizetype end = at + length;
    const bool endBounded = end == haystack.size() || !isAsciiWordChar(haystack[end]);
    if (startBounded && endBounded) {
      return true;
    }
    // Resuming one past the hit, not past its end, keeps overlapping occurrences in play.
    from = at + 1;
  }
}

QString ProcessSearchMatcher::wholeWordPattern() const {
  if (!options_.wholeWord || text_.isEmpty()) {
    return {};
  }
  // Built from the unlowered text_, escaped so that its characters match literally.
  return QStringLiteral("(^|[^\\w])") + QRegularExpression::escape(text_) +
         QStringLiteral("($|[^\\w])");
}

}  // namespace kestrune::app
