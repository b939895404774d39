#pragma once

// A row of mutually exclusive choices in one bordered box (the inspector's subtree/own switch).

#include <QVariant>
#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

class KsSegment;

// The box of segments, one per value in order, hairline dividers between neighbours.
class KsSegmentedButton : public KsControl {
  Q_OBJECT

 public:
  explicit KsSegmentedButton(QWidget* parent = nullptr);

  // The values, in order; rebuilds the segments.
  void setValues(const QVariantList& values);
  // How a value is labelled (plain text); QVariant::toString unless set.
  void setLabelFunction(std::function<QString(const QVariant&)> label);
  // The value shown selected.
  void setSelected(const QVariant& value);
  // Called with a segment's value when it is tapped.
  void setOnSelected(std::function<void(const QVariant&)> onSelected);

  // The segments, in value order.
  const QList<KsSegment*>& segments() const { return segments_; }
  QSize sizeHint() const override;

 protected:
  std::vector<QColor> lookColors() const override { return {}; }
  bool activatable() const override { return false; }
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void layoutSegments();

  QVariantList values_;
  QVariant selected_;
  std::function<QString(const QVariant&)> label_;
  std::function<void(const QVariant&)> onSelected_;
  QList<KsSegment*> segments_;
};

// One choice: a mono label, accent on accent wash while selected.
class KsSegment : public KsControl {
  Q_OBJECT

 public:
  KsSegment(QVariant value, QString label, QWidget* parent = nullptr);

  // The selected look.
  void setSelected(bool selected);
  // Called with the segment's value when it is tapped.
  void setOnSelected(std::function<void(const QVariant&)> onSelected);

  bool isSelected() const { return selected_; }
  const QVariant& value() const { return value_; }
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override;
  double glowRadius() const override { return 7; }
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariant value_;
  QString label_;
  bool selected_ = false;
  std::function<void(const QVariant&)> onSelected_;
};

}  // namespace kestrune::app
