// The one modal of a module table: a screen element shown under the row
// whose id it names. Opening another closes the one before, so at most one
// row of a table has a modal open.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "state_management/observable_state.hpp"

namespace smoke_manager {

// The table's own name for a row's id, kept for as long as the table lives.
using RowKey = std::uint64_t;

// The part of the controller that the rows use. It owns the modal: the row
// that shows it only borrows it and hands it back when it goes.
class RowModalControllerBase : public ObservableState {
  Q_OBJECT

 public:
  using ObservableState::ObservableState;
  ~RowModalControllerBase() override;

  QWidget* modal() const { return modal_; }
  std::optional<RowKey> modalKey() const { return key_; }

  // Clears the modal (deleted once the running event is done) and notifies.
  void closeModal();
  std::function<void()> closeModalCallback() {
    return [self = QPointer(this)] {
      if (self) self->closeModal();
    };
  }

 protected:
  void openModalForKey(QWidget* modal, RowKey key);

 private:
  void dropModal();

  QPointer<QWidget> modal_;
  std::optional<RowKey> key_;
};

template <typename Id>
class RowModalController final : public RowModalControllerBase {
 public:
  RowModalController(std::function<RowKey(const Id&)> keyOf, QObject* parent)
      : RowModalControllerBase(parent), keyOf_(std::move(keyOf)) {}

  // Takes ownership of `modal` and shows it under the row of `id`.
  void openModal(QWidget* modal, const Id& id) {
    id_ = id;
    openModalForKey(modal, keyOf_(id));
  }
  // The id of the row that shows the modal, or none.
  std::optional<Id> id() const { return modal() ? id_ : std::nullopt; }

 private:
  std::function<RowKey(const Id&)> keyOf_;
  std::optional<Id> id_;
};

}  // namespace smoke_manager
