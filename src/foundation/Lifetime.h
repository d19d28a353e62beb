#pragma once
// How a callback that may come after its owner is gone (a block on a queue, a render's result, the
// answer to a sheet) knows to do nothing. The owner keeps a Lifetime among its members and ends it
// first thing in its destructor; a callback carries the Lifetime's guard, or a Watch it asks,
// instead of trusting a captured `this`:
//     main_.asyncAfter(delay, lifetime_.guard([this] { ... }));
//     queue.async([watch = lifetime_.watch()] { ...; main.async([watch] { if (!watch.alive()) return; ... }); });
// Notification observers need none of this: a ScopedObserver member ends its registration with
// its owner. The owner ends its Lifetime on the thread its callbacks run on (the main queue);
// a Watch may be copied to and carried through any thread.

#include <memory>
#include <utility>

namespace qv {

class Lifetime {
public:
    class Watch {
    public:
        Watch() = default;
        bool alive() const { return !flag_.expired(); }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const bool> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<const bool> flag_;
    };

    Lifetime() : flag_(std::make_shared<const bool>(true)) {}
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // From now on every Watch reports the owner gone and every guarded callback does nothing.
    void end() { flag_.reset(); }
    bool alive() const { return flag_ != nullptr; }
    Watch watch() const { return Watch(flag_); }

    // `callback` wrapped so that it runs only while this lifetime lasts (its result is dropped).
    template <class Callback>
    auto guard(Callback callback) const {
        return [watch = watch(), callback = std::move(callback)](auto&&... args) {
            if (watch.alive()) callback(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<const bool> flag_;
};

}  // namespace qv
