#pragma once
// Timed routines: C++20 coroutines resumed once per frame by the Scheduler.
//
//   Routine Countdown(float seconds) { ...; co_await WaitForSeconds(seconds); ... }
//   RoutineHandle h = component.StartRoutine(Countdown(4));
//
// Rules that keep frames safe (see docs/architecture.md):
// - a routine is owned by the component that started it and dies with it (stop, disable, destroy);
// - parameters are taken by value; no capturing lambdas as coroutines;
// - after each wait, re-check any object you read (hold it by Weak<>).
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {

class Component;
class WebRequest;
struct RoutineEntry;

struct WaitState {
    enum class Kind { Start, NextFrame, ScaledUntil, RealUntil, Until, While, Web, Routine };
    Kind kind = Kind::Start;
    double until = 0; // clock value for the timed waits
    std::function<bool()> predicate;
    WebRequest* web = nullptr; // owned by the waiting routine's own variable
    std::weak_ptr<RoutineEntry> other;
    WaitState() = default;
    explicit WaitState(Kind k) : kind(k) {}
};

class [[nodiscard]] Routine {
public:
    struct promise_type {
        WaitState wait;
        std::exception_ptr error;
        Routine get_return_object() {
            return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        // Suspended at creation; StartRoutine runs the first step inside the start call.
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
    Routine& operator=(Routine&&) = delete;
    Routine(const Routine&) = delete;
    ~Routine() {
        if (h_) h_.destroy();
    }
    Handle Release() {
        Handle h = h_;
        h_ = {};
        return h;
    }

private:
    explicit Routine(Handle h) : h_(h) {}
    Handle h_;
};

// One running routine. Owned (shared) by its component's RoutineSet; handles watch it weakly.
struct RoutineEntry {
    Routine::Handle h;
    Component* owner = nullptr;
    uint64_t serial = 0;
    size_t slot = 0;      // index in the scheduler's list
    bool running = false; // inside resume(); stopping is then deferred to the suspension
    bool stopRequested = false;
    ~RoutineEntry();
};

// Weak, move-only view of a routine. A stopped or finished routine reports done().
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::weak_ptr<RoutineEntry> e) : entry_(std::move(e)) {}
    RoutineHandle(RoutineHandle&&) noexcept = default;
    RoutineHandle& operator=(RoutineHandle&&) noexcept = default;
    RoutineHandle(const RoutineHandle&) = delete;
    // A copy from a non-const handle lands here and says what to do instead.
    template <class U, class = std::enable_if_t<std::is_same_v<U, RoutineHandle>>> RoutineHandle(U&) {
        static_assert(sizeof(U) == 0, "RoutineHandle is move-only: std::move it into the field that owns it");
    }
    RoutineHandle& operator=(const RoutineHandle&) = delete;

    bool done() const {
        auto e = entry_.lock();
        return !e || e->stopRequested || !e->h || e->h.done();
    }
    bool empty() const { return entry_.expired(); }
    void reset() { entry_.reset(); }
    std::weak_ptr<RoutineEntry> entry() const { return entry_; }

private:
    std::weak_ptr<RoutineEntry> entry_;
};

// --- waits ------------------------------------------------------------------------------------

namespace detail {
struct WaitBase {
    bool await_ready() const noexcept { return false; }
    void await_resume() const noexcept {}
};
double ScaledNow();
double RealNow();
} // namespace detail

// Resume in the next frame's routine phase.
struct NextFrame : detail::WaitBase {
    void await_suspend(Routine::Handle h) const { h.promise().wait = WaitState(WaitState::Kind::NextFrame); }
};

// Seconds of scaled game time; stands still while the time scale is 0.
struct WaitForSeconds : detail::WaitBase {
    explicit WaitForSeconds(double s) : seconds(s) {}
    double seconds;
    void await_suspend(Routine::Handle h) const {
        WaitState w(WaitState::Kind::ScaledUntil);
        w.until = detail::ScaledNow() + seconds;
        h.promise().wait = std::move(w);
    }
};

// Seconds of real (unscaled) time; runs on while the time scale is 0.
struct WaitForSecondsRealtime : detail::WaitBase {
    explicit WaitForSecondsRealtime(double s) : seconds(s) {}
    double seconds;
    void await_suspend(Routine::Handle h) const {
        WaitState w(WaitState::Kind::RealUntil);
        w.until = detail::RealNow() + seconds;
        h.promise().wait = std::move(w);
    }
};

// Awaitables below hold nothing with a destructor. GCC 12 destroys temporaries of a co_await
// expression twice (and copies them bitwise), so an awaitable or predicate owning a shared_ptr or
// std::function would corrupt it. Predicates therefore capture only pointers and plain values, and
// web requests and routine handles are waited on through the caller's own named variable.
namespace detail {
template <class F>
constexpr bool kPlainPredicate = std::is_trivially_copyable_v<F>&& std::is_trivially_destructible_v<F>;
} // namespace detail

namespace detail {
// Until (or while) a predicate holds: checked at once, then once per frame.
template <class F, bool kUntil> struct PredicateWait {
    static_assert(kPlainPredicate<F>,
                  "a wait predicate may capture only pointers and plain values: keep shared state in a named "
                  "local of the routine and capture its address");
    explicit PredicateWait(F p) : predicate(p) {}
    F predicate;
    bool await_ready() const { return predicate() == kUntil; }
    void await_suspend(Routine::Handle h) const {
        WaitState w(kUntil ? WaitState::Kind::Until : WaitState::Kind::While);
        w.predicate = predicate;
        h.promise().wait = std::move(w);
    }
    void await_resume() const noexcept {}
};
} // namespace detail

// Checked at once (a condition already true does not wait), then once per frame.
template <class F> struct WaitUntil : detail::PredicateWait<F, true> {
    explicit WaitUntil(F p) : detail::PredicateWait<F, true>(p) {}
};

template <class F> struct WaitWhile : detail::PredicateWait<F, false> {
    explicit WaitWhile(F p) : detail::PredicateWait<F, false>(p) {}
};

// Until a web request has completed (successfully or not). The routine keeps the request in a
// named variable for the wait: `auto r = WebRequest::Head(...); co_await WaitForWeb(r);`.
struct WaitForWeb {
    explicit WaitForWeb(const std::shared_ptr<WebRequest>& r) : request(r.get()) {}
    WaitForWeb(std::shared_ptr<WebRequest>&&) = delete; // the request would die with the expression
    WebRequest* request;
    bool await_ready() const;
    void await_suspend(Routine::Handle h) const {
        WaitState w(WaitState::Kind::Web);
        w.web = request;
        h.promise().wait = std::move(w);
    }
    void await_resume() const noexcept {}
};

// Until another routine has ended (returned or been stopped); the handle is the caller's variable.
struct WaitForRoutine {
    explicit WaitForRoutine(const RoutineHandle& r) : handle(&r) {}
    WaitForRoutine(RoutineHandle&&) = delete;
    const RoutineHandle* handle;
    bool await_ready() const { return handle->done(); }
    void await_suspend(Routine::Handle h) const {
        WaitState w(WaitState::Kind::Routine);
        w.other = handle->entry();
        h.promise().wait = std::move(w);
    }
    void await_resume() const noexcept {}
};

// Every live routine, in start order; resumed once per frame after the updates.
class Scheduler {
public:
    void Add(RoutineEntry& e);
    void Remove(RoutineEntry& e);
    // Resumes each routine whose wait is over. Routines started during the pass wait for the next frame.
    void ResumeAll();
    size_t liveCount() const { return live_ - dead_; }

    // Runs one step of the routine; reports its error and returns false when it has ended.
    static bool Step(RoutineEntry& e);

private:
    void Compact();
    std::vector<RoutineEntry*> list_;
    size_t live_ = 0, dead_ = 0;
    bool inPass_ = false;
    uint64_t nextSerial_ = 1;
};

// A component's running routines. Destroying the set destroys every frame on the spot.
class RoutineSet {
public:
    RoutineSet() = default;
    RoutineSet(const RoutineSet&) = delete;
    ~RoutineSet() { StopAll(); }
    RoutineHandle Start(Component& owner, Routine r);
    void Stop(const RoutineHandle& h);
    void StopAll();
    // Called by the scheduler when a routine has finished or was stopped during its own step.
    void Finish(RoutineEntry& e);
    size_t size() const { return entries_.size(); }

private:
    void Kill(RoutineEntry& e);
    std::vector<std::shared_ptr<RoutineEntry>> entries_;
};

} // namespace engine
