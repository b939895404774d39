#pragma once

// Two small status marks: the rail footer's live dot and the window header's logo.

#include <QWidget>

namespace kestrune::app {

// A green dot with a halo while sampling is live, a muted dot while not, a lock while the tree is
// locked.
class KsLiveDot : public QWidget {
  Q_OBJECT

 public:
  explicit KsLiveDot(QWidget* parent = nullptr);

  // Whether sampling is live (green dot and halo).
  void setLive(bool live);
  // Whether the tree is locked (the lock glyph instead of the dot).
  void setLocked(bool locked);

  bool isLive() const { return live_; }
  bool isLocked() const { return locked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool live_ = false;
  bool locked_ = false;
};

// The application's mark, 18 × 18 with rounded corners.
class KsLogoMark : public QWidget {
  Q_OBJECT

 public:
  explicit KsLogoMark(QWidget* parent = nullptr);

  // The mark's picture as an icon (also the window icon).
  static QIcon windowIcon();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrune::app
