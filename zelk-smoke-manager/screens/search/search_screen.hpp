// The search-and-manage screen: the search bar and, 12 px below it, the
// search results, behind the connection notice.
#pragma once

#include <QWidget>

#include "widgets/search/search_actions.hpp"
#include "widgets/search/search_result_capabilities.hpp"

namespace smoke_manager {

class ColumnWidthState;
class ConfirmResetDetectorsState;
class SearchBar;
class SearchBarState;
class SearchConfigState;
class SearchResults;
class SettingsState;
class ZelkState;

class SearchScreen final : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    SearchConfigState* config = nullptr;
    SearchBarState* bar = nullptr;
    ZelkState* state = nullptr;
    SettingsState* settings = nullptr;
    ConfirmResetDetectorsState* confirmReset = nullptr;
    ColumnWidthState* columnWidths = nullptr;
    SearchActions searchActions{};
    SearchResultActions resultActions{};
  };
  static constexpr int resultsGap = 12;

  explicit SearchScreen(Parts parts, QWidget* parent = nullptr);

  SearchBar* searchBar() const { return bar_; }
  SearchResults* results() const { return results_; }

 private:
  SearchBar* bar_;
  SearchResults* results_;
};

// The screen of the route "search", inside the connection-required wrapper.
QWidget* buildSearchScreen(SearchScreen::Parts parts, ZelkState* state, QWidget* parent);

}  // namespace smoke_manager
