/*
 * Stacks the search bar over the results and can wrap both behind the connection notice. The two
 * are not connected to each other here: they share the state and settings pointers they are
 * handed, which this screen does not keep.
 */
#include "screens/search/search_screen.hpp"

#include <QVBoxLayout>

#include "widgets/screen_wrapper.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/search/search_results.hpp"

namespace smoke_manager {
namespace {
constexpr int screen_margin = 12;
}  // namespace

SearchScreen::SearchScreen(Parts parts, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("searchScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(screen_margin, screen_margin, screen_margin, screen_margin);
  column->setSpacing(resultsGap);
  // The parts were taken by value, so each child's actions can be moved out of them.
  bar_ = new SearchBar({.config = parts.config,
                        .bar = parts.bar,
                        .state = parts.state,
                        .settings = parts.settings,
                        .confirmReset = parts.confirmReset,
                        .actions = std::move(parts.searchActions)},
                       this);
  column->addWidget(bar_);
  results_ = new SearchResults({.state = parts.state,
                                .settings = parts.settings,
                                .columnWidths = parts.columnWidths,
                                .actions = std::move(parts.resultActions)},
                               this);
  // The stretch gives the results all height the bar leaves.
  column->addWidget(results_, 1);
}

QWidget* buildSearchScreen(SearchScreen::Parts parts, ZelkState* state, QWidget* parent) {
  return new ConnectionRequiredWrapper(state, new SearchScreen(std::move(parts)), parent);
}

}  // namespace smoke_manager
