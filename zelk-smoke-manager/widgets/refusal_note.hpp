// Why an action was refused, in small error-coloured text on a card just
// above the control it concerns (below it where the window has no room
// above), over whatever lies there, so that it takes no room in the
// control's layout. The card goes with the note.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace smoke_manager {

class OverlayCard;

class RefusalNote final : public QObject {
  Q_OBJECT

 public:
  // Which edge of the anchor the note lines up with: the left one, or the
  // right one for a control at the end of its card, so that the note stays
  // over that card.
  enum class Align { left, right };

  // Belongs to `anchor`, and goes with it.
  explicit RefusalNote(QWidget* anchor, Align align = Align::left);
  ~RefusalNote() override;

  void show(const QString& text);
  void hide();
  // The shown text, empty when none.
  QString text() const;
  OverlayCard* card() const { return card_; }

 private:
  QWidget* anchor_;
  Align align_;
  QPointer<OverlayCard> card_;
};

}  // namespace smoke_manager
