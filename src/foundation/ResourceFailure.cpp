/*
 * Tells a shortage of memory or threads from other exceptions, by type, then error code, then
 * message text. The handler variant rethrows the current exception to run it through the same
 * test.
 */
#include "foundation/ResourceFailure.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace qv {

bool isOutOfResources(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
        const std::error_code code = s->code();
        return code == std::errc::resource_unavailable_try_again || code == std::errc::not_enough_memory;
    }
    // The task library's own words when it cannot start a worker thread.
    const std::string what = e.what();
    // rfind from position 0 can match only at the start, so the words further inside a message do
    // not count.
    return what.rfind("pthread_create has failed", 0) == 0;
}

// False outside a handler, where current_exception is null, and for anything not derived from
// std::exception.
bool currentExceptionIsOutOfResources() {
    try {
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return isOutOfResources(e);
    } catch (...) {
    }
    return false;
}

}  // namespace qv
