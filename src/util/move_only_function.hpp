#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace capture {

template <class Signature>
class MoveOnlyFunction;

// A callable that may own move-only state (a promise, a stream end): std::function needs a
// copyable target, and std::move_only_function is missing from Apple's C++ library. Empty after
// a move; calling an empty one is a programming error. Construction allocates once; a call does
// not. Not thread-safe: one owner calls it.
template <class Result, class... Args>
class MoveOnlyFunction<Result(Args...)> {
  public:
    MoveOnlyFunction() = default;

    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> &&
             std::is_invocable_r_v<Result, std::decay_t<F>&, Args...>)
        MoveOnlyFunction(F&& f)  // NOLINT(google-explicit-constructor): stands in for a lambda
        : target_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

    MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction(const MoveOnlyFunction&) = delete;
    MoveOnlyFunction& operator=(const MoveOnlyFunction&) = delete;
    ~MoveOnlyFunction() = default;

    explicit operator bool() const noexcept { return target_ != nullptr; }

    Result operator()(Args... args) { return target_->call(std::forward<Args>(args)...); }

  private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result call(Args... args) = 0;
    };
    template <class F>
    struct Holder final : Callable {
        explicit Holder(F&& f) : f(std::move(f)) {}
        explicit Holder(const F& f) : f(f) {}
        Result call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
        F f;
    };

    std::unique_ptr<Callable> target_;
};

}  // namespace capture
