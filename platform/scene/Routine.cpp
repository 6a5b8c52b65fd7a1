/*
 * Runs coroutines on behalf of components. RoutineSet::Start takes over the frame, lists it with
 * the Scheduler and runs its first step; ResumeAll then resumes those whose stored wait is over.
 * The set owns the entries while the Scheduler holds raw pointers, so Kill takes an entry off the
 * list before letting go of it. A frame cannot be destroyed inside its own step, so Finish only
 * marks a running one and the caller of Step ends it afterwards.
 */
#include "platform/scene/Routine.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/io/WebRequest.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

namespace engine {

namespace detail {
double ScaledNow() {
    return Current<Clock>::Get().time();
}
double RealNow() {
    return Current<Clock>::Get().realtime();
}
} // namespace detail

bool WaitForWeb::await_ready() const {
    return !request || request->done();
}

RoutineEntry::~RoutineEntry() {
    if (h) h.destroy();
}

namespace {
bool WaitOver(const WaitState& w, const Clock& clock) {
    switch (w.kind) {
    case WaitState::Kind::Start:
    case WaitState::Kind::NextFrame:
        return true;
    case WaitState::Kind::ScaledUntil:
        return clock.time() >= w.until;
    case WaitState::Kind::RealUntil:
        return clock.realtime() >= w.until;
    case WaitState::Kind::Until:
        return w.predicate();
    case WaitState::Kind::While:
        return !w.predicate();
    case WaitState::Kind::Web:
        return !w.web || w.web->done();
    case WaitState::Kind::Routine:
        // An entry that has already been freed counts as done, so the waiting routine goes on.
        return RoutineHandle(w.other).done();
    }
    return true;
}

std::string OwnerName(const RoutineEntry& e) {
    return e.owner ? e.owner->gameObject().name() : std::string("?");
}
} // namespace

// --- Scheduler ----------------------------------------------------------------------------------

void Scheduler::Add(RoutineEntry& e) {
    e.serial = nextSerial_++;
    e.slot = list_.size();
    list_.push_back(&e);
    ++live_;
}

void Scheduler::Remove(RoutineEntry& e) {
    // The slot finds the entry without a search, and comparing the pointer makes a second Remove
    // do nothing. Nulling instead of erasing keeps the indices valid for a pass in progress.
    if (e.slot < list_.size() && list_[e.slot] == &e) {
        list_[e.slot] = nullptr;
        ++dead_;
    }
}

void Scheduler::Compact() {
    if (dead_ == 0) return;
    size_t w = 0;
    for (size_t r = 0; r < list_.size(); ++r) {
        if (!list_[r]) continue;
        // Start order is kept and slots are renumbered: [A, null, C] becomes [A, C], with C's slot
        // going from 2 to 1.
        list_[r]->slot = w;
        list_[w++] = list_[r];
    }
    list_.resize(w);
    // Between compactions live_ also counts the nulled slots, which is why liveCount subtracts
    // dead_.
    live_ = w;
    dead_ = 0;
}

bool Scheduler::Step(RoutineEntry& e) {
    e.running = true;
    e.h.resume();
    e.running = false;
    auto& p = e.h.promise();
    if (p.error) {
        std::string what = "unknown error";
        // Rethrowing is how the stored exception's text is reached; one not derived from
        // std::exception keeps the default text.
        try {
            std::rethrow_exception(p.error);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
        }
        p.error = nullptr;
        Log::ReportError("routine on " + OwnerName(e), what);
        return false;
    }
    return !e.h.done() && !e.stopRequested;
}

void Scheduler::ResumeAll() {
    Compact();
    inPass_ = true;
    const Clock& clock = Current<Clock>::Get();
    // Routines started during this pass land beyond n and wait for the next frame.
    const size_t n = list_.size();
    // Walked by index because a step may start a routine, and the push_back can move the list's
    // storage.
    for (size_t i = 0; i < n; ++i) {
        RoutineEntry* e = list_[i];
        // A destroyed component's routines never run again; they go with it at the end of the frame.
        if (!e || e->running || e->owner->destroyed()) continue;
        bool ready = false;
        try {
            // A wait predicate is the routine's own code and may throw; that ends this routine
            // alone and the pass goes on.
            ready = WaitOver(e->h.promise().wait, clock);
        } catch (const std::exception& ex) {
            Log::ReportError("routine wait on " + OwnerName(*e), ex.what());
            e->owner->routines_.Finish(*e);
            continue;
        }
        if (!ready) continue;
        if (!Step(*e)) e->owner->routines_.Finish(*e); // may free e
    }
    inPass_ = false;
    Compact();
}

// --- RoutineSet ---------------------------------------------------------------------------------

RoutineHandle RoutineSet::Start(Component& owner, Routine r) {
    auto entry = std::make_shared<RoutineEntry>();
    entry->h = r.Release();
    entry->owner = &owner;
    // A Routine that was already moved from has no frame, and the caller gets an empty handle.
    if (!entry->h) return {};
    entries_.push_back(entry);
    // Listed and owned before the first step, so that Finish can remove it if it ends there; the
    // returned handle then reports done().
    Current<Scheduler>::Get().Add(*entry);
    RoutineHandle handle{entry};
    if (!Scheduler::Step(*entry)) Finish(*entry);
    return handle;
}

void RoutineSet::Kill(RoutineEntry& e) {
    Current<Scheduler>::Get().Remove(e);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto& p) { return p.get() == &e; });
    if (it != entries_.end()) {
        auto keep = std::move(*it); // the frame's destructors may start or stop other routines
        entries_.erase(it);
        keep.reset();
    }
}

void RoutineSet::Finish(RoutineEntry& e) {
    if (e.running) { // stopped from inside its own step: end it when it suspends
        e.stopRequested = true;
        return;
    }
    Kill(e);
}

void RoutineSet::Stop(const RoutineHandle& h) {
    auto e = h.entry().lock();
    if (!e || e->owner == nullptr) return;
    // A handle to another component's routine is ignored.
    if (&e->owner->routines_ != this) return;
    Finish(*e);
}

void RoutineSet::StopAll() {
    // Copy first: a frame's destructor may touch the set.
    auto all = entries_;
    // The copy's references keep the killed frames alive through the loop, so their destructors
    // run once the entries have left the set.
    for (auto& e : all)
        Finish(*e);
}

} // namespace engine
