/*
 * Floats a small error text beside an anchor widget, on a card that is a child of the anchor's
 * window and so can lie over the anchor's neighbours. The first show creates the card, later ones
 * reuse it with a new text, and hiding deletes it. The guarded pointer then reads null, which
 * tells the next show that a card must be made.
 */
#include "widgets/refusal_note.hpp"

#include <QWidget>

#include <algorithm>

#include "styles/theme.hpp"
#include "widgets/cards.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

constexpr int anchor_gap = 4;
constexpr int card_padding = 2;

}  // namespace

RefusalNote::RefusalNote(QWidget* anchor, Align align) : QObject(anchor), anchor_(anchor), align_(align) {}

// The window is the card's parent and may outlive the note, so the note deletes the card itself.
RefusalNote::~RefusalNote() { delete card_; }

void RefusalNote::show(const QString& text) {
  QWidget* window = anchor_->window();
  if (!card_) {
    auto* label = new StandardText(text, {.size = TextSize::small, .color = appTheme().error});
    card_ = new OverlayCard(label, {.padding = QMargins(card_padding, card_padding, card_padding, card_padding)},
                            window);
  } else {
    card_->findChild<StandardText*>()->setText(text);
  }
  card_->adjustSize();
  const QPoint top_left = anchor_->mapTo(window, QPoint(0, 0));
  // An anchor at y 50 and a card 20 high give 50 - 4 - 20 = 26; at y 10 the result is -14 and the
  // card goes below.
  const int above = top_left.y() - anchor_gap - card_->height();
  const int below = top_left.y() + anchor_->height() + anchor_gap;
  const int left =
      align_ == Align::left ? top_left.x() : std::max(0, top_left.x() + anchor_->width() - card_->width());
  card_->move(left, above >= 0 ? above : below);
  card_->show();
  card_->raise();
}

void RefusalNote::hide() { delete card_; }

QString RefusalNote::text() const {
  if (!card_) return {};
  const auto* label = card_->findChild<StandardText*>();
  return label ? label->text() : QString();
}

}  // namespace smoke_manager
