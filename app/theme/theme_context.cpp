#include "app/theme/theme_context.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "app/theme/kestrune_theme.h"

namespace kestrune::app {
namespace {

constexpr char kPaletteProperty[] = "kestrunePalette";
constexpr char kMotionProperty[] = "kestruneMotion";

using PalettePtr = std::shared_ptr<const KestrunePalette>;

}  // namespace
}  // namespace kestrune::app

Q_DECLARE_METATYPE(kestrune::app::PalettePtr)

namespace kestrune::app {
namespace {

// What a widget finds up its parent chain.
struct FoundContext {
  // The widget that asked: its address may come back with another widget once it is gone.
  QPointer<const QWidget> asker;
  // The nearest palette set (null: none, the light palette).
  PalettePtr palette;
  bool motion = true;
};

FoundContext walkUp(const QWidget* widget) {
  FoundContext found{widget, nullptr, true};
  bool motionFound = false;
  for (const QWidget* w = widget; w != nullptr && (!found.palette || !motionFound);
       w = w->parentWidget()) {
    if (!found.palette) {
      const QVariant value = w->property(kPaletteProperty);
      if (value.isValid()) found.palette = value.value<PalettePtr>();
    }
    if (!motionFound) {
      const QVariant value = w->property(kMotionProperty);
      if (value.isValid()) {
        found.motion = value.toBool();
        motionFound = true;
      }
    }
  }
  return found;
}

// Keeps what each widget found until something may change it: a theme applied anywhere, or a
// widget put under another parent (it watches the application's events for that). Reading a
// property by name costs a string search per widget of the chain; painting asks many times a frame.
class ContextCache final : public QObject {
 public:
  explicit ContextCache(QCoreApplication* app) : QObject(app) { app->installEventFilter(this); }

  const FoundContext& lookup(const QWidget* widget) {
    const auto it = found_.constFind(widget);
    if (it != found_.cend() && it->asker == widget) return *it;
    return *found_.insert(widget, walkUp(widget));
  }

  void forget() { found_.clear(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A widget put under another parent is told so (ParentChange, also when it becomes a window
    // of its own), but only after Qt handed it and its descendants their new QPalette where it
    // differs (PaletteChange, whose handlers look the palette up at once).
    const QEvent::Type type = event->type();
    if (type == QEvent::ParentChange || type == QEvent::PaletteChange) forget();
    return false;
  }

 private:
  QHash<const QWidget*, FoundContext> found_;
};

// The application's cache; null before the application exists (nothing is cached then).
ContextCache* contextCache() {
  static QPointer<ContextCache> cache;
  if (cache.isNull()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return nullptr;
    cache = new ContextCache(app);
  }
  return cache.data();
}

}  // namespace

const KestrunePalette& paletteFor(const QWidget* widget) {
  if (widget == nullptr) return KestrunePalette::light();
  // The shared pointer is held by the property (and the cache) as long as the widget lives.
  const KestrunePalette* palette = nullptr;
  if (ContextCache* cache = contextCache()) {
    palette = cache->lookup(widget).palette.get();
  } else {
    palette = walkUp(widget).palette.get();
  }
  return palette != nullptr ? *palette : KestrunePalette::light();
}

bool motionEnabledFor(const QWidget* widget) {
  if (widget == nullptr) return true;
  if (ContextCache* cache = contextCache()) return cache->lookup(widget).motion;
  return walkUp(widget).motion;
}

void applyThemeContext(QWidget* widget, const KestrunePalette& palette, bool motionEnabled) {
  widget->setProperty(kMotionProperty, motionEnabled);
  widget->setProperty(kPaletteProperty,
                      QVariant::fromValue(std::make_shared<const KestrunePalette>(palette)));
  // Before the PaletteChange below: the views that receive it look the palette up again.
  if (ContextCache* cache = contextCache()) cache->forget();
  // The stock controls' palette; the scheme's roles follow the palette's lightness (a palette
  // between the two during the theme change takes the scheme of the side it is nearer).
  const bool dark = palette.windowBackground.lightness() < 128;
  const QPalette qt =
      kestruneQPalette(palette, kestruneScheme(dark ? Brightness::dark : Brightness::light));
  widget->setPalette(qt);
  // A palette equal to the old one sends no PaletteChange; views must still repaint with the new
  // motion switch or palette fields that QPalette does not carry.
  widget->update();
}

}  // namespace kestrune::app
