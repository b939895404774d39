#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kestrune::app {

// The inspector's column: clipped to an animated width (the inspector width, or 0 while hidden);
// the inspector inside keeps its full width and slides 4 % right and fades out while hidden.
class InspectorArea : public QWidget {
 public:
  explicit InspectorArea(QWidget* parent = nullptr);

  // Places the inspector widget (the area owns it).
  void setInspector(QWidget* inspector);
  QWidget* inspector() const { return inspector_; }

  // Moves towards `visible` at `width`, animated over the motion time when `animate` is set.
  void setTarget(bool visible, double width, bool animate);

  bool targetVisible() const { return visible_; }
  // The clip width now, the slide offset and opacity now.
  double currentWidth() const { return width_; }
  double currentSlide() const { return slide_; }
  double currentOpacity() const { return opacity_; }
  bool isAnimating() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Frame {
    double width = 0;
    double slide = 0;
    double opacity = 0;
  };

  void applyFrame(const Frame& frame);

  QPointer<QWidget> inspector_;
  QGraphicsOpacityEffect* fade_ = nullptr;
  QVariantAnimation* animation_;
  Frame from_;
  Frame to_;
  bool visible_ = true;
  double inspectorWidth_ = 360;
  double width_ = 0;
  double slide_ = 0;
  double opacity_ = 1;
};

}  // namespace kestrune::app
