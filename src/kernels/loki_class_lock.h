#pragma once
// Loki's own class-level threading model does not compile with current compilers (its pthread
// form returns values from void functions), so reference counts of Loki smart pointers are
// guarded by this equivalent: one mutex per host class guards every count of that class.
// It is also made the default of Loki's small-object allocator, which holds the counts, so
// creating and releasing handles from several threads is safe. Include this header before any
// other Loki header.

#include <mutex>

#include <loki/Threads.h>

namespace qv {

template <class Host, class MutexPolicy = ::Loki::Mutex>
class LokiClassLock {
    static std::mutex& classMutex() {
        static std::mutex m;
        return m;
    }

public:
    class Lock {
    public:
        Lock() { classMutex().lock(); }
        explicit Lock(const LokiClassLock&) { classMutex().lock(); }
        explicit Lock(const LokiClassLock*) { classMutex().lock(); }
        ~Lock() { classMutex().unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    typedef volatile Host VolatileType;
    typedef long IntType;

    static IntType AtomicIncrement(volatile IntType& v) {
        Lock l;
        v = v + 1;
        return v;
    }
    static IntType AtomicDecrement(volatile IntType& v) {
        Lock l;
        v = v - 1;
        return v;
    }
    static void AtomicAssign(volatile IntType& v, const IntType x) {
        Lock l;
        v = x;
    }
    static void AtomicAssign(IntType& v, volatile const IntType& x) {
        Lock l;
        v = x;
    }
    static IntType AtomicIncrement(volatile IntType& v, const IntType compare, bool& matches) {
        Lock l;
        v = v + 1;
        matches = (v == compare);
        return v;
    }
    static IntType AtomicDecrement(volatile IntType& v, const IntType compare, bool& matches) {
        Lock l;
        v = v - 1;
        matches = (v == compare);
        return v;
    }
};

}  // namespace qv

#undef LOKI_DEFAULT_THREADING_NO_OBJ_LEVEL
#define LOKI_DEFAULT_THREADING_NO_OBJ_LEVEL ::qv::LokiClassLock
