#pragma once
// A pull-based generator: the body runs only while the consumer asks for the next value.
//
//   Generator<Message> stream() { co_yield started(); ...; co_yield done(); }
//   auto g = stream();
//   while (auto message = g.next()) handle(*message);   // or: for (auto& m : g)
//
// Each `co_yield` suspends the body until the consumer pulls again, so the producer never runs
// ahead of its consumer. Dropping the generator destroys the suspended body (its locals are
// destroyed in order): that is how a consumer cancels. An exception thrown by the body reaches
// the consumer from the `next()` that resumed it; the generator is finished afterwards.

#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace vrenna::async {

template <class T>
class [[nodiscard]] Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    std::exception_ptr error;

    Generator get_return_object() {
      return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U = T>
    std::suspend_always yield_value(U&& value) {
      current.emplace(std::forward<U>(value));
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    // Generators do not await: a body that needs a result from elsewhere blocks for it.
    template <class U>
    std::suspend_never await_transform(U&&) = delete;
  };

  Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Generator& operator=(Generator&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
  ~Generator() { reset(); }

  // Runs the body to its next yield and returns the value, or nullopt once the body has ended.
  // Rethrows what the body threw.
  std::optional<T> next() {
    if (!handle_ || handle_.done()) return std::nullopt;
    handle_.resume();
    auto& promise = handle_.promise();
    if (handle_.done()) {
      if (promise.error) std::rethrow_exception(std::exchange(promise.error, nullptr));
      return std::nullopt;
    }
    std::optional<T> value = std::move(promise.current);
    promise.current.reset();
    return value;
  }

  bool done() const { return !handle_ || handle_.done(); }

  // Input iteration for range-for; every step pulls once.
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Generator* g) : generator_(g) { advance(); }
    T& operator*() { return *value_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return !value_; }

   private:
    void advance() { value_ = generator_->next(); }
    Generator* generator_ = nullptr;
    std::optional<T> value_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  explicit Generator(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }

  std::coroutine_handle<promise_type> handle_;
};

}  // namespace vrenna::async
