/*
 * Puts the changelog in a titled card over the child widget. The popup state alone decides whether
 * the card shows: the Close button and the card's own close control just call close() on it, and
 * the watcher in the constructor passes the new isOpen() to setOpen.
 */
#include "widgets/screen_wrapper/changelog_popup.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "state_management/popup_states.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/changelog.hpp"
#include "widgets/selector.hpp"

namespace smoke_manager {

namespace {

QWidget* buildChangelogCard(ChangelogPopupState* popup) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("changelogPopupBody"));
  body->setFixedHeight(ChangelogPopup::bodyHeight);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(12);
  // The stretch gives the changelog whatever height the button row leaves. Of the fixed 500
  // pixels, the margins take 24 and the spacing 12, so list and buttons share 464.
  column->addWidget(new Changelog, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new StandardTextButton(QStringLiteral("Close"), [popup] { popup->close(); },
                                       {.size = ButtonSize::medium});
  close->setObjectName(QStringLiteral("changelogClose"));
  close->setFixedWidth(100);
  buttons->addWidget(close);
  column->addLayout(buttons);
  return new OverlayCard(body, {.constraints = {},
                                .padding = QMargins(12, 12, 12, 12),
                                .close = [popup] { popup->close(); },
                                .title = QStringLiteral("Latest updates")});
}

}  // namespace

ChangelogPopup::ChangelogPopup(ChangelogPopupState* popup, QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(child, [popup] { return buildChangelogCard(popup); }, parent) {
  setObjectName(QStringLiteral("changelogPopup"));
  Selector<bool>::watch(
      popup, this, [popup] { return popup->isOpen(); }, [this](const bool& open) { setOpen(open); });
  // Takes over the state as it stands at construction, so a popup that is already open doesn't
  // wait for a change.
  setOpen(popup->isOpen());
}

}  // namespace smoke_manager
