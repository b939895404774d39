/*
 * Builds the find box as one row: a stretching search field, a hit counter and three icon buttons,
 * painted as a rounded card in the panel colours. setMatches fills the counter and enables
 * stepping only when there are hits; fitCounter resizes the counter whenever its text or font
 * changes. Language changes rerun retranslate, and palette or style changes rerun applyLook.
 */
#include "app/screens/process_explorer_screen/table/tree_search_overlay.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "app/components/ks_icon_button.h"
#include "app/components/ks_search_field.h"
#include "app/l10n/l10n.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/card_frame.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

TreeSearchOverlay::TreeSearchOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("treeSearchOverlay"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 1, 3, 1);
  row->setSpacing(2);
  field_ = new KsSearchField(this);
  field_->setHint(QString());
  field_->setMinimumWidth(100);
  row->addWidget(field_, 1);
  counter_ = new QLabel(this);
  counter_->setTextFormat(Qt::PlainText);
  counter_->setAlignment(Qt::AlignCenter);
  counter_->setFixedWidth(kCounterMinimumWidth);
  row->addWidget(counter_);
  auto makeButton = [this, row](const char* icon) {
    auto* button = new KsIconButton(this);
    button->setSizes(28, 17);
    button->setIcon(QString::fromLatin1(icon));
    row->addWidget(button);
    return button;
  };
  previous_ = makeButton("outlined/expand_less");
  next_ = makeButton("outlined/expand_more");
  clear_ = makeButton("outlined/close");
  // Starting with no hits shows "0/0" with previous and next disabled.
  setMatches(-1, 0);
  retranslate();
  applyLook();
}

void TreeSearchOverlay::setMatches(qint64 index, qint64 count) {
  count_ = count;
  // The index is zero-based and -1 means no hit: index 2 of 5 shows "3/5", index -1 shows "0/5".
  counter_->setText(QStringLiteral("%1/%2").arg(index < 0 ? 0 : index + 1).arg(count));
  fitCounter();
  previous_->setEnabled(count > 0);
  next_->setEnabled(count > 0);
}

void TreeSearchOverlay::fitCounter() {
  // Wide enough for the text, and for every position among as many hits, so stepping through the
  // hits does not move the field's edge.
  const QFontMetrics metrics(counter_->font());
  // With 12 hits, "3/12" is measured against "12/12", the widest position; the counter then gets
  // that width plus 3 on each side, at least 52.
  const int textWidth = std::max(metrics.horizontalAdvance(counter_->text()),
                                 metrics.horizontalAdvance(QStringLiteral("%1/%1").arg(count_)));
  counter_->setFixedWidth(std::max(kCounterMinimumWidth, textWidth + 2 * kCounterPadding));
}

void TreeSearchOverlay::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  paintCardFrame(painter, rect(), 8, palette.panelSurface, palette.hairline);
}

void TreeSearchOverlay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyLook();
  QWidget::changeEvent(event);
}

void TreeSearchOverlay::retranslate() {
  const QString clear = tx(this, "Clear search", "Suche löschen");
  field_->setClearTooltip(clear);
  clear_->setTooltip(clear);
  previous_->setTooltip(tx(this, "Previous match", "Vorheriger Treffer"));
  next_->setTooltip(tx(this, "Next match", "Nächster Treffer"));
}

void TreeSearchOverlay::applyLook() {
  // The counter's font changes its text width, so the counter is refitted here.
  const TextStyle style = KestruneType::mono(paletteFor(this).textMuted, 11.5);
  counter_->setFont(style.font);
  QPalette colors = counter_->palette();
  colors.setColor(QPalette::WindowText, style.color);
  counter_->setPalette(colors);
  fitCounter();
  update();
}

}  // namespace kestrune::app
