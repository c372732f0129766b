/*
 * Decides which actions the row of one search result offers and hands them out as closures. A
 * change of the state or the settings recomputes a small struct of flags, and listeners hear of it
 * only when that struct differs from the cached one. The action getters read the cache, not the
 * live state, and wrap the callbacks given in the parts. The closures carry their own copies of
 * the callbacks and the id, and searchResultActionsFor supplies such callbacks over a real
 * controller.
 */
#include "widgets/search/search_result_capabilities.hpp"

#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "zelk/constants.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {
namespace {

// A bit that is missing or stored as an error counts as not set.
bool readsSet(const FoundSearchResult& found, const StatusBit& bit) {
  const auto stored = found.statusBitValues.find(bit);
  return stored != found.statusBitValues.end() && std::holds_alternative<bool>(stored->second) &&
         std::get<bool>(stored->second);
}

}  // namespace

SearchResultActions searchResultActionsFor(ZelkController& controller) {
  QPointer<ZelkController> guarded(&controller);
  // Turns a controller method into a plain function. The guard and the method pointer are captured
  // by value, so the function may outlive this scope, and a call after the controller has been
  // destroyed does nothing.
  const auto forId = [guarded](void (ZelkController::*call)(const SearchResultId&)) {
    return [guarded, call](const SearchResultId& id) {
      if (guarded) (guarded.data()->*call)(id);
    };
  };
  return {.openDff = forId(&ZelkController::openSearchResultDff),
          .closeDff = forId(&ZelkController::closeSearchResultDff),
          .identify = forId(&ZelkController::identify),
          .stopIdentifying =
              [guarded] {
                if (guarded) guarded->stopIdentifying();
              },
          .stopReversedIdentifying = forId(&ZelkController::stopReversedIdentifying),
          .runFunctionTest = forId(&ZelkController::runFunctionTest),
          .resetSmokeDetector = forId(&ZelkController::resetSmokeDetector),
          .refreshData = forId(&ZelkController::refreshSearchResultData),
          .changeAddress = ChangeAddressOperations::of(controller)};
}

// parts_ is declared before modals_guard_ and so initialised first; the guard must read the
// pointer from parts_, as the parameter has been moved from by then.
SearchResultCapabilities::SearchResultCapabilities(Parts parts, QObject* parent)
    : ModuleCapabilities(parent), parts_(std::move(parts)), modals_guard_(parts_.modals) {
  // Taken before the signals are connected and without notifying, so that the first change is
  // compared with real offers.
  offers_ = currentOffers();
  connect(parts_.state, &ObservableState::changed, this, [this] { handleStateChange(); });
  connect(parts_.settings, &ObservableState::changed, this, [this] { handleStateChange(); });
}

void SearchResultCapabilities::handleStateChange() {
  const Offers now = currentOffers();
  if (now == offers_) return;
  // Stored before notifying, because listeners that ask for the actions or stopKind are answered
  // from offers_.
  offers_ = now;
  notifyListeners();
}

SearchResultCapabilities::Offers SearchResultCapabilities::currentOffers() const {
  const ZelkState& state = *parts_.state;
  const bool blocked = state.isBlocked();
  const FoundSearchResult* found = state.getFoundSearchResult(parts_.id);
  const bool open = state.dffIsOpen(parts_.id);
  const OptionalDeviceType type = found != nullptr ? found->device.deviceType : std::nullopt;
  // A blink started by the app takes precedence over the module's own bit, so at most one of the
  // two flags is true.
  const bool app_blink = state.identifyingModule() == parts_.id;
  const bool module_blink = !app_blink && found != nullptr && readsSet(*found, ExtendedStatusBit::isIdentifying);

  Offers offers;
  // A block does not stop opening if some DFF is open: with blocked and anyDffOpen both true, a
  // closed row still offers it, while blocked with none open does not. Closing needs neither a
  // found result nor an unblocked state.
  if (found != nullptr && !open && !(blocked && !state.anyDffOpen())) {
    offers.openDff = true;
  } else if (open) {
    offers.closeDff = true;
  }
  offers.modifyAddress = !blocked && found != nullptr;
  // A block only bars starting to identify; both ways of stopping stay on offer.
  if (!app_blink && !module_blink && !blocked && isIdentifyCompatible(type)) {
    offers.identify = true;
  } else if (app_blink) {
    offers.stop = Stop::appBlink;
  } else if (module_blink) {
    offers.stop = Stop::moduleBlink;
  }
  offers.runFunctionTest = !blocked && found != nullptr && isStatusBitCompatible(type);
  offers.resetSmokeDetector = !blocked && found != nullptr && readsSet(*found, PrimaryStatusBit::sdSmokeDetected);
  // Needs no found result, unlike the offers above, so a double-addressed row can be refreshed
  // too.
  offers.refreshData = !blocked;
  return offers;
}

std::optional<ModuleCapabilities::Action> SearchResultCapabilities::offer(
    bool offered, const std::function<void(const SearchResultId&)>& call) const {
  // An absent action means not offered. An offered one whose callback is empty is still returned,
  // but does nothing when called.
  if (!offered) return std::nullopt;
  // The menu may keep the action after this object has gone.
  return [call, id = parts_.id] {
    if (call) call(id);
  };
}

std::optional<ModuleCapabilities::Action> SearchResultCapabilities::openDff() const {
  return offer(offers_.openDff, parts_.actions.openDff);
}
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::closeDff() const {
  return offer(offers_.closeDff, parts_.actions.closeDff);
}
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::identify() const {
  return offer(offers_.identify, parts_.actions.identify);
}
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::runFunctionTest() const {
  return offer(offers_.runFunctionTest, parts_.actions.runFunctionTest);
}
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::resetSmokeDetector() const {
  return offer(offers_.resetSmokeDetector, parts_.actions.resetSmokeDetector);
}
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::refreshData() const {
  return offer(offers_.refreshData, parts_.actions.refreshData);
}

// The app's own blink is stopped without an id, while a blink read from the module is stopped for
// this result.
std::optional<ModuleCapabilities::Action> SearchResultCapabilities::stopIdentifying() const {
  switch (offers_.stop) {
    case Stop::none: return std::nullopt;
    case Stop::appBlink:
      return [stop = parts_.actions.stopIdentifying] {
        if (stop) stop();
      };
    case Stop::moduleBlink: return offer(true, parts_.actions.stopReversedIdentifying);
  }
  return std::nullopt;
}

std::optional<ModuleCapabilities::Action> SearchResultCapabilities::modifyAddress() const {
  if (!offers_.modifyAddress) return std::nullopt;
  // Bound to the table's modal controller and the state, not to this object.
  QPointer<RowModalControllerBase> guard = modals_guard_;
  return [guard, parts = parts_] {
    // The modal pointer in the copied parts is raw, so it may be used only after the guard has
    // shown that the controller still exists.
    if (!guard) return;
    // Looked up when the action runs, not when it is offered, since the result may have gone or
    // changed its address in between.
    const FoundSearchResult* found = parts.state->getFoundSearchResult(parts.id);
    if (found == nullptr) return;
    const ModuleIdentifier& identifier = found->identifier;
    const OptionalDeviceType presumed =
        identifier.presumedDevice ? OptionalDeviceType(identifier.presumedDevice->deviceType) : std::nullopt;
    auto* modal = new ChangeAddress(parts.actions.changeAddress, parts.state, parts.settings,
                                    {.currentGroup = identifier.groupAddress,
                                     .currentStation = identifier.stationAddress,
                                     .groupChangeable = isGroupCompatible(presumed),
                                     .moved = parts.moved,
                                     .done = parts.focusNext,
                                     .close = parts.modals->closeModalCallback(),
                                     .resultId = parts.id});
    parts.modals->openModal(modal, parts.id);
  };
}

}  // namespace smoke_manager
