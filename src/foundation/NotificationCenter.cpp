/*
 * Delivers notifications to registered observers, at once through NotificationCenter or merged on
 * a queue through NotificationCoalescer. The centre keeps shared entries in registration order
 * under a mutex and calls observers with that mutex released, so they may call back into it.
 * ScopedObserver ties a registration's token to an object's lifetime. The coalescer collects
 * requests in a shared State and queues one flush, which hands them to the centre's synchronous
 * post.
 */
#include "foundation/NotificationCenter.h"

#include "foundation/Dispatch.h"
#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace qv {

// Shared between the centre's list and the snapshots of running posts, so an entry removed during
// a post stays valid until that post lets go of it.
struct NotificationCenter::Entry {
    std::uint64_t id;
    std::string name;
    // Compared by address and not dereferenced here; the centre does not keep the sender alive.
    const void* object;
    NotificationObserver observer;
    // Atomic because post reads it without holding the mutex.
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (!object || object == n.object);
    }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed by objects that die while the process exits.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                              NotificationObserver observer) {
    // An empty function would throw when called, so it is not registered and the caller gets the
    // zero token.
    if (!observer) return {};
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->observer = std::move(observer);
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered under the same lock as the insertion, so ids rise in list order. Counting starts at
    // 1, which leaves zero to mean no registration.
    entry->id = nextId_++;
    entries_.push_back(entry);
    return ObserverToken{entry->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    if (!token) return;
    std::shared_ptr<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const std::shared_ptr<Entry>& e) { return e->id == token.id; });
        if (it == entries_.end()) return;
        gone = std::move(*it);
        entries_.erase(it);
        // Erasing hides the entry from later posts; the flag reaches posts that already hold it in
        // their snapshot.
        gone->removed = true;
    }
    // `gone` may hold the last reference to the observer's captures: released outside the lock
    // in case their destructors talk to the centre.
}

void NotificationCenter::post(const Notification& notification) {
    // A snapshot, so observers can change the registrations while they are called.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        // Held only while matching. The mutex is not recursive, so calling an observer under it
        // would deadlock as soon as that observer added or removed a registration.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_)
            if (e->matches(notification)) targets.push_back(e);
    }
    for (const auto& e : targets) {
        // Tested just before each call, so an observer removed by an earlier one in this same post
        // is skipped.
        if (e->removed) continue;
        // Caught for each observer separately, so one that throws neither stops the rest nor
        // reaches the poster.
        try {
            e->observer(notification);
        } catch (const std::exception& ex) {
            QV_LOG_ERROR("observer of \"%s\" threw: %s", notification.name.c_str(), ex.what());
        } catch (...) {
            QV_LOG_ERROR("observer of \"%s\" threw an unknown exception", notification.name.c_str());
        }
    }
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// ---------------------------------------------------------------------------------------------

ScopedObserver::ScopedObserver(NotificationCenter& center, std::string name, const void* object,
                               NotificationObserver observer)
    : center_(&center), token_(center.addObserver(std::move(name), object, std::move(observer))) {}

// Calls into the centre if still registered, so the centre must outlive this object unless reset
// was called earlier.
ScopedObserver::~ScopedObserver() { reset(); }

// Empties the source, so that its destructor does not remove the registration that now belongs to
// this object.
ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), token_(std::exchange(other.token_, {})) {}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far before taking over the other one, which would
        // otherwise stay in the centre with no owner.
        reset();
        center_ = std::exchange(other.center_, nullptr);
        token_ = std::exchange(other.token_, {});
    }
    return *this;
}

// Clears both fields, so a second call does nothing.
void ScopedObserver::reset() {
    if (center_ && token_) center_->removeObserver(token_);
    center_ = nullptr;
    token_ = {};
}

// ---------------------------------------------------------------------------------------------

struct NotificationCoalescer::State {
    NotificationCenter* center;
    DispatchQueue* queue;
    std::mutex mutex;
    std::vector<Notification> waiting;
    // True from the moment a flush is requested until it takes the waiting list, so at most one is
    // outstanding.
    bool scheduled = false;

    static void flush(const std::weak_ptr<State>& weak) {
        // Gives null once the coalescer is gone, and the flush then does nothing. Otherwise the
        // local reference keeps the state alive even if an observer destroys the coalescer during
        // the loop below.
        auto s = weak.lock();
        if (!s) return;
        std::vector<Notification> out;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Takes the list and clears the flag in one locked step. A request arriving later
            // finds an empty list and schedules a new flush, so it is not left stranded.
            out.swap(s->waiting);
            s->scheduled = false;
        }
        // Posts requested by these observers go out on a later turn.
        for (const Notification& n : out) s->center->post(n);
    }
};

NotificationCoalescer::NotificationCoalescer()
    : NotificationCoalescer(NotificationCenter::defaultCenter(), MainQueue::shared()) {}

NotificationCoalescer::NotificationCoalescer(NotificationCenter& center, DispatchQueue& queue)
    : state_(std::make_shared<State>()) {
    state_->center = &center;
    state_->queue = &queue;
}

NotificationCoalescer::~NotificationCoalescer() = default;

NotificationCoalescer& NotificationCoalescer::defaultCoalescer() {
    // Not destroyed, so it stays usable while the process exits.
    static NotificationCoalescer* coalescer = new NotificationCoalescer;
    return *coalescer;
}

void NotificationCoalescer::post(std::string name, const void* object, UserInfo userInfo) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Requests for A, B and A again from one sender leave A and B waiting, A with its first
        // user info.
        for (const Notification& n : state_->waiting)
            if (n.name == name && n.object == object) return;
        state_->waiting.push_back(Notification{std::move(name), object, std::move(userInfo)});
        if (!state_->scheduled) {
            state_->scheduled = true;
            schedule = true;
        }
    }
    // Queued after the mutex is released, because flush locks the same mutex.
    if (schedule) {
        // A weak reference, so a queued flush does not prolong the state's life.
        std::weak_ptr<State> weak = state_;
        state_->queue->async([weak] { State::flush(weak); });
    }
}

}  // namespace qv
