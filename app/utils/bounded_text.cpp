#include "app/utils/bounded_text.h"

#include <QTextBoundaryFinder>
#include <algorithm>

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

QString boundedText(const QString& text, qsizetype maxClusters) {
  const qsizetype shown = shownTextLength(text, maxClusters);
  if (shown >= text.size()) return text;
  return text.left(shown) + QChar(u'\u2026');
}

}  // namespace kestrune::app
