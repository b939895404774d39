#pragma once

// Text that other users control (process names, paths, command lines, error texts) can be
// megabytes long, or one letter under a million combining marks; laying it out whole stalls the
// event loop for seconds to minutes. Every place that lays such text out shows a bounded prefix;
// copy and export keep the whole value.

#include <QString>
#include <QStringView>

namespace kestrune::app {

// How many grapheme clusters a shown name (a cell, a rail entry, a title, a menu item) keeps.
inline constexpr qsizetype kShownNameClusters = 256;
// How many grapheme clusters a shown value (a detail row, a notice, a banner, a dialog) keeps.
inline constexpr qsizetype kShownValueClusters = 4096;
// The longest grapheme cluster shown, in UTF-16 code units; a longer one is cut after this many
// units and the shown text ends there.
inline constexpr qsizetype kShownClusterUnits = 32;

// The length in UTF-16 code units of the prefix of `text` that is shown: at most `maxClusters`
// grapheme clusters, ending early inside a cluster longer than kShownClusterUnits (never between
// the two halves of a surrogate pair). Reads at most maxClusters * kShownClusterUnits + 1 units of
// `text`, however long it is.
qsizetype shownTextLength(QStringView text, qsizetype maxClusters);

// `text` unchanged when all of it is shown, else its shown prefix followed by "…". The ellipsis
// stands after every direction mark the prefix left open is closed, so it ends the shown text
// whatever marks the text holds.
QString boundedText(const QString& text, qsizetype maxClusters);

// Outside text as it is placed in a sentence or a control: its shown prefix between U+2068 and
// U+2069, followed by "…" when it was cut. Direction marks inside cannot reach the words around
// it: the isolates and embeddings it opens are closed before the U+2069, a U+2069 that would close
// the isolate early is left out, and each paragraph break reopens the isolate. The ellipsis stands
// outside the isolate, at the end of what was cut.
QString isolatedText(const QString& text, qsizetype maxClusters);

// isolatedText for a menu entry or a button: "&" is doubled, so that it shows as written and never
// becomes a keyboard shortcut.
QString isolatedMenuText(const QString& text, qsizetype maxClusters);

// `shown` (a prefix of a text, cut to fit) with the isolates and embeddings it left open closed,
// followed by "…": the ellipsis after the cut, never turned around by the text's direction marks.
QString withClosedEllipsis(const QString& shown);

}  // namespace kestrune::app
