// The elastic pool for blocking work: threads made on demand, capped, ended when idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/asio.h"

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Waits for the running and queued work to finish; the agent never destroys its pool.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread; the awaiting coroutine resumes on its own executor.
  // An exception thrown by `work` (or a thread that cannot be made) is rethrown there.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run(F work);

  // Returns once no work is queued or running, true, or when `limit` has passed, false.
  bool wait_quiet(std::chrono::milliseconds limit) const;

  // Threads alive now, busy or idle (for tests).
  std::size_t thread_count() const;

 private:
  // Hands the outcome to the waiting coroutine.
  using Delivery = std::move_only_function<void()>;
  // Called with null on a pool thread (does the work), or at once with the reason it
  // cannot run; either way gives the delivery of the outcome.
  using Task = std::move_only_function<Delivery(std::exception_ptr refused)>;
  struct State;

  // Queues `task`, starting a thread when there are more tasks than idle threads.
  // When no thread exists and none can be made, `task` is refused instead of stranded.
  void submit(Task task);
  static void thread_main(std::shared_ptr<State> state);

  template <class R>
  struct Outcome {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  };

  template <class R, class F>
  static Outcome<R> invoke_caught(F& work) noexcept;

  std::shared_ptr<State> state_;
};

template <class R, class F>
BlockingPool::Outcome<R> BlockingPool::invoke_caught(F& work) noexcept {
  Outcome<R> outcome;
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      outcome.value.emplace();
    } else {
      outcome.value.emplace(work());
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> BlockingPool::run(F work) {
  using R = std::invoke_result_t<F>;
  auto initiate = [this](auto handler, F job) {
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    submit([home, handler = std::move(handler), job = std::move(job)](std::exception_ptr refused) mutable {
      Outcome<R> outcome;
      if (refused)
        outcome.error = refused;
      else
        outcome = invoke_caught<R>(job);
      return Delivery([home, handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        asio::post(home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
          std::move(handler)(std::move(outcome));
        });
      });
    });
  };
  Outcome<R> outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome<R>)>(initiate, asio::use_awaitable,
                                                                                     std::move(work));
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}
