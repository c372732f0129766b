// The area under the search bar: a line of text while there are no results,
// else the module table over the search results.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include "widgets/module_table/module_table.hpp"
#include "widgets/search/search_result_capabilities.hpp"

namespace smoke_manager {

class ColumnWidthState;
class SettingsState;
class StandardText;
class ZelkState;

class SearchResults final : public QWidget {
  Q_OBJECT

 public:
  using Table = ModuleTable<SearchResultId, ZelkState>;

  struct Parts {
    ZelkState* state = nullptr;
    SettingsState* settings = nullptr;
    ColumnWidthState* columnWidths = nullptr;
    SearchResultActions actions{};
  };

  explicit SearchResults(Parts parts, QWidget* parent = nullptr);

  // The one-line message, when shown.
  QString message() const;
  Table* table() const { return table_; }
  const std::optional<MovedModule<SearchResultId>>& movedModule() const { return moved_; }
  // What the change-address modal calls once a result has a new address;
  // nothing after this element has gone.
  std::function<void(const SearchResultId&)> movedModuleCallback() const;

 private:
  // What the element rebuilds on.
  struct Selection {
    std::vector<std::pair<ModuleIdentifier, SearchResultId>> rows;
    std::vector<TextColumn> textColumns;
    std::vector<PrimaryStatusBit> statusBits;
    ProcessStatus searchingStatus = ProcessStatus::notStarted;
    bool keepChangedBits = false;
    friend bool operator==(const Selection&, const Selection&) = default;
  };

  Selection select() const;
  void onStateChanged();
  void rebuild();
  Table::Inputs tableInputs() const;
  void moduleMoved(const SearchResultId& id);

  Parts parts_;
  Selection selection_;
  std::optional<MovedModule<SearchResultId>> moved_;
  StandardText* message_;
  Table* table_ = nullptr;
};

}  // namespace smoke_manager
