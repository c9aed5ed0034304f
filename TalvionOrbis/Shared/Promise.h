#pragma once

// The application's one promise type.
//
// A Promise<T> is a shared handle on a value that arrives later: it is fulfilled with a T (nothing
// for Promise<void>) or rejected with an error (ErrorPtr, the same error pointers the backend
// client hands out). Its settling side is a Resolver, which may be called from any thread; the
// first fulfil or reject wins and later calls are ignored. Every continuation (then, recover,
// ensure, done) runs on the main queue (platform::DispatchQueue::main()), asynchronously, also
// when the promise had already settled when the continuation was added — so a continuation never
// runs inside the call that added it.
//
// A promise cannot be lost: when the last copy of a Resolver goes away while its promise is still
// pending, the promise is rejected with BrokenPromiseError. An operation that waits for a later
// event keeps a Resolver in a field and clears the field once it settles it.
//
//   auto [promise, resolver] = Promise<int>::pending();
//   promise.then([](int v) { return std::to_string(v); })
//          .done([](const std::string& s) { ... }, [](const ErrorPtr& e) { ... });
//   resolver.fulfill(42);
//
// For Promise<void> the value handed to done() is an empty marker (Promise<void>::Value).
//
// A continuation returns a plain value, nothing, or a Promise<U> (then the chain waits for it). An
// exception thrown by a continuation rejects the chained promise with HandlerThrewError.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/DispatchQueue.h"

namespace orbis {

using ErrorPtr = std::shared_ptr<const std::exception>;

// The promise's resolver went away without settling it.
class BrokenPromiseError : public std::logic_error {
  public:
    BrokenPromiseError() : std::logic_error("promise abandoned without a result") {}
};

// A continuation threw. `exception` holds what it threw (rethrow it to inspect the type).
class HandlerThrewError : public std::runtime_error {
  public:
    HandlerThrewError(const std::string& what, std::exception_ptr exception)
        : std::runtime_error(what), exception(std::move(exception)) {}
    std::exception_ptr exception;
};

template <typename T>
class Promise;

namespace promise_detail {

struct Unit {};
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <typename T>
class State {
  public:
    using Value = Stored<T>;
    using Handler = std::function<void(const std::variant<std::monostate, Value, ErrorPtr>&)>;

    void settle(std::variant<std::monostate, Value, ErrorPtr> result) {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex_);
            if (result_.index() != 0) return;
            result_ = std::move(result);
            handlers.swap(handlers_);
        }
        for (auto& handler : handlers) post(std::move(handler));
    }

    void addHandler(Handler handler) {
        {
            std::lock_guard lock(mutex_);
            if (result_.index() == 0) {
                handlers_.push_back(std::move(handler));
                return;
            }
        }
        post(std::move(handler));
    }

    std::variant<std::monostate, Value, ErrorPtr> snapshot() const {
        std::lock_guard lock(mutex_);
        return result_;
    }

  private:
    void post(Handler handler) {
        // Copies the result: every handler sees its own, and the state may be settled again
        // (ignored) meanwhile.
        platform::DispatchQueue::main().async(
            [self = this->shared(), handler = std::move(handler)] { handler(self->snapshot()); });
    }
    std::shared_ptr<State> shared() { return self_.lock(); }

    template <typename>
    friend class orbis::Promise;
    std::weak_ptr<State> self_;
    mutable std::mutex mutex_;
    std::variant<std::monostate, Value, ErrorPtr> result_;
    std::vector<Handler> handlers_;
};

// Rejects the state when the last resolver copy goes away unsettled.
template <typename T>
struct ResolverToken {
    explicit ResolverToken(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
    ~ResolverToken() { state->settle(ErrorPtr(std::make_shared<BrokenPromiseError>())); }
    std::shared_ptr<State<T>> state;
};

template <typename>
struct IsPromise : std::false_type {};
template <typename U>
struct IsPromise<Promise<U>> : std::true_type {
    using Value = U;
};

}  // namespace promise_detail

// The settling side. Copyable; all copies settle the same promise.
template <typename T>
class Resolver {
  public:
    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    void fulfill(U value) const {
        token_->state->settle(typename promise_detail::State<T>::Value(std::move(value)));
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
    void fulfill() const {
        token_->state->settle(promise_detail::Unit{});
    }
    void reject(ErrorPtr error) const {
        if (!error) error = std::make_shared<std::runtime_error>("rejected without an error");
        token_->state->settle(std::move(error));
    }
    template <typename E, typename... Args>
    void reject(Args&&... args) const {
        reject(ErrorPtr(std::make_shared<E>(std::forward<Args>(args)...)));
    }
    bool isPending() const { return token_->state->snapshot().index() == 0; }

  private:
    template <typename>
    friend class Promise;
    explicit Resolver(std::shared_ptr<promise_detail::State<T>> state)
        : token_(std::make_shared<promise_detail::ResolverToken<T>>(std::move(state))) {}
    std::shared_ptr<promise_detail::ResolverToken<T>> token_;
};

template <typename T>
class Promise {
  public:
    using ValueType = T;
    // What continuations receive: T, or an empty marker for Promise<void>.
    using Value = typename promise_detail::State<T>::Value;

    // A pending promise and its resolver.
    static std::pair<Promise, Resolver<T>> pending() {
        Promise promise;
        return {promise, Resolver<T>(promise.state_)};
    }
    // Runs `body` at once with the resolver (the usual way to wrap a callback API).
    explicit Promise(const std::function<void(Resolver<T>)>& body) : Promise() {
        Resolver<T> resolver(state_);
        try {
            body(resolver);
        } catch (const std::exception& e) {
            resolver.reject(
                ErrorPtr(std::make_shared<HandlerThrewError>(e.what(), std::current_exception())));
        }
    }
    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    static Promise value(U v) {
        auto [promise, resolver] = pending();
        resolver.fulfill(std::move(v));
        return promise;
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
    static Promise value() {
        auto [promise, resolver] = pending();
        resolver.fulfill();
        return promise;
    }
    static Promise error(ErrorPtr e) {
        auto [promise, resolver] = pending();
        resolver.reject(std::move(e));
        return promise;
    }

    bool isPending() const { return state_->snapshot().index() == 0; }
    bool isFulfilled() const { return state_->snapshot().index() == 1; }
    bool isRejected() const { return state_->snapshot().index() == 2; }
    // The value once fulfilled (Promise<void>: use isFulfilled()).
    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    std::optional<U> valueIfFulfilled() const {
        auto s = state_->snapshot();
        if (s.index() == 1) return std::get<1>(s);
        return std::nullopt;
    }
    ErrorPtr errorIfRejected() const {
        auto s = state_->snapshot();
        return s.index() == 2 ? std::get<2>(s) : nullptr;
    }

    // On fulfilment runs `f` with the value (no argument for Promise<void>); the result promise
    // follows what `f` returns. A rejection passes through unchanged.
    template <typename F>
    auto then(F f) const {
        using R = decltype(invokeWithValue(f, std::declval<const Value&>()));
        using Next = std::conditional_t<promise_detail::IsPromise<R>::value, R, Promise<R>>;
        using NextValue = typename Next::ValueType;
        auto [next, resolver] = Next::pending();
        state_->addHandler([f = std::move(f), resolver = resolver](const auto& result) mutable {
            if (result.index() == 2) {
                resolver.reject(std::get<2>(result));
                return;
            }
            try {
                if constexpr (promise_detail::IsPromise<R>::value) {
                    Promise<NextValue>::forward(invokeWithValue(f, std::get<1>(result)), resolver);
                } else if constexpr (std::is_void_v<R>) {
                    invokeWithValue(f, std::get<1>(result));
                    resolver.fulfill();
                } else {
                    resolver.fulfill(invokeWithValue(f, std::get<1>(result)));
                }
            } catch (const std::exception& e) {
                resolver.reject(
                    ErrorPtr(std::make_shared<HandlerThrewError>(e.what(), std::current_exception())));
            }
        });
        return next;
    }

    // On rejection runs `f` with the error; `f` returns a Promise<T> to recover (or to reject with
    // another error). A fulfilment passes through unchanged.
    template <typename F>
    Promise recover(F f) const {
        auto [next, resolver] = pending();
        state_->addHandler([f = std::move(f), resolver = resolver](const auto& result) mutable {
            if (result.index() == 1) {
                if constexpr (std::is_void_v<T>) {
                    resolver.fulfill();
                } else {
                    resolver.fulfill(std::get<1>(result));
                }
                return;
            }
            try {
                forward(f(std::get<2>(result)), resolver);
            } catch (const std::exception& e) {
                resolver.reject(
                    ErrorPtr(std::make_shared<HandlerThrewError>(e.what(), std::current_exception())));
            }
        });
        return next;
    }

    // Runs `f` once settled, either way; the result settles as this promise did, after `f`.
    Promise ensure(std::function<void()> f) const {
        auto [next, resolver] = pending();
        state_->addHandler([f = std::move(f), resolver = resolver](const auto& result) {
            if (f) platform::runGuarded(f, "promise ensure");
            settleFrom(result, resolver);
        });
        return next;
    }

    // The end of a chain: `onValue` on fulfilment, `onError` on rejection (either may be empty).
    void done(std::function<void(const Value&)> onValue,
              std::function<void(const ErrorPtr&)> onError = {}) const {
        state_->addHandler([onValue = std::move(onValue), onError = std::move(onError)](const auto& result) {
            if (result.index() == 1) {
                if (onValue) platform::runGuarded([&] { onValue(std::get<1>(result)); }, "promise done");
            } else if (onError) {
                platform::runGuarded([&] { onError(std::get<2>(result)); }, "promise done");
            }
        });
    }
    // Only the error of a chain.
    void catchError(std::function<void(const ErrorPtr&)> onError) const { done({}, std::move(onError)); }

    // Settles `resolver` as this promise settles.
    void pipe(const Resolver<T>& resolver) const { forward(*this, resolver); }

  private:
    template <typename>
    friend class Promise;

    Promise() : state_(std::make_shared<promise_detail::State<T>>()) { state_->self_ = state_; }

    template <typename F>
    static decltype(auto) invokeWithValue(F& f, const Value& value) {
        if constexpr (std::is_void_v<T>) {
            (void)value;
            return f();
        } else {
            return f(value);
        }
    }
    static void settleFrom(const std::variant<std::monostate, Value, ErrorPtr>& result,
                           const Resolver<T>& resolver) {
        if (result.index() == 2) {
            resolver.reject(std::get<2>(result));
        } else if constexpr (std::is_void_v<T>) {
            resolver.fulfill();
        } else {
            resolver.fulfill(std::get<1>(result));
        }
    }
    static void forward(const Promise& from, const Resolver<T>& resolver) {
        from.state_->addHandler([resolver](const auto& result) { settleFrom(result, resolver); });
    }

    std::shared_ptr<promise_detail::State<T>> state_;
};

}  // namespace orbis
