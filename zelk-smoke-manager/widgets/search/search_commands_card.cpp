/*
 * Builds a fixed-size card with three command buttons and keeps their actions, labels and tooltips
 * in step with the state. The constructor lays out the widgets, sets up a watch for each value it
 * depends on and then runs the refresh methods once, so the card is right before anything changes.
 * Blocking and the nq8 case are fixed at construction, so a change in either needs a new card. The
 * dot beside the watchdog button follows damperWatchdogOff, which scans the found results.
 */
#include "widgets/search/search_commands_card.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

constexpr int button_gap = 6;
const QString function_test_text = QStringLiteral("Function test");
const QString starting_text = QStringLiteral("Starting...");
const QString reset_text = QStringLiteral("Reset detectors\u2026");
const QString resetting_text = QStringLiteral("Resetting...");
const QString watchdog_text = QStringLiteral("Set watchdogs\u2026");

class WarningDot final : public QWidget {
 public:
  explicit WarningDot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("watchdogWarningDot"));
    setFixedSize(SearchCommandsCard::dotSize, SearchCommandsCard::dotSize);
    // The dot overlaps the corner of the watchdog button, and without this it would take the
    // clicks and hover meant for the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(appTheme().error);
    painter.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

// Stops at the first matching damper. Missing readings, errors and unknown types are passed over,
// so false means that no damper is known to be off, not that all of them are on.
bool damperWatchdogOff(const ZelkState& state) {
  using zelk_client::KnownDeviceType;
  for (const SearchResultId& id : state.defaultSearchResultsOrder()) {
    const FoundSearchResult* found = state.getFoundSearchResult(id);
    if (found == nullptr || !found->device.deviceType) continue;
    const auto known = found->device.deviceType->known();
    if (known != KnownDeviceType::gz4 && known != KnownDeviceType::gz5 && known != KnownDeviceType::gz6) continue;
    const auto watchdog = found->paramFieldValues.find(ParameterField::watchdog);
    if (watchdog == found->paramFieldValues.end()) continue;
    // get_if yields null when the variant holds something other than text, such as a failed
    // reading, so only the exact text "0" counts.
    if (const auto* text = std::get_if<QString>(&watchdog->second); text != nullptr && *text == QLatin1String("0")) {
      return true;
    }
  }
  return false;
}

SearchCommandsCard::SearchCommandsCard(ZelkState* state, ConfirmResetDetectorsState* confirmReset, SearchActions actions,
                                       bool blocked, bool centralIsNq8, QWidget* parent)
    : QWidget(parent),
      state_(state),
      confirm_reset_(confirmReset),
      actions_(std::move(actions)),
      blocked_(blocked),
      nq8_(centralIsNq8) {
  setObjectName(QStringLiteral("searchCommandsCard"));
  setFixedSize(cardSize);
  auto* card_content = new QWidget;
  auto* column = new QVBoxLayout(card_content);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(button_gap);
  auto* title = new FatTitleText(QStringLiteral("Commands"), true, blocked_);
  title->setObjectName(QStringLiteral("commandsTitle"));
  column->addWidget(title);
  function_test_ = new StandardTextButton(function_test_text, {}, {.size = ButtonSize::small});
  function_test_->setObjectName(QStringLiteral("functionTestButton"));
  reset_ = new StandardTextButton(reset_text, {}, {.size = ButtonSize::small});
  reset_->setObjectName(QStringLiteral("resetDetectorsButton"));
  watchdog_ = new StandardTextButton(watchdog_text, {}, {.size = ButtonSize::small, .active = false, .outlined = true});
  watchdog_->setObjectName(QStringLiteral("setWatchdogsButton"));
  for (StandardTextButton* button : {function_test_, reset_, watchdog_}) column->addWidget(button, 0, Qt::AlignLeft);
  column->addStretch();
  auto* card = new BaseCard(card_content, this);
  // The card has no layout of its own on this widget. One setGeometry is enough because
  // setFixedSize has already made rect() the final 156 by 117.
  card->setGeometry(rect());

  function_tooltip_ = new CursorPositionTooltip(function_test_, QString());
  reset_tooltip_ = new CursorPositionTooltip(reset_, QString());
  // Set once and never refreshed, since nq8_ does not change during the life of the card.
  new CursorPositionTooltip(watchdog_, nq8_ ? QStringLiteral("Watchdog timeout can be set in Zaroz Ovaravavodiv,\n"
                                                             "the ZK:VORQAN menu or Zazir Irurud.")
                                            : QStringLiteral("Set watchdog timeout for all damper modules"));
  // Drawn over the card, centred on the button's top-left corner.
  dot_ = new WarningDot(this);

  // The watched value is ignored in the callback because refreshFunctionTest reads the state again
  // itself.
  Selector<bool>::watch(
      state_, this, [this] { return state_->isStartingGlobalFunctionTest(); }, [this](const bool&) { refreshFunctionTest(); });
  Selector<bool>::watch(
      state_, this, [this] { return state_->isResettingDetectors(); }, [this](const bool&) { refreshReset(); });
  // The result of the scan is passed on, so refreshWatchdog need not go through the results a
  // second time.
  Selector<bool>::watch(
      state_, this, [this] { return damperWatchdogOff(*state_); }, [this](const bool& off) { refreshWatchdog(off); });
  // Qt would otherwise lay the widgets out later, and refreshWatchdog below needs the real
  // position of the button to place the dot. The outer layout runs first because it sizes the
  // content that the inner one divides.
  card->layout()->activate();
  card_content->layout()->activate();
  refreshFunctionTest();
  refreshReset();
  refreshWatchdog(damperWatchdogOff(*state_));
}

void SearchCommandsCard::refreshFunctionTest() {
  const bool starting = state_->isStartingGlobalFunctionTest();
  function_test_->setLabel(starting ? starting_text : function_test_text);
  function_test_->setActive(starting);
  // A blocked card gives the button an empty action. Otherwise the callback is tested at the
  // click, so an unset one does nothing.
  function_test_->setAction(blocked_ ? ButtonAction{} : ButtonAction{[this] {
    if (actions_.startGlobalFunctionTest) actions_.startGlobalFunctionTest();
  }});
  function_tooltip_->setText(starting ? QStringLiteral("Starting function test for all dampers")
                                      : QStringLiteral("Start function test for all dampers"));
}

void SearchCommandsCard::refreshReset() {
  const bool resetting = state_->isResettingDetectors();
  reset_->setLabel(resetting ? resetting_text : reset_text);
  reset_->setActive(resetting);
  // Only opens the confirmation; nothing is reset from here.
  reset_->setAction(blocked_ ? ButtonAction{} : ButtonAction{[this] { confirm_reset_->open(); }});
  reset_tooltip_->setText(resetting ? QStringLiteral("Resetting all smoke detectors")
                                    : QStringLiteral("Reset all smoke detectors"));
}

void SearchCommandsCard::refreshWatchdog(bool off) {
  watchdog_->setAction(blocked_ || nq8_ ? ButtonAction{} : ButtonAction{[this] {
    if (actions_.openSetWatchdog) actions_.openSetWatchdog();
  }});
  // The warning is shown only where the button can act on it: a blocked card or an nq8 central
  // hides it even if a watchdog is off.
  dot_->setVisible(!blocked_ && !nq8_ && off);
  watchdog_->resize(watchdog_->sizeHint());
  // The button lies several parents below this widget, so its own pos() would be in the wrong
  // coordinates. With the corner at (20, 90) and a dot of 12, the dot moves to (14, 84) and is
  // centred on the corner.
  const QPoint corner = watchdog_->mapTo(this, QPoint(0, 0));
  dot_->move(corner.x() - dotSize / 2, corner.y() - dotSize / 2);
  dot_->raise();
}

}  // namespace smoke_manager
