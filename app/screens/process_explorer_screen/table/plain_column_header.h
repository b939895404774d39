#pragma once

#include <QHeaderView>

namespace kestrune::app {

// The table's header row until the full column header is installed: the localised labels on the
// raised surface, numeric columns right-aligned, a divider along the right and bottom edges.
class PlainColumnHeader : public QHeaderView {
 public:
  explicit PlainColumnHeader(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrune::app
