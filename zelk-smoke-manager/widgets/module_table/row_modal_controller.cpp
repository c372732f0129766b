#include "widgets/module_table/row_modal_controller.hpp"

namespace smoke_manager {

RowModalControllerBase::~RowModalControllerBase() { delete modal_.data(); }

void RowModalControllerBase::dropModal() {
  QWidget* old = modal_;
  modal_ = nullptr;
  key_.reset();
  if (!old) return;
  // The modal may be handling the key or click that closes it.
  old->hide();
  old->setParent(nullptr);
  old->deleteLater();
}

void RowModalControllerBase::openModalForKey(QWidget* modal, RowKey key) {
  if (modal_ == modal && key_ == key) return;
  // The old modal is taken out of its row's hands before the rows hear of
  // the new one, so that removing the row's overlay does not delete it.
  if (modal_ != modal) dropModal();
  modal_ = modal;
  key_ = key;
  if (modal) {
    modal->hide();
    modal->setParent(nullptr);
  }
  notifyListeners();
}

void RowModalControllerBase::closeModal() {
  dropModal();
  notifyListeners();
}

}  // namespace smoke_manager
