// What the row of one search result offers in its menu and by mouse and
// keyboard. It follows the state and the settings while it lives, and tells
// its listeners only when an offer comes or goes.
#pragma once

#include <QPointer>

#include <array>
#include <functional>

#include "widgets/module_table/row_modal_controller.hpp"
#include "widgets/search/change_address.hpp"
#include "zelk/types.hpp"

namespace smoke_manager {

class SettingsState;
class ZelkController;
class ZelkState;

// The controller's calls for one result, as plain functions, so that the
// offers can be tested over a fake.
struct SearchResultActions {
  std::function<void(const SearchResultId&)> openDff{};
  std::function<void(const SearchResultId&)> closeDff{};
  std::function<void(const SearchResultId&)> identify{};
  std::function<void()> stopIdentifying{};
  std::function<void(const SearchResultId&)> stopReversedIdentifying{};
  std::function<void(const SearchResultId&)> runFunctionTest{};
  std::function<void(const SearchResultId&)> resetSmokeDetector{};
  std::function<void(const SearchResultId&)> refreshData{};
  ChangeAddressOperations changeAddress{};
};

SearchResultActions searchResultActionsFor(ZelkController& controller);

class SearchResultCapabilities final : public ModuleCapabilities {
  Q_OBJECT

 public:
  // Which of the two stop actions `stopIdentifying` holds.
  enum class Stop { none, appBlink, moduleBlink };

  struct Parts {
    std::function<void()> focusNext{};
    RowModalController<SearchResultId>* modals = nullptr;
    std::function<void(const SearchResultId&)> moved{};
    SearchResultId id{0};
    SettingsState* settings = nullptr;
    ZelkState* state = nullptr;
    SearchResultActions actions{};
  };

  explicit SearchResultCapabilities(Parts parts, QObject* parent = nullptr);

  std::optional<Action> openDff() const override;
  std::optional<Action> closeDff() const override;
  std::optional<Action> modifyAddress() const override;
  std::optional<Action> identify() const override;
  std::optional<Action> stopIdentifying() const override;
  std::optional<Action> runFunctionTest() const override;
  std::optional<Action> resetSmokeDetector() const override;
  std::optional<Action> refreshData() const override;

  Stop stopKind() const { return offers_.stop; }

 private:
  struct Offers {
    bool openDff = false;
    bool closeDff = false;
    bool modifyAddress = false;
    bool identify = false;
    Stop stop = Stop::none;
    bool runFunctionTest = false;
    bool resetSmokeDetector = false;
    bool refreshData = false;
    friend bool operator==(const Offers&, const Offers&) = default;
  };

  void handleStateChange();
  Offers currentOffers() const;
  // An action for this id, offered or not.
  std::optional<Action> offer(bool offered, const std::function<void(const SearchResultId&)>& call) const;
  void openChangeAddress() const;

  Parts parts_;
  QPointer<RowModalControllerBase> modals_guard_;
  Offers offers_;
};

}  // namespace smoke_manager
