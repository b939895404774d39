#pragma once
// The rail's building blocks: section titles, placeholders and the 30-high entry plates with their
// selection dot, label and detail.

#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "app/components/ks_control.h"
#include "app/models/snapshot_entry.h"

namespace kestrune::app {

class KsIconButton;

// A section's title row: a 12-px muted glyph, the title upper-cased in the eyebrow style, and an
// optional small button at the right.
class RailSectionLabel : public QWidget {
  Q_OBJECT

 public:
  RailSectionLabel(QString icon, QString title, KsIconButton* trailing, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  KsIconButton* trailing() const { return trailing_; }
  QSize sizeHint() const override { return {160, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString icon_;
  QString title_;
  KsIconButton* trailing_;
};

// A small muted placeholder text in an empty section, wrapped onto more lines when the rail is too
// narrow for it.
class RailEmptyText : public QWidget {
  Q_OBJECT

 public:
  explicit RailEmptyText(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override { return {160, heightForWidth(160)}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF textRect(const QRectF& area) const;

  QString text_;
};

// A 30-high rounded plate: selection or hover wash, an accent dot that grows in while selected, and
// a tap action.
class RailButtonPlate : public KsControl {
  Q_OBJECT

 public:
  explicit RailButtonPlate(std::function<void()> onTap, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  // How far the dot has grown in (0 hidden, 1 full).
  double dotProgress() const { return dot_; }
  // How often the plate was painted (for tests of the repaint economy).
  int paintCount() const { return paintCount_; }
  QSize sizeHint() const override { return {170, 30}; }

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override;
  double glowRadius() const override { return 7; }
  void paintEvent(QPaintEvent* event) override;
  // Where the content starts after the dot and its gap.
  double contentLeft() const;
  // Paints the content into `rect`; the plate has painted its wash and dot.
  virtual void paintContent(QPainter& painter, const QRectF& rect) = 0;

 private:
  std::function<void()> onTap_;
  bool selected_ = false;
  double dot_ = 0;
  QVariantAnimation dotAnimation_;
  int paintCount_ = 0;
};

// A rail entry: an optional leading widget, the label (one line) and a muted mono detail.
class RailInfoButton : public RailButtonPlate {
  Q_OBJECT

 public:
  RailInfoButton(QString label, QWidget* leading, QString detail, bool selected,
                 std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  const QString& detail() const { return detail_; }

 protected:
  void paintContent(QPainter& painter, const QRectF& rect) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeLeading();

  QString label_;
  QWidget* leading_;
  QString detail_;
};

// A saved snapshot's entry: its time and process count (or that it is loading); a secondary click
// offers export and delete.
class SnapshotRailButton : public RailInfoButton {
  Q_OBJECT

 public:
  SnapshotRailButton(SnapshotEntryPtr entry, bool selected, bool loading,
                     std::function<void(QString)> load,
                     std::function<void(SnapshotEntryPtr)> exportEntry,
                     std::function<void(SnapshotEntryPtr)> deleteEntry, QWidget* parent = nullptr);
  const SnapshotEntryPtr& entry() const { return entry_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  SnapshotEntryPtr entry_;
  std::function<void(SnapshotEntryPtr)> export_;
  std::function<void(SnapshotEntryPtr)> delete_;
};

}  // namespace kestrune::app
