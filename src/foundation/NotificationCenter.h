#pragma once
// Synchronous notifications: a post calls every matching observer on the posting thread before
// it returns, in the order the observers were added.
//
// Observers may be removed and added from inside an observer: a removed observer is not called
// again, not even later in the post that is running; an observer added during a post first hears
// the next one. The centre is safe to use from several threads, but an observer removed on one
// thread may still be finishing a call that began on another.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class DispatchQueue;

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr;
    UserInfo userInfo;

    // The user-info value of `key` when it holds a T, else nullptr.
    template <typename T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

using NotificationObserver = std::function<void(const Notification&)>;

// Identifies one registration; zero is no registration.
struct ObserverToken {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name matches every name; a null object matches every sender.
    ObserverToken addObserver(std::string name, const void* object, NotificationObserver observer);
    // Removing twice, or a token of another centre, does nothing.
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

    std::size_t observerCount() const;

private:
    struct Entry;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextId_ = 1;
};

// A registration that ends with its owner.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, std::string name, const void* object,
                   NotificationObserver observer);
    ~ScopedObserver();
    ScopedObserver(ScopedObserver&& other) noexcept;
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

    void reset();
    explicit operator bool() const { return static_cast<bool>(token_); }

private:
    NotificationCenter* center_ = nullptr;
    ObserverToken token_;
};

// Collapses repeated posts of one name and sender into one post on the next turn of a queue
// (the main queue by default). The first post of a turn is the one delivered, with its user
// info; later ones with the same name and sender are dropped until it has gone out. Posts are
// delivered in the order of their first request. Callable from any thread. Posts still waiting
// when the coalescer is destroyed are dropped. The centre and the queue must outlive it.
class NotificationCoalescer {
public:
    NotificationCoalescer();  // default centre, shared main queue
    NotificationCoalescer(NotificationCenter& center, DispatchQueue& queue);
    ~NotificationCoalescer();
    NotificationCoalescer(const NotificationCoalescer&) = delete;
    NotificationCoalescer& operator=(const NotificationCoalescer&) = delete;

    // One for the default centre on the shared main queue.
    static NotificationCoalescer& defaultCoalescer();

    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qv
