// The upper part of the search screen: the range, the display options, the
// status-flag mode, the module counts and the commands, over the Search /
// Stop button and the strip that folds the cards away.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <tuple>

#include "widgets/search/search_actions.hpp"

namespace smoke_manager {

class ClockTimer;
class ConfirmResetDetectorsState;
class RefusalNote;
class SearchBarState;
class SearchConfigState;
class SettingsState;
class StandardTextButton;
class ZelkState;

inline constexpr std::size_t autoMinimizeResults = 19;

class SearchBar final : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    SearchConfigState* config = nullptr;
    SearchBarState* bar = nullptr;
    ZelkState* state = nullptr;
    SettingsState* settings = nullptr;
    ConfirmResetDetectorsState* confirmReset = nullptr;
    SearchActions actions{};
  };
  static constexpr int cardHeight = 117;
  static constexpr int gap = 12;
  // How long the reasons of a refused Enter stay beside the range.
  static constexpr std::chrono::seconds refusalDuration{5};

  explicit SearchBar(Parts parts, QWidget* parent = nullptr);

  QWidget* cards() const { return cards_; }
  StandardTextButton* searchButton() const { return search_button_; }
  QWidget* foldStrip() const { return fold_strip_; }
  QString searchTooltip() const;
  // The reasons shown for a refused Enter, empty when none.
  QString shownRefusal() const;

 private:
  void rebuildCards();
  void refreshButton();
  void handleAutoMinimization();
  void startSearch();
  void refuseSearch();
  void refreshRefusal();
  void stopSearch();
  QWidget* buildSearchOptions(bool blocked);
  QWidget* buildDisplayOptions(bool blocked);
  QWidget* buildStatusFlags(bool blocked);
  QWidget* buildModuleCount();
  bool centralIsNq8() const;

  Parts parts_;
  QWidget* cards_holder_;
  QPointer<QWidget> cards_;
  StandardTextButton* search_button_;
  class CursorPositionTooltip* search_tooltip_;
  QWidget* fold_strip_;
  QPointer<RefusalNote> range_refusal_;
  ClockTimer* refusal_timer_;
  bool search_refused_ = false;
};

}  // namespace smoke_manager
