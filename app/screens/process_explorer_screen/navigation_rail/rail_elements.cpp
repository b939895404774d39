/*
 * Draws the navigation rail's pieces by hand with QPainter: a section title row, a placeholder
 * text that wraps, and clickable plates. RailButtonPlate holds the selection state and animates
 * `dot_` between 0 and 1. contentLeft() moves the content right as the dot grows, and subclasses
 * draw only through paintContent, into the area left after the dot. RailInfoButton places its
 * leading widget at contentLeft() on each resize and each paint, so the widget follows the dot,
 * and it fits the detail at the right of the label. SnapshotRailButton builds its label and detail
 * from a snapshot entry and adds a secondary-click menu that passes copies of the entry to the
 * export and delete callbacks.
 */
#include "app/screens/process_explorer_screen/navigation_rail/rail_elements.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "app/components/ks_icon_button.h"
#include "app/components/ks_menu.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

// Plate geometry in pixels. With the dot fully grown (`dot_` = 1) content starts at 8 + 5 + 7 =
// 20; with no dot it starts at 8.
constexpr double kDotSize = 5;
constexpr double kDotGap = 7;
constexpr double kPlateInset = 8;
constexpr double kLeadingGap = 8;

}  // namespace

RailSectionLabel::RailSectionLabel(QString icon, QString title, KsIconButton* trailing,
                                   QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), title_(std::move(title)), trailing_(trailing) {
  setFixedHeight(28);
  if (trailing_) {
    // Reparenting puts the button inside the row, so resizeEvent can place it at the right edge.
    trailing_->setParent(this);
    trailing_->setSizes(22, 14);
  }
}

void RailSectionLabel::resizeEvent(QResizeEvent*) {
  if (trailing_) {
    const QSize hint = trailing_->sizeHint();
    // The button keeps its size hint, right-aligned and vertically centred. For example, at width
    // 160 with a 22×22 hint it lands at x 138, y 3.
    trailing_->setGeometry(width() - hint.width(), (height() - hint.height()) / 2, hint.width(),
                           hint.height());
  }
}

void RailSectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const KestrunePalette& p = paletteFor(this);
  const double mid = height() / 2.0;
  paintIcon(painter, QRectF(8, mid - 6, 12, 12), icon_, p.textMuted);
  // The title stops 4 px before the trailing button. For example, at width 160 with a 22-wide
  // button, `right` is 134 and the title is 108 wide from x 26.
  const double right = trailing_ ? width() - trailing_->width() - 4.0 : width();
  paintStyledText(painter, QRectF(26, 0, right - 26, height()), Qt::AlignLeft | Qt::AlignVCenter,
                  title_.toUpper(), KestruneType::eyebrow(p.textMuted));
}

RailEmptyText::RailEmptyText(QString text, QWidget* parent)
    : QWidget(parent), text_(std::move(text)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Height-for-width lets the layout ask heightForWidth, so the text can take more lines when the
  // rail is narrow.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {
constexpr int kEmptyTextMinHeight = 26;
constexpr int kEmptyTextPadding = 6;

TextStyle emptyTextStyle(const QWidget* widget) {
  return KestruneType::ui(paletteFor(widget).textMuted, 11.5, 400);
}
}  // namespace

QRectF RailEmptyText::textRect(const QRectF& area) const {
  // Insets the text 8 px left and 4 px right. Measuring and painting both use this, so they agree
  // on the wrap width.
  return area.adjusted(8, 0, -4, 0);
}

int RailEmptyText::heightForWidth(int width) const {
  const double textWidth = textRect(QRectF(0, 0, width, 0)).width();
  // Despite its name, `lines` is the wrapped text's height in pixels.
  const double lines = wrappedStyledTextHeight(emptyTextStyle(this), text_, textWidth);
  // Rounds the height up, adds 6 px above and below, and keeps at least 26. For example, 15.2
  // becomes 16 + 12 = 28, and 10 becomes 22, which is raised to 26.
  return std::max(kEmptyTextMinHeight, static_cast<int>(std::ceil(lines)) + 2 * kEmptyTextPadding);
}

void RailEmptyText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintWrappedStyledText(painter, textRect(QRectF(rect())), Qt::AlignLeft | Qt::AlignVCenter, text_,
                         emptyTextStyle(this));
}

RailButtonPlate::RailButtonPlate(std::function<void()> onTap, QWidget* parent)
    : KsControl(parent), onTap_(std::move(onTap)) {
  setFixedHeight(30);
  dotAnimation_.setDuration(200);
  dotAnimation_.setEasingCurve(standardEasingCurve());
  // Each animation step stores the dot's progress and repaints, which drives the dot's growth and
  // the content's shift.
  connect(&dotAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    dot_ = value.toDouble();
    update();
  });
  refreshLook(false);
}

void RailButtonPlate::setSelected(bool selected) {
  // Repeating the current state returns early, so a running animation is not restarted.
  if (selected == selected_) return;
  selected_ = selected;
  const double target = selected ? 1.0 : 0.0;
  dotAnimation_.stop();
  // The dot animates only while the plate is visible and motion is enabled; otherwise it jumps to
  // its end state. Starting from the current `dot_` lets a reversed selection continue from
  // wherever the dot is.
  if (isVisible() && motionEnabledFor(this)) {
    dotAnimation_.setStartValue(dot_);
    dotAnimation_.setEndValue(target);
    dotAnimation_.start();
  } else {
    dot_ = target;
  }
  refreshLook(isVisible());
  update();
}

std::vector<QColor> RailButtonPlate::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  if (selected_) return {p.selectionWash};
  // Returns one colour: the selection wash, or else the hover wash while hovered, or else
  // transparent. paintEvent fills the plate with shown(0).
  return {hovered() ? p.hoverWash : QColor(Qt::transparent)};
}

void RailButtonPlate::activate() {
  if (onTap_) onTap_();
}

double RailButtonPlate::contentLeft() const {
  // For example, halfway through the animation (`dot_` = 0.5) content starts at 8 + 12 × 0.5 = 14.
  return kPlateInset + (kDotSize + kDotGap) * dot_;
}

void RailButtonPlate::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const KestrunePalette& p = paletteFor(this);
  QPainterPath plate;
  // The corner radius of 7 matches glowRadius().
  plate.addRoundedRect(QRectF(rect()), 7, 7);
  painter.fillPath(plate, shown(0));
  if (dot_ > 0) {
    // The dot grows from the plate's left inset and stays vertically centred. For example, at
    // height 30 and full size the 5 px dot spans y 12.5 to 17.5.
    const double size = kDotSize * dot_;
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.accent);
    painter.drawEllipse(QRectF(kPlateInset, (height() - size) / 2.0, size, size));
  }
  // Content gets the area from contentLeft() to 8 px before the right edge.
  paintContent(painter, QRectF(contentLeft(), 0, width() - contentLeft() - kPlateInset, height()));
}

RailInfoButton::RailInfoButton(QString label, QWidget* leading, QString detail, bool selected,
                               std::function<void()> onTap, QWidget* parent)
    : RailButtonPlate(std::move(onTap), parent),
      label_(std::move(label)),
      leading_(leading),
      detail_(std::move(detail)) {
  if (leading_) {
    leading_->setParent(this);
    // The leading widget lets mouse events through, so clicks on it reach the plate.
    leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Because `selected_` starts false and the widget is not yet visible, selecting here sets the
  // dot fully grown at once, with no animation.
  setSelected(selected);
}

void RailInfoButton::resizeEvent(QResizeEvent*) {
  placeLeading();
}

void RailInfoButton::placeLeading() {
  if (!leading_) return;
  const QSize hint = leading_->sizeHint();
  leading_->setGeometry(static_cast<int>(contentLeft()), (height() - hint.height()) / 2,
                        hint.width(), hint.height());
}

void RailInfoButton::paintContent(QPainter& painter, const QRectF& rect) {
  const KestrunePalette& p = paletteFor(this);
  // Placed again on every paint, because contentLeft() changes during the dot animation even when
  // no resize happens.
  placeLeading();
  QRectF text = rect;
  if (leading_) text.setLeft(rect.left() + leading_->width() + kLeadingGap);
  const TextStyle detailStyle = KestruneType::mono(p.textMuted, 10.5);
  // An empty detail takes no room. Otherwise it gets its measured width plus 6 px, right-aligned,
  // and the label's area ends where the detail begins.
  const double detailWidth = detail_.isEmpty() ? 0 : styledTextWidth(detailStyle, detail_) + 6;
  paintStyledText(painter, QRectF(text.right() - detailWidth, 0, detailWidth, height()),
                  Qt::AlignRight | Qt::AlignVCenter, detail_, detailStyle);
  text.setRight(text.right() - detailWidth);
  // A selected entry's label uses the primary text colour at weight 600.
  const TextStyle labelStyle = isSelected() ? KestruneType::ui(p.textPrimary, 12.5, 600)
                                            : KestruneType::ui(p.textSecondary, 12.5, 500);
  paintStyledText(painter, text, Qt::AlignLeft | Qt::AlignVCenter, label_, labelStyle);
}

// The base class is built before `entry_` takes over `entry`, so these reads of `entry` happen
// before the move. The tap callback keeps its own copy of the path.
SnapshotRailButton::SnapshotRailButton(SnapshotEntryPtr entry, bool selected, bool loading,
                                       std::function<void(QString)> load,
                                       std::function<void(SnapshotEntryPtr)> exportEntry,
                                       std::function<void(SnapshotEntryPtr)> deleteEntry,
                                       QWidget* parent)
    : RailInfoButton(
          formatUnixMs(entry->generatedAtUnixMs, localizationOf(parent)), nullptr,
          loading ? tx(parent, "loading…", "lädt…") : QString::number(entry->processCount),
          selected, [load = std::move(load), path = entry->path] { load(path); }, parent),
      entry_(std::move(entry)),
      export_(std::move(exportEntry)),
      delete_(std::move(deleteEntry)) {}

void SnapshotRailButton::contextMenuEvent(QContextMenuEvent* event) {
  // A fresh menu for each request. WA_DeleteOnClose frees it when it closes, and the connections
  // below use the menu as their context, so they go with it.
  auto* menu = new KsMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* exportAction =
      menu->addAction(tx(this, "Export snapshot…", "Schnappschuss exportieren…"));
  QAction* deleteAction = menu->addAction(tx(this, "Delete snapshot", "Schnappschuss löschen"));
  KsMenu::setDestructive(deleteAction, true);
  // The entry may be rebuilt away while the menu is open; the actions hold their own copies.
  connect(exportAction, &QAction::triggered, menu, [entry = entry_, run = export_] { run(entry); });
  connect(deleteAction, &QAction::triggered, menu, [entry = entry_, run = delete_] { run(entry); });
  // popup() does not block. Accepting the event keeps it from reaching parent widgets.
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace kestrune::app
