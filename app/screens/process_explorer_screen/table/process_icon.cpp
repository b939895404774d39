/*
 * Loads application icons from files inside the process icon cache directory, decodes them at a
 * requested pixel size and caches the results, failed loads included. It also paints either the
 * icon clipped to a rounded square or a fallback tile with the name's initial, coloured by a hash
 * of the name. The loading path runs loadProcessIconImage, then decodeIcon, then resolveIconFile
 * and readRegularFile. The static paint functions serve table cells directly, and the two widgets'
 * paintEvent calls them with their stored values.
 */
#include "app/screens/process_explorer_screen/table/process_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCache>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "app/screens/process_explorer_screen/table/cell_text_cache.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

// Decoded icons and failed loads (as null images) by address and pixel size.
QCache<QString, QImage>& iconCache() {
  // The cache holds at most 512 cost units and each insert costs 1. Null images are stored too, so
  // a failed address is not read again while its entry remains.
  static QCache<QString, QImage> cache(512);
  return cache;
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole regular file at `canonicalPath` without blocking on FIFOs or devices, when this
// user owns it: a file another user put there is not shown as an application's icon.
std::optional<QByteArray> readRegularFile(const QString& canonicalPath) {
  FileDescriptor file;
  const QByteArray native = QFile::encodeName(canonicalPath);
  do {
    // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOFOLLOW refuses a symlink as the last
    // path component. The call is retried only when a signal interrupted it.
    file.fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  // fstat checks the descriptor that was actually opened, so the file tested is the one read. It
  // must be a regular file owned by the effective user.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::nullopt;
  // The size is checked before any memory is allocated; a file larger than 4 MiB is refused.
  if (info.st_size < 0 || info.st_size > kMaxProcessIconFileBytes) return std::nullopt;
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(info.st_size));
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::read(file.fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes (end of file, for example when the file shrank) or an error ends the loop.
    // The truncate that follows keeps only the bytes actually read.
    if (n <= 0) break;
    done += n;
  }
  bytes.truncate(done);
  return bytes;
}

QImage decodeIcon(const QString& iconUri, int pixels) {
  const std::optional<QString> path = resolveIconFile(iconUri);
  if (!path || path->isEmpty()) return {};
  // Both paths are canonical, so symlinks are resolved. A link that points out of the directory
  // therefore fails the prefix test below.
  const QString directory = QFileInfo(processIconCacheDirectory()).canonicalFilePath();
  const QString canonical = QFileInfo(*path).canonicalFilePath();
  if (directory.isEmpty() || canonical.isEmpty()) return {};
  // A cache folder of another user (made before this user's) is not trusted at all.
  if (QFileInfo(directory).ownerId() != ::geteuid()) return {};
  // The added '/' stops a sibling such as "<dir>x" from matching; the file must lie inside the
  // directory.
  if (!canonical.startsWith(directory + u'/')) return {};
  const std::optional<QByteArray> bytes = readRegularFile(canonical);
  if (!bytes || bytes->isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(*bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The reader decodes straight to a pixels × pixels square, whatever the source's size.
  reader.setScaledSize(QSize(pixels, pixels));
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool isDarkPalette(const KestrunePalette& palette) {
  return palette.windowBackground.lightnessF() < 0.5;
}

}  // namespace

std::optional<QString> resolveIconFile(const QString& iconUri) {
  if (!iconUri.startsWith(QStringLiteral("file://"))) return iconUri;
  const QUrl url(iconUri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("file")) return std::nullopt;
  return url.toLocalFile();
}

QImage loadProcessIconImage(const QString& iconUri, int pixels) {
  // The key is the size, then the address, for example "20|/path/icon.png", so each size of the
  // same icon has its own entry.
  const QString key = QString::number(pixels) + u'|' + iconUri;
  if (const QImage* cached = iconCache().object(key)) return *cached;
  QImage image = decodeIcon(iconUri, pixels);
  iconCache().insert(key, new QImage(image));
  return image;
}

int nameHue(const QString& name) {
  unsigned h = 0;
  // Reducing modulo 65536 at each step keeps h within 16 bits. Example: "ab" gives 97, then 97 ×
  // 31 + 98 = 3105, and 3105 mod 360 = 225 degrees.
  for (const QChar c : name) h = (h * 31u + c.unicode()) % 65536u;
  return static_cast<int>(h % 360u);
}

QString processInitialText(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  // Cutting at the first grapheme boundary keeps surrogate pairs and combining marks together. If
  // no boundary is found past 0, one UTF-16 unit is taken.
  const qsizetype end = finder.toNextBoundary();
  const QString first = name.left(end > 0 ? end : 1);
  return first.toUpper();
}

ProcessInitial::ProcessInitial(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
}

void ProcessInitial::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void ProcessInitial::paint(QPainter& painter, const QRectF& rect, const QString& name,
                           const KestrunePalette& palette, CellTextCache* texts) {
  // The tile uses saturation 0.42, with lightness 0.46 on a dark palette and 0.52 on a light one.
  const double lightness = isDarkPalette(palette) ? 0.46 : 0.52;
  const QColor tile = QColor::fromHslF(static_cast<float>(nameHue(name)) / 360.0f, 0.42f,
                                       static_cast<float>(lightness));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(rect, 5, 5);
  // The initial's font size is 0.48 of the tile's height, for example 9.6 for a 20 px tile.
  QFont font = KestruneType::ui(Qt::white, 0.48 * rect.height(), 800).font;
  painter.setFont(font);
  painter.setPen(Qt::white);
  if (texts != nullptr) {
    // The initial is never elided: its entry is kept for a width it always fits.
    constexpr double kUnelided = 1.0e6;
    CellTextCache::draw(
        painter, texts->entry(painter, QFontMetricsF(font), processInitialText(name), kUnelided),
        rect, Qt::AlignCenter);
  } else {
    painter.drawText(rect, Qt::AlignCenter, processInitialText(name));
  }
  painter.restore();
}

void ProcessInitial::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), name_, paletteFor(this));
}

ProcessIcon::ProcessIcon(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
}

void ProcessIcon::setProcess(const QString& displayName, const std::optional<QString>& iconUri) {
  // Unchanged values skip the repaint.
  if (displayName == displayName_ && iconUri == iconUri_) return;
  displayName_ = displayName;
  iconUri_ = iconUri;
  update();
}

void ProcessIcon::paint(QPainter& painter, const QRectF& rect, const QString& displayName,
                        const std::optional<QString>& iconUri, const KestrunePalette& palette,
                        qreal devicePixelRatio, CellTextCache* texts) {
  QImage image;
  if (iconUri && !iconUri->isEmpty()) {
    // Decode size is ceil(dpr × width) clamped to 16..96. A 20 px rect at dpr 1.5 gives 30, and a
    // 12 px rect at dpr 1 gives 16.
    const int pixels =
        std::clamp(static_cast<int>(std::ceil(devicePixelRatio * rect.width())), 16, 96);
    image = loadProcessIconImage(*iconUri, pixels);
  }
  // With no address, an empty one, or a load that failed, the initial tile is drawn instead.
  if (image.isNull()) {
    ProcessInitial::paint(painter, rect, displayName, palette, texts);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // The corner radius is 0.22 of the width, 4.4 px for a 20 px icon.
  const double radius = 0.22 * rect.width();
  clip.addRoundedRect(rect, radius, radius);
  // IntersectClip narrows any clip the caller already set, such as the cell's, rather than
  // replacing it.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.drawImage(rect, image);
  painter.restore();
}

void ProcessIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), displayName_, iconUri_, paletteFor(this), devicePixelRatioF());
}

}  // namespace kestrune::app
