// The change-address modal of a search result: the new group and station,
// a check that no module answers there, then the change through the
// controller, with its progress and failures on one status line.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "widgets/address_picker.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

class SettingsState;
class StandardProgressIndicator;
class StandardText;
class StandardTextButton;
class StyledText;
class ZelkState;

enum class ChangeAddressStatus { unsubmitted, checkingDoubleAddress, modifyingAddress, doubleAddressError, modifyError };

// The two controller operations the modal uses; ZelkController's by default,
// a test's own where the test completes the answers.
struct ChangeAddressOperations {
  std::function<void(const ModuleIdentifier&, QObject*, std::function<void(ZelkController::ModuleExistsResult)>)>
      moduleExists;
  std::function<void(const SearchResultId&, std::optional<int>, std::optional<int>, QObject*,
                     std::function<void(ZelkController::ModifyAddressResult)>)>
      modifyResultAddress;

  static ChangeAddressOperations of(ZelkController& controller);
};

struct ChangeAddressParams {
  int currentGroup = 0;
  int currentStation = 0;
  bool groupChangeable = false;
  // Runs when a change request has completed, also after the modal has gone.
  std::function<void(const SearchResultId&)> moved;
  // After a successful change: focus on to the next row.
  std::function<void()> done;
  // RowModalController::closeModal.
  std::function<void()> close;
  SearchResultId resultId{0};
};

class ChangeAddress final : public QWidget {
  Q_OBJECT

 public:
  // The state objects are read once now, without observing them.
  ChangeAddress(ChangeAddressOperations operations, ZelkState* state, SettingsState* settings,
                ChangeAddressParams params, QWidget* parent = nullptr);
  ~ChangeAddress() override;

  ChangeAddressStatus status() const { return status_; }
  bool isBusy() const;
  bool canApply() const;
  // What the status line says now (empty when nothing).
  QString statusMessage() const;
  QColor statusColor() const;
  AddressPicker* picker() const { return picker_; }
  StandardTextButton* applyButton() const { return apply_; }
  // The unavailable stations of the picker, per group.
  std::map<int, std::set<int>> unavailableStations() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::optional<QString> addressError() const;
  void submit();
  void rebuild();
  AddressPicker::Config pickerConfig();
  bool handleKey(QKeyEvent* event);
  void keepFocusInside();

  ChangeAddressOperations operations_;
  ZelkState* state_;
  SettingsState* settings_;
  ChangeAddressParams params_;
  std::optional<int> new_group_;
  std::optional<int> new_station_;
  std::optional<ZelkCommunicationError> last_error_;
  ChangeAddressStatus status_ = ChangeAddressStatus::unsubmitted;
  std::optional<std::pair<int, int>> last_submitted_;
  std::map<int, std::set<int>> existing_addresses_;
  bool edited_ = false;
  AddressPicker* picker_;
  StandardTextButton* apply_;
  StandardProgressIndicator* spinner_;
  QWidget* warning_icon_;
  StyledText* message_;
};

}  // namespace smoke_manager
