#include "app/utils/bounded_text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <iterator>
#include <vector>

namespace kestrune::app {

qsizetype shownTextLength(QStringView text, qsizetype maxClusters) {
  if (maxClusters <= 0) return 0;
  // Short text holds few units per cluster by its length alone.
  if (text.size() <= std::min(maxClusters, kShownClusterUnits)) return text.size();
  // Every cluster kept has at most kShownClusterUnits units, so the window holds all of them and
  // one unit more; the finder never sees the rest of the text.
  const qsizetype window = std::min(text.size(), maxClusters * kShownClusterUnits + 1);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), window);
  qsizetype start = 0;
  for (qsizetype clusters = 0; clusters < maxClusters; ++clusters) {
    const qsizetype end = finder.toNextBoundary();
    if (end < 0) return start;
    // The window ends inside a cluster only when that cluster is too long, so it is cut here.
    if (end - start > kShownClusterUnits) {
      qsizetype cut = start + kShownClusterUnits;
      if (text[cut - 1].isHighSurrogate()) --cut;
      return cut;
    }
    if (end == text.size()) return end;
    start = end;
  }
  return start;
}

namespace {

constexpr QChar kEllipsis(u'\u2026');
constexpr QChar kFirstStrongIsolate(u'\u2068');
constexpr QChar kPopDirectionalIsolate(u'\u2069');
constexpr QChar kPopDirectionalFormatting(u'\u202C');
// Deeper nesting than this is not passed on: the bidirectional algorithm stops counting at 125
// levels, and no honest text comes near.
constexpr std::size_t kMaxNesting = 60;

bool opensIsolate(QChar c) {
  return c == u'\u2066' || c == u'\u2067' || c == u'\u2068';
}
bool opensEmbedding(QChar c) {
  return c == u'\u202A' || c == u'\u202B' || c == u'\u202D' || c == u'\u202E';
}
// The characters that end a paragraph for the bidirectional algorithm.
bool endsParagraph(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\u001C' || c == u'\u001D' || c == u'\u001E' ||
         c == u'\u0085' || c == u'\u2029';
}

// Copies `text` to `out` with the direction marks balanced: what would close more than the text
// opened is left out, and what it leaves open is closed at its end and before each paragraph
// break. When `reopen` is set, every paragraph after a break starts inside a new isolate; the
// caller opens the first one and closes the last.
void appendBalanced(QString& out, QStringView text, bool reopen, bool doubleAmpersands) {
  // Per open mark whether it is an isolate (true) or an embedding (false).
  std::vector<bool> open;
  auto closeAll = [&] {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      out += *it ? kPopDirectionalIsolate : kPopDirectionalFormatting;
    open.clear();
  };
  for (const QChar c : text) {
    if (opensIsolate(c) || opensEmbedding(c)) {
      if (open.size() >= kMaxNesting) continue;
      open.push_back(opensIsolate(c));
    } else if (c == kPopDirectionalIsolate) {
      // Closes the innermost isolate the text opened and the embeddings inside it.
      const auto isolate = std::find(open.rbegin(), open.rend(), true);
      if (isolate == open.rend()) continue;
      open.erase(std::prev(isolate.base()), open.end());
    } else if (c == kPopDirectionalFormatting) {
      if (open.empty() || open.back()) continue;
      open.pop_back();
    } else if (endsParagraph(c)) {
      closeAll();
      if (reopen) out += kPopDirectionalIsolate;
      out += c;
      if (reopen) out += kFirstStrongIsolate;
      continue;
    } else if (doubleAmpersands && c == u'&') {
      out += c;
    }
    out += c;
  }
  closeAll();
}

QString isolated(const QString& text, qsizetype maxClusters, bool doubleAmpersands) {
  const qsizetype shown = shownTextLength(text, maxClusters);
  QString out;
  out.reserve(shown + 8);
  out += kFirstStrongIsolate;
  appendBalanced(out, QStringView(text).left(shown), true, doubleAmpersands);
  out += kPopDirectionalIsolate;
  if (shown < text.size()) out += kEllipsis;
  return out;
}

}  // namespace

QString boundedText(const QString& text, qsizetype maxClusters) {
  const qsizetype shown = shownTextLength(text, maxClusters);
  if (shown >= text.size()) return text;
  return withClosedEllipsis(text.left(shown));
}

QString withClosedEllipsis(const QString& shown) {
  // Only the last paragraph's marks can reach the ellipsis.
  qsizetype start = shown.size();
  while (start > 0 && !endsParagraph(shown[start - 1])) --start;
  QString out = shown.left(start);
  out.reserve(shown.size() + 8);
  appendBalanced(out, QStringView(shown).mid(start), false, false);
  out += kEllipsis;
  return out;
}

QString isolatedText(const QString& text, qsizetype maxClusters) {
  return isolated(text, maxClusters, false);
}

QString isolatedMenuText(const QString& text, qsizetype maxClusters) {
  return isolated(text, maxClusters, true);
}

}  // namespace kestrune::app
