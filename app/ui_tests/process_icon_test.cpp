/*
 * Tests the process icon helpers. loadProcessIconImage decodes a PNG only when it is a regular,
 * readable image file inside processIconCacheDirectory(). resolveIconFile turns file URIs and
 * plain paths into local paths. ProcessIcon::paint draws a hued initial tile whenever no icon
 * decodes, and the tile's hue and letter come from nameHue and processInitialText. The tests share
 * the real cache directory, so each one works in its own uniquely named subfolder or redirects
 * XDG_CACHE_HOME.
 */
#include "app/screens/process_explorer_screen/table/process_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {
namespace {

// A folder of its own inside the icon cache, removed afterwards.
class IconCacheFolder {
 public:
  // A UUID in the folder name keeps concurrent test runs from touching each other's files; mkpath
  // also creates the cache directory itself if it is absent.
  IconCacheFolder()
      : path_(processIconCacheDirectory() + QStringLiteral("/test-") +
              QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QDir().mkpath(path_);
  }
  // Recursive removal also takes the FIFO, the symlink and the oversized file that the tests leave
  // inside.
  ~IconCacheFolder() { QDir(path_).removeRecursively(); }
  QString file(const QString& name) const { return path_ + u'/' + name; }

 private:
  QString path_;
};

// Writes a solid 64 by 64 PNG and returns the same path, so a call can be used inline where a path
// is expected.
QString writePng(const QString& path, QColor colour) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(path, "PNG"));
  return path;
}

TEST(ProcessIconFile, OnlyRegularFilesInsideTheCacheDecode) {
  IconCacheFolder cache;
  QTemporaryDir outside;
  const QString good = writePng(cache.file(QStringLiteral("ok icon.png")), Qt::red);
  const QString elsewhere = writePng(outside.filePath(QStringLiteral("a.png")), Qt::red);
  const QString fifo = cache.file(QStringLiteral("pipe.png"));
  // The FIFO carries a .png name but is not a regular file, so the loader has to reject it by
  // type.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString link = cache.file(QStringLiteral("link.png"));
  // The link's own path lies inside the cache while its target lies outside it.
  ASSERT_TRUE(QFile::link(elsewhere, link));
  const QString big = cache.file(QStringLiteral("big.png"));
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing to one byte over kMaxProcessIconFileBytes creates a file whose content is all zero
    // bytes.
    ASSERT_TRUE(file.resize(kMaxProcessIconFileBytes + 1));
  }
  const QString foreign = writePng(cache.file(QStringLiteral("foreign.png")), Qt::red);
  // Only root can hand a file to uid 65534; without root, "foreign" stays owned by the test user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  }
  const QString junk = cache.file(QStringLiteral("junk.png"));
  {
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
  }

  const struct {
    const char* label;
    QString uri;
    bool decodes;
  } cases[] = {
      {"file URI with a percent-encoded blank",
       QUrl::fromLocalFile(good).toString(QUrl::FullyEncoded), true},
      {"plain path", good, true},
      {"empty", QString(), false},
      {"missing file", QUrl::fromLocalFile(cache.file(QStringLiteral("gone.png"))).toString(),
       false},
      {"other scheme", QStringLiteral("https://example.invalid/a.png"), false},
      {"FIFO (would block a plain open)", fifo, false},
      {"outside the cache", elsewhere, false},
      {"dot-dot out of the cache", cache.file(QStringLiteral("../../")) + elsewhere, false},
      {"symlink leading out of the cache", link, false},
      {"larger than 4 MiB", big, false},
      {"not an image", junk, false},
      {"the cache folder itself", processIconCacheDirectory(), false},
      // Without root the file stays the test's own and decodes.
      {"a PNG another user put in the cache", foreign, !root},
  };
  // Every decoded 64 by 64 image must come back scaled to the requested 40 by 40.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const QImage image = loadProcessIconImage(c.uri, 40);
    EXPECT_EQ(!image.isNull(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(image.size(), QSize(40, 40));
    }
  }
}

TEST(ProcessIconFile, ACacheFolderOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  QTemporaryDir home;
  // Pointing XDG_CACHE_HOME at a temporary home moves processIconCacheDirectory() under it, as the
  // next assertion checks; the old value is put back at the end.
  const QByteArray saved = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
  const QString folder = processIconCacheDirectory();
  ASSERT_TRUE(folder.startsWith(home.path() + u'/'));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString uri =
      QUrl::fromLocalFile(writePng(folder + QStringLiteral("/a.png"), Qt::red)).toString();
  const QByteArray native = QFile::encodeName(folder);
  // While the folder belongs to uid 65534 nothing in it loads; once ownership returns to the
  // effective user, the same URI decodes.
  ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
  EXPECT_TRUE(loadProcessIconImage(uri, 41).isNull());
  ASSERT_EQ(::chown(native.constData(), ::geteuid(), ::getegid()), 0);
  EXPECT_FALSE(loadProcessIconImage(uri, 42).isNull());
  qputenv("XDG_CACHE_HOME", saved);
}

TEST(ProcessIconFile, UriResolution) {
  // The percent-encoded UTF-8 bytes decode to one character, and a malformed escape yields
  // std::nullopt.
  EXPECT_EQ(resolveIconFile(QStringLiteral("file:///tmp/process-icons/%C3%9C.png")),
            QStringLiteral("/tmp/process-icons/\u00DC.png"));
  EXPECT_EQ(resolveIconFile(QStringLiteral("/tmp/x.png")), QStringLiteral("/tmp/x.png"));
  EXPECT_EQ(resolveIconFile(QStringLiteral("file://%zz")), std::nullopt);
}

// Paints a 20-pixel icon on white and returns the centre pixel's colour.
QRgb paintedCentre(const QString& name, const std::optional<QString>& uri) {
  // The icon fills the whole 20 by 20 canvas, so the pixel sampled at (3, 10) shows either the
  // tile or the image.
  QImage canvas(20, 20, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  ProcessIcon::paint(painter, QRectF(0, 0, 20, 20), name, uri, KestrunePalette::light(), 1.0);
  painter.end();
  return canvas.pixel(3, 10);
}

TEST(ProcessIcon, FallsBackToTheInitialTile) {
  IconCacheFolder cache;
  const QString good = writePng(cache.file(QStringLiteral("blue.png")), Qt::blue);
  // nameHue gives degrees, so dividing by 360 gives the 0 to 1 hue fromHslF expects; 0.42 and 0.52
  // are the saturation and lightness the expected tile colour uses.
  const float hue = static_cast<float>(nameHue(QStringLiteral("finder"))) / 360.0f;
  const QRgb tile = QColor::fromHslF(hue, 0.42f, 0.52f).rgb();
  EXPECT_EQ(paintedCentre(QStringLiteral("finder"), std::nullopt), tile);
  // A URI with another scheme falls back to the tile, just as a missing URI does.
  EXPECT_EQ(paintedCentre(QStringLiteral("finder"), QStringLiteral("ftp://x/y.png")), tile);
  EXPECT_EQ(paintedCentre(QStringLiteral("finder"), good), QColor(Qt::blue).rgb());
}

TEST(ProcessInitial, HueAndFirstGrapheme) {
  EXPECT_EQ(nameHue(QStringLiteral("a")), 97);
  EXPECT_EQ(nameHue(QStringLiteral("abc")), 218);
  EXPECT_EQ(nameHue(QString()), 0);
  EXPECT_EQ(processInitialText(QStringLiteral("finder")), "F");
  EXPECT_EQ(processInitialText(QString()), "?");
  // An accent written as a combining mark stays with its letter; an emoji pair is one character.
  EXPECT_EQ(processInitialText(QStringLiteral("e\u0301clair")), QStringLiteral("E\u0301"));
  EXPECT_EQ(processInitialText(QStringLiteral("\U0001F600x")), QStringLiteral("\U0001F600"));
}

}  // namespace
}  // namespace kestrune::app
