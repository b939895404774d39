#include "app/screens/process_explorer_screen/table/search_highlight.h"

#include <QRegularExpression>
#include <algorithm>

namespace kestrune::app {

namespace {

// The whole-word expression of the last query, kept because every painted cell asks again.
const QRegularExpression& wholeWordExpression(const QString& query, bool matchCase) {
  static QString lastQuery;
  static bool lastMatchCase = false;
  static QRegularExpression expression;
  if (query != lastQuery || matchCase != lastMatchCase || !expression.isValid() ||
      expression.pattern().isEmpty()) {
    lastQuery = query;
    lastMatchCase = matchCase;
    // Without UseUnicodePropertiesOption \w is the ASCII word class, as the service's matcher uses.
    expression =
        QRegularExpression(QStringLiteral("(^|[^\\w])") + QRegularExpression::escape(query) +
                               QStringLiteral("($|[^\\w])"),
                           matchCase ? QRegularExpression::NoPatternOption
                                     : QRegularExpression::CaseInsensitiveOption);
  }
  return expression;
}

}  // namespace

std::optional<TextRange> firstSearchMatch(const QString& text, const QString& query,
                                          const ProcessSearchOptions& options) {
  if (text.isEmpty() || query.isEmpty()) return std::nullopt;
  if (options.wholeWord) {
    const QRegularExpressionMatch match = wholeWordExpression(query, options.matchCase).match(text);
    if (!match.hasMatch()) return std::nullopt;
    return TextRange{match.capturedEnd(1), match.capturedStart(2)};
  }
  const QString haystack = options.matchCase ? text : text.toLower();
  const QString needle = options.matchCase ? query : query.toLower();
  const qsizetype at = haystack.indexOf(needle);
  if (at < 0) return std::nullopt;
  // Lower-casing may change a text's length; never hand out a range past the displayed text.
  const qsizetype start = std::min(at, text.size());
  return TextRange{start, std::min(at + needle.size(), text.size())};
}

}  // namespace kestrune::app
