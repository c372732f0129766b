// Observing one selected value of a state object: the callback runs only
// when the value read after a notification differs (by ==) from the last
// one. The element is the connection's context, so a deleted element is
// never called, and a parent's redraw never replaces what a child shows.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace smoke_manager {

template <typename T>
class Selector {
 public:
  // Reads the value now (without calling onChange) and watches `source`.
  template <typename Source>
  static void watch(Source* source, QObject* element, std::function<T()> getter,
                    std::function<void(const T&)> onChange) {
    auto selector = std::make_shared<Selector>(std::move(getter), std::move(onChange));
    QObject::connect(source, &Source::changed, element, [selector] { selector->update(); });
  }

  // The same for a value read from several sources: one last value for all,
  // so a change is acted on once, whichever source tells of it first.
  template <typename... Sources>
  static void watchEach(QObject* element, std::function<T()> getter, std::function<void(const T&)> onChange,
                        Sources*... sources) {
    auto selector = std::make_shared<Selector>(std::move(getter), std::move(onChange));
    (QObject::connect(sources, &Sources::changed, element, [selector] { selector->update(); }), ...);
  }

  Selector(std::function<T()> getter, std::function<void(const T&)> onChange)
      : getter_(std::move(getter)), onChange_(std::move(onChange)), last_(getter_()) {}

  void update() {
    T current = getter_();
    if (current == last_) return;
    last_ = std::move(current);
    onChange_(last_);
  }

 private:
  std::function<T()> getter_;
  std::function<void(const T&)> onChange_;
  T last_;
};

}  // namespace smoke_manager
