/*
 * Draws context menus in the explorer's palette and type. `KsMenu` installs its own `QProxyStyle`
 * over Fusion, which sizes rows, leaves the panel to the menu, and paints each item's hover wash,
 * tick slot, icon slot and label. `applyLook` copies the explorer palette into the menu's
 * `QPalette` roles, which the style reads from each item's option. `initStyleOption` gives actions
 * flagged destructive, through a dynamic property, the danger colour. The card is rounded only
 * when the desktop can show translucency; on X11 this means a compositing manager is running.
 */
#include "app/components/ks_menu.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

#ifdef KESTRUNE_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace kestrune::app {
namespace {
// The dynamic property name on a `QAction` that marks it destructive.
constexpr char kDestructive[] = "kestruneDestructive";
constexpr int kRowHeight = 28;
constexpr int kRowMargin = 4;
constexpr int kRowInset = 8;
constexpr int kIconSize = 16;
constexpr int kIconGap = 8;
constexpr int kSeparatorHeight = 9;

// An entry's text as shown: Qt's mnemonic marks are not drawn ("&&" shows one "&").
QString shownLabel(const QStyleOptionMenuItem& item) {
  // The shortcut text after a tab is dropped. For example, "&Copy\tCtrl+C" shows "Copy" and "Save
  // && Exit" shows "Save & Exit"; a trailing '&' is kept.
  const QString text = item.text.section(QLatin1Char('\t'), 0, 0);
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}
}  // namespace

// Draws the menu's rows; the colours come from the option's palette, which the menu fills from the
// explorer's palette (Window: surface, Mid: edge, Highlight: hover wash, Text: label).
class KsMenu::Style : public QProxyStyle {
 public:
  // Fusion supplies every metric and element not overridden below.
  Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_MenuPanelWidth:
        return 1;
      case PM_MenuHMargin:
        return 0;
      case PM_MenuVMargin:
        // 3 px of space above the first row and below the last.
        return 3;
      case PM_SmallIconSize:
        return kIconSize;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type == CT_MenuItem) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
          return QSize(size.width(), kSeparatorHeight);
        const QString label = shownLabel(*item);
        const TextStyle style = KestruneType::ui(Qt::black, 12);
        // For example, an 80 px label gives 2 × 12 + 80 + 1 = 105; an icon column adds 24 to make
        // 129, and the 160 px floor applies.
        int width =
            2 * (kRowMargin + kRowInset) + static_cast<int>(styledTextWidth(style, label)) + 1;
        if (item->maxIconWidth > 0) width += kIconSize + kIconGap;
        // Reserves the same tick slot that `drawControl` leaves on every row.
        if (item->menuHasCheckableItems) width += kIconSize + kIconGap;
        return QSize(std::max(width, 160), kRowHeight);
      }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // Skipping these keeps the style from painting a panel or frame over the card that
    // `paintEvent` drew.
    if (element == PE_PanelMenu || element == PE_FrameMenu) {
      // The menu paints its own card.
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // The card behind the rows is the menu's own.
    if (element == CE_MenuEmptyArea) return;
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Rows sit 4 px in from the menu's sides, so the rounded hover wash clears the card's edge.
    const QRectF row = QRectF(item->rect).adjusted(kRowMargin, 0, -kRowMargin, 0);
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
      // A separator is a 1 px line across the middle of its 9 px row.
      painter->fillRect(QRectF(row.left(), row.center().y(), row.width(), 1),
                        item->palette.color(QPalette::Mid));
      painter->restore();
      return;
    }
    const bool enabled = (item->state & State_Enabled) != 0;
    // Only an enabled row under the pointer gets the hover wash.
    if (enabled && (item->state & State_Selected) != 0) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(item->palette.color(QPalette::Highlight));
      painter->drawRoundedRect(row, 6, 6);
    }
    const QColor text =
        item->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    double x = row.left() + kRowInset;
    // A menu with tick items keeps a slot for the tick on every row, so labels line up.
    if (item->menuHasCheckableItems) {
      if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
        paintIcon(*painter, QRectF(x, row.center().y() - kIconSize / 2.0, kIconSize, kIconSize),
                  QStringLiteral("outlined/check"), text);
      }
      x += kIconSize + kIconGap;
    }
    if (item->maxIconWidth > 0) {
      if (!item->icon.isNull()) {
        const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
        item->icon.paint(
            painter,
            QRect(static_cast<int>(x), static_cast<int>(row.center().y() - kIconSize / 2.0),
                  kIconSize, kIconSize),
            Qt::AlignCenter, mode);
      }
      x += kIconSize + kIconGap;
    }
    const QString label = shownLabel(*item);
    // The label runs from after the slots to the row's right inset.
    paintStyledText(*painter, QRectF(x, row.top(), row.right() - kRowInset - x, row.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, label, KestruneType::ui(text, 12));
    painter->restore();
  }
};

// The menu owns the style through a plain pointer and deletes it in the destructor.
KsMenu::KsMenu(QWidget* parent) : QMenu(parent), style_(new Style) {
  setStyle(style_);
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowFlag(Qt::NoDropShadowWindowHint);
  // Rounded corners need a translucent background. On X11 without a compositing manager, the
  // square frame is used instead.
  setRounded(desktopShowsTranslucency());
  applyLook();
}

void KsMenu::setRounded(bool rounded) {
  rounded_ = rounded;
  setAttribute(Qt::WA_TranslucentBackground, rounded);
  update();
}

bool KsMenu::desktopShowsTranslucency() {
  // Platforms other than X11 are taken to show translucency.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
#ifdef KESTRUNE_HAVE_XCB
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  // The screen of DISPLAY (":0.1" is screen 1); the manager of screen n owns _NET_WM_CM_Sn.
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype dot = display.lastIndexOf('.');
  const qsizetype colon = display.lastIndexOf(':');
  // The screen number counts only when the last '.' comes after the last ':'. For example, ":0.1"
  // gives 1, ":0" gives 0, and "host.example:0" gives 0.
  const int screen = dot > colon ? display.mid(dot + 1).toInt() : 0;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  using Reply = std::unique_ptr<void, void (*)(void*)>;
  // xcb allocates its replies with malloc, so `std::free` releases them. With only_if_exists set
  // to 1, no new atom is created, and the answer is NONE if the name was never interned.
  const Reply atom(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
          nullptr),
      std::free);
  if (!atom) return false;
  const xcb_atom_t selection = static_cast<xcb_intern_atom_reply_t*>(atom.get())->atom;
  if (selection == XCB_ATOM_NONE) return false;  // no manager ever ran on this display
  const Reply owner(xcb_get_selection_owner_reply(
                        connection, xcb_get_selection_owner(connection, selection), nullptr),
                    std::free);
  // While a compositing manager runs, it owns this selection; no owner means no compositor on that
  // screen.
  return owner && static_cast<xcb_get_selection_owner_reply_t*>(owner.get())->owner != XCB_NONE;
#else
  // Built without the X protocol library: the square card is right on every X desktop.
  return false;
#endif
}

KsMenu::~KsMenu() {
  // The style outlives the menu's own use of it.
  setStyle(nullptr);
  delete style_;
}

void KsMenu::setDestructive(QAction* action, bool destructive) {
  // A dynamic property lets any `QAction` be marked without subclassing it.
  action->setProperty(kDestructive, destructive);
}

bool KsMenu::isDestructive(const QAction* action) {
  return action->property(kDestructive).toBool();
}

void KsMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
  QMenu::initStyleOption(option, action);
  if (action != nullptr && isDestructive(action)) {
    // The danger colour comes from the palette of the menu's parent, like the rest of the look.
    const QColor danger = paletteFor(parentWidget()).dangerRed;
    option->palette.setColor(QPalette::Active, QPalette::Text, danger);
    option->palette.setColor(QPalette::Inactive, QPalette::Text, danger);
  }
}

void KsMenu::changeEvent(QEvent* event) {
  // The look follows `paletteFor(parentWidget())`, so moving the menu to a new parent applies it
  // again.
  if (event->type() == QEvent::ParentChange) applyLook();
  QMenu::changeEvent(event);
}

void KsMenu::paintEvent(QPaintEvent* event) {
  {
    const KestrunePalette& p = paletteFor(parentWidget());
    // The painter lives in an inner scope so it is gone before `QMenu::paintEvent` opens its own
    // painter on the same widget.
    QPainter painter(this);
    if (rounded_) {
      paintCardFrame(painter, rect(), 8, p.panelSurface, p.hairline);
    } else {
      paintSquareCardFrame(painter, rect(), p.panelSurface, p.hairline);
    }
  }
  QMenu::paintEvent(event);
}

void KsMenu::applyLook() {
  const KestrunePalette& p = paletteFor(parentWidget());
  QPalette qt = palette();
  qt.setColor(QPalette::Window, p.panelSurface);
  qt.setColor(QPalette::Mid, p.hairline);
  qt.setColor(QPalette::Highlight, p.hoverWash);
  qt.setColor(QPalette::Active, QPalette::Text, p.textPrimary);
  qt.setColor(QPalette::Inactive, QPalette::Text, p.textPrimary);
  qt.setColor(QPalette::Disabled, QPalette::Text, p.textMuted);
  setPalette(qt);
  // The menu font is the explorer's 12 px UI type, so Qt's measurements match the labels that
  // `drawControl` paints.
  setFont(KestruneType::ui(p.textPrimary, 12).font);
}

}  // namespace kestrune::app
