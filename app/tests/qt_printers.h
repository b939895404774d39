#pragma once

// How a failed comparison prints Qt's texts: as the text in quotes, not as one "2-byte object" per
// UTF-16 unit. The build includes this header ahead of every file of the app's test suites, so
// every file prints a QString the same way (a printer seen by some files only would give the
// template that prints QString two meanings in one program).
//
// Printable characters are written as UTF-8; quotes and backslashes are escaped, line breaks and
// tabs as \n, \r and \t, and every other character that shows nothing or looks like another
// (controls, the bidi isolates, lone surrogates, spaces other than U+0020) as \u{hex}, so texts
// that differ only there read differently.

#include <QString>
#include <QStringList>
#include <cstdio>
#include <ostream>

QT_BEGIN_NAMESPACE

// Writes `text` in quotes (gtest finds it through the argument's namespace).
inline void PrintTo(const QString& text, std::ostream* out) {
  const auto escape = [out](char32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code));
    *out << buffer;
  };
  *out << '"';
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar unit = text[i];
    if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(unit, text[i + 1]);
      if (QChar::isPrint(code)) {
        *out << text.mid(i, 2).toStdString();
      } else {
        escape(code);
      }
      ++i;
      continue;
    }
    switch (unit.unicode()) {
      case u'"':
        *out << "\\\"";
        break;
      case u'\\':
        *out << "\\\\";
        break;
      case u'\n':
        *out << "\\n";
        break;
      case u'\r':
        *out << "\\r";
        break;
      case u'\t':
        *out << "\\t";
        break;
      default:
        // Spaces other than the plain one (no-break, narrow) are told apart from it.
        if (unit.isPrint() && !unit.isSurrogate() &&
            (unit.category() != QChar::Separator_Space || unit == u' ')) {
          *out << QString(unit).toStdString();
        } else {
          escape(unit.unicode());
        }
    }
  }
  *out << '"';
}

// Writes `list` as { "first", "second" }.
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    *out << (i == 0 ? " " : ", ");
    PrintTo(list[i], out);
  }
  *out << (list.isEmpty() ? "}" : " }");
}

QT_END_NAMESPACE
