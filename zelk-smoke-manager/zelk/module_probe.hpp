// Whether a module is there is said by the bus alone: its reply (also one
// that came back but cannot be read), its silence, two modules answering at
// once, or a shorted bus. A request that never reached the bus, or whose
// answer never came back (the central unit's link dropped, a failed send, a
// frame the central unit left unanswered), says nothing of the module; every
// walk over the bus asks through askModule, which asks again once the
// gateway had time to open the link anew.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <concepts>

#include "zelk_client/zelk.hpp"

namespace smoke_manager {

inline constexpr int moduleAskAttempts = 3;
// Before attempt i it waits this times 2^(i-2): the gateway reconnects to
// the central unit on the next request.
inline constexpr auto moduleAskAgainPause = std::chrono::milliseconds{100};

// An answer of the bus about the module, a reply or not.
bool answeredByBus(zelk_client::ZelkCommunicationError error);
// A reply of the module that came back but could not be read: the module
// is there, though what it said is not known.
bool unreadableReply(zelk_client::ZelkCommunicationError error);

template <typename T>
bool reachedBus(const zelk_client::ZelkResult<T>& result) {
  return result.has_value() || answeredByBus(result.error());
}

template <typename Key, typename T>
bool reachedBus(const zelk_client::KeyedResults<Key, T>& results) {
  for (const auto& [key, result] : results) {
    if (!reachedBus(result)) return false;
  }
  return true;
}

// Runs `ask` until the bus answers, up to moduleAskAttempts times; the last
// result stands, so an address that still cannot be asked gives the error
// that kept it from the bus.
template <typename Ask>
  requires std::invocable<Ask&>
auto askModule(zelk_client::Zelk& zelk, Ask ask) -> decltype(ask()) {
  auto result = co_await ask();
  for (int attempt = 2; attempt <= moduleAskAttempts && !reachedBus(result); ++attempt) {
    co_await zelk.timers().sleep(moduleAskAgainPause * (1 << (attempt - 2)));
    result = co_await ask();
  }
  co_return result;
}

}  // namespace smoke_manager
