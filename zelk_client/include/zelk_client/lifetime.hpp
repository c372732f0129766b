#pragma once

// The lifetime of one worker. Ending it resumes every coroutine that waits
// on one of our awaitables; each of them then throws `Cancelled`, so the
// coroutine unwinds and its frame is freed instead of being left suspended.

#include <exception>
#include <functional>
#include <list>

namespace zelk_client {

// Thrown from an await of ours once the lifetime it belongs to has ended.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

class Lifetime {
 public:
  // Runs `on_end` once when the lifetime ends, unless the hook is gone first.
  class Hook {
   public:
    Hook(Lifetime& lifetime, std::function<void()> on_end);
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    Lifetime& lifetime() const { return *lifetime_; }

   private:
    friend class Lifetime;
    Lifetime* lifetime_;
    std::function<void()> on_end_;
    std::list<Hook*>::iterator position_;
    bool linked_ = false;
  };

  Lifetime() = default;
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  bool ended() const noexcept { return ended_; }
  void throwIfEnded() const;

  // Ends the lifetime; hooks added while it ends run too. Idempotent.
  void end();

 private:
  std::list<Hook*> hooks_;
  bool ended_ = false;
};

}  // namespace zelk_client
