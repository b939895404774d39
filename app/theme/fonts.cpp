#include "app/theme/fonts.h"

#include <QFontDatabase>
#include <QString>

namespace kestrune::app {

bool registerKestruneFonts() {
  static const bool loaded = [] {
    // Weight 800 has no face of its own; the font database takes the nearest (Bold or Black).
    static constexpr const char* kFaces[] = {
        "Geist-Regular",    "Geist-Medium",       "Geist-SemiBold",
        "Geist-Bold",       "Geist-Black",        "GeistMono-Regular",
        "GeistMono-Medium", "GeistMono-SemiBold", "GeistMono-Bold"};
    bool all = true;
    for (const char* face : kFaces) {
      const QString path =
          QStringLiteral(":/fonts/") + QLatin1String(face) + QStringLiteral(".ttf");
      if (QFontDatabase::addApplicationFont(path) < 0) all = false;
    }
    return all;
  }();
  return loaded;
}

}  // namespace kestrune::app
