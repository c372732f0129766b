// Base of the observable state objects: one changed() signal, emitted
// synchronously. An operation that changes several values holds a
// NotifyScope, so its listeners run once, after all of its changes.
#pragma once

#include <QObject>

namespace smoke_manager {

class ObservableState : public QObject {
  Q_OBJECT

 public:
  explicit ObservableState(QObject* parent = nullptr) : QObject(parent) {}

  // Defers notifications until the outermost scope ends; the scope then
  // notifies once if anything asked to notify inside it.
  class NotifyScope {
   public:
    explicit NotifyScope(ObservableState& state) : state_(state) { ++state_.scope_depth_; }
    ~NotifyScope() {
      if (--state_.scope_depth_ == 0 && state_.notify_pending_) {
        state_.notify_pending_ = false;
        emit state_.changed();
      }
    }
    NotifyScope(const NotifyScope&) = delete;
    NotifyScope& operator=(const NotifyScope&) = delete;

   private:
    ObservableState& state_;
  };

 signals:
  void changed();

 protected:
  void notifyListeners() {
    if (scope_depth_ > 0) {
      notify_pending_ = true;
      return;
    }
    emit changed();
  }

  // Assigns and notifies only when the value differs.
  template <typename T, typename U>
  bool setIfChanged(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    notifyListeners();
    return true;
  }

 private:
  int scope_depth_ = 0;
  bool notify_pending_ = false;
};

}  // namespace smoke_manager
