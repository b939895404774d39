/*
 * Builds everything the application sets for one brightness: a Fusion-based proxy style with thin
 * overlay scroll bars, a QPalette filled from the explorer palette and a generated scheme, and the
 * named text styles. For each scroll bar, polish attaches a ScrollActivity child that restarts a
 * short single-shot timer whenever the bar's value or range changes. drawComplexControl asks that
 * helper, and the bar's hover and press state, whether to paint the thumb at all. It paints the
 * thumb in the rectangle that subControlRect computes. kestruneScheme keeps one scheme per
 * brightness for the whole run, and buildKestruneTheme combines it with the palette, a QPalette,
 * text styles and a new style object.
 */
#include "app/theme/kestrune_theme.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTimer>
#include <algorithm>

namespace kestrune::app {
namespace {
constexpr int kScrollBarThickness = 8;
constexpr int kScrollBarMinThumb = 24;
// The helper is found again by this object name among the bar's direct children, so polish,
// unpolish and drawComplexControl all rely on it.
constexpr char kActivityName[] = "kestrune-scroll-activity";

// Remembers that a scroll bar moved, so its thumb shows while it scrolls and a moment after.
class ScrollActivity : public QObject {
 public:
  static constexpr int kLingerMs = 1200;

  // The helper is parented to the bar, so it dies with it. A move repaints at once and restarts
  // the timer, and the timeout repaints again, so the thumb disappears once active() turns false.
  explicit ScrollActivity(QScrollBar* bar) : QObject(bar) {
    setObjectName(QLatin1String(kActivityName));
    timer_.setSingleShot(true);
    timer_.setInterval(kLingerMs);
    // qOverload picks the argument-less update() slot out of QWidget's overloads.
    QObject::connect(&timer_, &QTimer::timeout, bar, qOverload<>(&QWidget::update));
    auto moved = [this, bar] {
      timer_.start();
      bar->update();
    };
    // With the helper as the context object, both connections drop when unpolish deletes it.
    QObject::connect(bar, &QAbstractSlider::valueChanged, this, moved);
    QObject::connect(bar, &QAbstractSlider::rangeChanged, this, moved);
  }

  // The result stays true from the latest value or range change until kLingerMs later.
  bool active() const { return timer_.isActive(); }

  // Only direct children are searched, and dynamic_cast yields null if some other child carries
  // the same object name.
  static ScrollActivity* of(const QWidget* bar) {
    if (bar == nullptr) return nullptr;
    return dynamic_cast<ScrollActivity*>(
        bar->findChild<QObject*>(QLatin1String(kActivityName), Qt::FindDirectChildrenOnly));
  }

 private:
  QTimer timer_;
};

}  // namespace

// QProxyStyle takes ownership of the Fusion base it is given.
KestruneStyle::KestruneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void KestruneStyle::polish(QWidget* widget) {
  if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
    // The thumb shows and changes colour under the pointer, and shows while the bar moves.
    bar->setAttribute(Qt::WA_Hover);
    // Qt may polish the same widget more than once; the lookup keeps a bar to a single helper.
    if (ScrollActivity::of(bar) == nullptr) new ScrollActivity(bar);
  }
  QProxyStyle::polish(widget);
}

void KestruneStyle::unpolish(QWidget* widget) {
  if (qobject_cast<QScrollBar*>(widget) != nullptr) {
    widget->setAttribute(Qt::WA_Hover, false);
    // When no helper is found this deletes a null pointer, which does nothing.
    delete ScrollActivity::of(widget);
  }
  QProxyStyle::unpolish(widget);
}

int KestruneStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kScrollBarThickness;
    case PM_ScrollBarSliderMin:
      return kScrollBarMinThumb;
    // Zero spacing lets the 8 px bars sit directly against the view's content.
    case PM_ScrollView_ScrollBarSpacing:
      return 0;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int KestruneStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
  switch (hint) {
    // Zero turns off the scroll bar's context menu.
    case SH_ScrollBar_ContextMenu:
      return 0;
    case SH_ScrollBar_Transient:
      // The bars lie over the content and show only while in use.
      return 1;
    // A click in the track moves the thumb straight to the pointer instead of paging.
    case SH_ScrollBar_MiddleClickAbsolutePosition:
    case SH_ScrollBar_LeftClickAbsolutePosition:
      return 1;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

QRect KestruneStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                    SubControl sub, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr)
    return QProxyStyle::subControlRect(control, option, sub, widget);
  const bool horizontal = bar->orientation == Qt::Horizontal;
  const QRect whole = bar->rect;
  const int length = horizontal ? whole.width() : whole.height();
  // The range is computed in 64 bits so that maximum minus minimum cannot overflow int at extreme
  // limits.
  const qint64 range = static_cast<qint64>(bar->maximum) - bar->minimum;
  int thumb = length;
  // The thumb's share of the length is page / (range + page). With range 0..900, pageStep 100 and
  // a 200 px bar, the share is 0.1, giving 20 px, which is raised to 24. On a bar shorter than 24
  // px the minimum falls back to the bar length. With no range, the thumb fills the bar.
  if (range > 0) {
    const double share =
        static_cast<double>(bar->pageStep) / static_cast<double>(range + bar->pageStep);
    thumb =
        std::clamp(static_cast<int>(length * share), std::min(kScrollBarMinThumb, length), length);
  }
  // Maps sliderPosition into 0..length-thumb, reversed when upsideDown is set. Position 450 of
  // 0..900 on a 200 px bar with a 24 px thumb starts at 88.
  const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                            length - thumb, bar->upsideDown);
  // Turns an offset and size along the bar's axis into a rectangle that spans the bar's full
  // thickness.
  auto span = [&](int from, int size) {
    return horizontal ? QRect(whole.x() + from, whole.y(), size, whole.height())
                      : QRect(whole.x(), whole.y() + from, whole.width(), size);
  };
  switch (sub) {
    case SC_ScrollBarGroove:
      return whole;
    case SC_ScrollBarSlider:
      return span(start, thumb);
    // The page areas are the track before and after the thumb. Together with the thumb they cover
    // the whole length.
    case SC_ScrollBarSubPage:
      return span(0, start);
    case SC_ScrollBarAddPage:
      return span(start + thumb, length - start - thumb);
    default:
      // No arrow buttons.
      return {};
  }
}

void KestruneStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // With nothing to scroll, nothing is drawn, not even on hover.
  if (bar->maximum <= bar->minimum) return;
  // The bar counts as dragged only while pressed with the thumb as the active part. A press in the
  // track does not count.
  const bool dragged =
      (bar->state & State_Sunken) != 0 && (bar->activeSubControls & SC_ScrollBarSlider) != 0;
  const bool hovered = (bar->state & State_MouseOver) != 0;
  const ScrollActivity* activity = ScrollActivity::of(widget);
  // Without a widget there is no helper to ask, so the thumb is drawn as if the bar were moving.
  const bool moving = widget == nullptr || (activity != nullptr && activity->active());
  if (!dragged && !hovered && !moving) return;
  const QColor color = bar->palette.color(dragged || hovered ? QPalette::Mid : QPalette::Midlight);
  const QRectF thumb =
      QRectF(subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget)).adjusted(1, 1, -1, -1);
  // save and restore keep the antialiasing, pen and brush from leaking into the caller's painter.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color);
  const double radius = std::min(thumb.width(), thumb.height()) / 2;
  painter->drawRoundedRect(thumb, radius, radius);
  painter->restore();
}

// setColor without a group sets the Active, Inactive and Disabled groups alike. The loop below
// then overrides only the disabled text roles, so it must come last.
QPalette kestruneQPalette(const KestrunePalette& palette, const TonalScheme& scheme) {
  QPalette qt;
  // Roles the explorer palette names.
  qt.setColor(QPalette::Window, palette.windowBackground);
  qt.setColor(QPalette::WindowText, palette.textPrimary);
  qt.setColor(QPalette::Base, palette.fieldSurface);
  qt.setColor(QPalette::AlternateBase, palette.cardSurface);
  qt.setColor(QPalette::Button, palette.fieldSurface);
  qt.setColor(QPalette::ButtonText, palette.textPrimary);
  qt.setColor(QPalette::Text, palette.textPrimary);
  qt.setColor(QPalette::PlaceholderText, palette.textMuted);
  qt.setColor(QPalette::Highlight, palette.accent);
  qt.setColor(QPalette::HighlightedText, Qt::white);
  qt.setColor(QPalette::Link, palette.accent);
  qt.setColor(QPalette::Mid, palette.strongLine);
  qt.setColor(QPalette::Midlight, palette.hairline);
  // Roles it leaves to the scheme.
  qt.setColor(QPalette::ToolTipBase, scheme.inverseSurface);
  qt.setColor(QPalette::ToolTipText, scheme.onInverseSurface);
  qt.setColor(QPalette::LinkVisited, scheme.tertiary);
  qt.setColor(QPalette::BrightText, scheme.onError);
  qt.setColor(QPalette::Light, scheme.surfaceContainerLowest);
  qt.setColor(QPalette::Dark, scheme.outline);
  qt.setColor(QPalette::Shadow, scheme.shadow);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    qt.setColor(QPalette::Disabled, role, palette.textMuted);
  }
  return qt;
}

namespace {

// The generated scheme of the explorer's accent with the explorer's own colours in the roles they
// replace.
TonalScheme themeScheme(const KestrunePalette& palette, bool dark) {
  // The scheme starts from the accent's generated roles, then the explorer's own colours overwrite
  // the roles they stand for. Roles not overwritten here, such as secondary and onError, stay
  // generated.
  TonalScheme scheme = TonalScheme::fromSeed(palette.accent, dark);
  scheme.surface = palette.panelSurface;
  scheme.surfaceTint = Qt::transparent;
  scheme.onSurface = palette.textPrimary;
  scheme.onSurfaceVariant = palette.textSecondary;
  scheme.surfaceContainerLowest = palette.railSurface;
  scheme.surfaceContainerLow = palette.cardSurface;
  scheme.surfaceContainer = palette.fieldSurface;
  scheme.surfaceContainerHigh = palette.headerSurface;
  scheme.surfaceContainerHighest = palette.raisedSurface;
  scheme.primary = palette.accent;
  scheme.onPrimary = Qt::white;
  scheme.primaryContainer = palette.selectionWash;
  scheme.onPrimaryContainer = palette.textPrimary;
  scheme.outlineVariant = palette.hairline;
  scheme.outline = palette.strongLine;
  scheme.tertiary = palette.positiveGreen;
  scheme.error = palette.dangerRed;
  return scheme;
}

}  // namespace

KestruneTextTheme kestruneTextTheme(const KestrunePalette& p) {
  using namespace KestruneType;
  // The aggregate fills the fields in declaration order. The heading style takes the three
  // display, three headline and titleLarge slots, and the rest run from titleMedium to labelSmall.
  const TextStyle heading = ui(p.textPrimary, 17, 700);
  return KestruneTextTheme{heading,
                           heading,
                           heading,
                           heading,
                           heading,
                           heading,
                           heading,
                           ui(p.textPrimary, 17, 600),
                           ui(p.textPrimary, 15, 600),
                           ui(p.textPrimary, 13, 500),
                           ui(p.textPrimary, 13, 500),
                           mono(p.textSecondary, 12, 500),
                           mono(p.textSecondary, 12, 600),
                           ui(p.textSecondary, 12, 600),
                           ui(p.textMuted, 11.5, 600)};
}

// Each brightness's scheme is built on its first request, in a function-local static, and the
// returned reference stays valid for the rest of the program.
const TonalScheme& kestruneScheme(Brightness brightness) {
  if (brightness == Brightness::dark) {
    static const TonalScheme dark = themeScheme(KestrunePalette::dark(), true);
    return dark;
  }
  static const TonalScheme light = themeScheme(KestrunePalette::light(), false);
  return light;
}

KestruneTheme buildKestruneTheme(Brightness brightness) {
  const KestrunePalette& palette =
      brightness == Brightness::dark ? KestrunePalette::dark() : KestrunePalette::light();
  const TonalScheme& scheme = kestruneScheme(brightness);
  // Each call creates a new style, which the caller hands on to QApplication::setStyle.
  return KestruneTheme{palette, scheme, kestruneQPalette(palette, scheme),
                       kestruneTextTheme(palette), std::make_unique<KestruneStyle>()};
}

}  // namespace kestrune::app
