#pragma once
// An event of the host API: a list of callables raised in the order they were
// added. Raise returns the last handler's result, or R{} when none is
// attached, as a delegate list does.
//
// Remove is a barrier: once it returns, the handler is not running on another
// thread and is never called again. Called from inside the handler itself
// (directly or further down the same thread), it does not wait for that call.
// A handler that throws stops that raise; the exception reaches the raiser.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

namespace Veltrane::NQOV {

template <class Signature>
class XEventList;

template <class R, class... Args>
class XEventList<R(Args...)> {
 public:
  using Handler = std::function<R(Args...)>;
  /// 0 is never handed out, so a zero-initialised token is always unknown.
  using Token = uint64_t;

  XEventList() = default;
  XEventList(const XEventList&) = delete;
  XEventList& operator=(const XEventList&) = delete;

  /// Appends a handler; an empty callable is not added and gives token 0.
  Token Add(Handler handler) {
    if (!handler) return 0;
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(handler);
    std::lock_guard lock(m_mutex);
    entry->token = ++m_lastToken;
    m_entries.push_back(entry);
    return entry->token;
  }

  /// False for a token this list does not hold (already removed, or never added).
  bool Remove(Token token) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(m_mutex);
      auto it = std::find_if(m_entries.begin(), m_entries.end(),
                             [token](const auto& e) { return e->token == token; });
      if (it == m_entries.end()) return false;
      entry = *it;
      m_entries.erase(it);
    }
    std::unique_lock lock(entry->mutex);
    entry->removed = true;
    const auto self = std::this_thread::get_id();
    entry->idle.wait(lock, [&] {
      return std::all_of(entry->running.begin(), entry->running.end(),
                         [self](std::thread::id id) { return id == self; });
    });
    return true;
  }

  void Clear() {
    std::vector<Token> tokens;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& e : m_entries) tokens.push_back(e->token);
    }
    for (Token t : tokens) Remove(t);
  }

  bool Empty() const {
    std::lock_guard lock(m_mutex);
    return m_entries.empty();
  }

  size_t Count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
  }

  /// Calls a snapshot of the handlers taken on entry; a handler removed
  /// meanwhile is skipped.
  R Raise(Args... args) const {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(m_mutex);
      snapshot = m_entries;
    }
    if constexpr (std::is_void_v<R>) {
      for (const auto& e : snapshot) Call(*e, args...);
    } else {
      R result{};
      for (const auto& e : snapshot) {
        if (auto r = Call(*e, args...)) result = std::move(*r);
      }
      return result;
    }
  }

 private:
  struct Entry {
    Handler fn;
    Token token = 0;
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> running;
  };

  // Marks the calling thread as running the entry for the call's duration,
  // also when the handler throws.
  class Running {
   public:
    explicit Running(Entry& e) : m_e(e) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      std::lock_guard lock(m_e.mutex);
      auto it = std::find(m_e.running.begin(), m_e.running.end(), std::this_thread::get_id());
      if (it != m_e.running.end()) m_e.running.erase(it);
      m_e.idle.notify_all();
    }

   private:
    Entry& m_e;
  };

  static bool Enter(Entry& e) {
    std::lock_guard lock(e.mutex);
    if (e.removed) return false;
    e.running.push_back(std::this_thread::get_id());
    return true;
  }

  template <class... A>
  static auto Call(Entry& e, A&... args) {
    if constexpr (std::is_void_v<R>) {
      if (!Enter(e)) return;
      Running running(e);
      e.fn(args...);
    } else {
      if (!Enter(e)) return std::optional<R>{};
      Running running(e);
      return std::optional<R>(e.fn(args...));
    }
  }

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Entry>> m_entries;
  Token m_lastToken = 0;
};

}  // namespace Veltrane::NQOV
