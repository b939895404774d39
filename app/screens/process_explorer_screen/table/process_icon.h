#pragma once

// A process's picture: its application icon from the icon cache, or a coloured square with the
// first character of its name. Painted by the table's cells and shown as a widget elsewhere.

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/utils/host_system.h"

class QPainter;

namespace kestrune::app {

struct KestrunePalette;
class CellTextCache;

// The largest icon file read, in bytes.
inline constexpr qint64 kMaxProcessIconFileBytes = 4 * 1024 * 1024;

// The file an icon address names: a "file://" URI's percent-decoded path, or any other text taken
// as a path; none for a URI that does not parse or has another scheme.
std::optional<QString> resolveIconFile(const QString& iconUri);

// The icon decoded at `pixels` square, or a null image when the address names no regular file
// inside the icon cache of at most 4 MiB or the file does not decode. Results are cached.
QImage loadProcessIconImage(const QString& iconUri, int pixels);

// Hue in degrees for a name: h = (h * 31 + c) mod 65536 over its UTF-16 units, then h mod 360.
int nameHue(const QString& name);

// The upper-cased first user-perceived character of a name, "?" for an empty name.
QString processInitialText(const QString& name);

// A square with a coloured initial, the stand-in for a process without a readable icon.
class ProcessInitial : public QWidget {
 public:
  explicit ProcessInitial(int size = 20, QWidget* parent = nullptr);

  void setName(const QString& name);
  const QString& name() const { return name_; }
  QSize sizeHint() const override { return {size_, size_}; }

  // Paints the initial of `name` into `rect` (the tile colour follows the palette's darkness);
  // with `texts`, the initial's layout is kept there.
  static void paint(QPainter& painter, const QRectF& rect, const QString& name,
                    const KestrunePalette& palette, CellTextCache* texts = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  QString name_;
};

// A process's application icon at `size`, or its initial when the icon cannot be shown.
class ProcessIcon : public QWidget {
 public:
  explicit ProcessIcon(int size = 20, QWidget* parent = nullptr);

  void setProcess(const QString& displayName, const std::optional<QString>& iconUri);
  QSize sizeHint() const override { return {size_, size_}; }

  // Paints the icon (rounded corners of 0.22 x the size) or the initial into `rect`; with
  // `texts`, the initial's layout is kept there.
  static void paint(QPainter& painter, const QRectF& rect, const QString& displayName,
                    const std::optional<QString>& iconUri, const KestrunePalette& palette,
                    qreal devicePixelRatio, CellTextCache* texts = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  QString displayName_;
  std::optional<QString> iconUri_;
};

}  // namespace kestrune::app
