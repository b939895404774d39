#pragma once

// The inspector's tab strip: labels over a hairline, the current one underlined in accent. It
// follows a current-index object that its owner shares with the pages it switches.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

// The current tab's index, shared by a tab bar and whatever shows the tabs' pages.
class KsTabIndex : public QObject {
  Q_OBJECT

 public:
  // An index over `count` tabs, starting at 0.
  explicit KsTabIndex(int count, QObject* parent = nullptr);

  int currentIndex() const { return index_; }
  int count() const { return count_; }
  // Moves to `index` (ignored outside 0..count-1); emits currentIndexChanged when it changes.
  void setCurrentIndex(int index);

 signals:
  // The current index changed.
  void currentIndexChanged(int index);

 private:
  int count_;
  int index_ = 0;
};

class KsTab;

// The bar (see the file comment); without an index object the first tab shows selected and taps do
// nothing.
class KsTabBar : public QWidget {
  Q_OBJECT

 public:
  explicit KsTabBar(QWidget* parent = nullptr);

  // The tabs' labels (plain text), in order.
  void setLabels(const QStringList& labels);
  // The index object followed; null follows none.
  void setTabIndex(KsTabIndex* index);

  // The tabs, in label order.
  const QList<KsTab*>& tabs() const { return tabs_; }
  // The tab shown selected.
  int selectedIndex() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void refreshSelection();
  void layoutTabs();
  // Scrolls the row so the selected tab shows whole, where the bar is wide enough for it.
  void revealSelected();

  QList<KsTab*> tabs_;
  QPointer<KsTabIndex> index_;
  QMetaObject::Connection indexConnection_;
  int scroll_ = 0;
};

// One tab: its label, bold and primary while selected, with an accent underline.
class KsTab : public KsControl {
  Q_OBJECT

 public:
  explicit KsTab(QString label, QWidget* parent = nullptr);

  // The selected look.
  void setSelected(bool selected);
  // Called when the tab is tapped.
  void setOnTap(std::function<void()> onTap);

  bool isSelected() const { return selected_; }
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool selected_ = false;
  std::function<void()> onTap_;
};

}  // namespace kestrune::app
