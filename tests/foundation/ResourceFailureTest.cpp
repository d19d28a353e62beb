// Which failures are the user's "not enough memory": memory that could not be had, and a thread
// the system would not start, in each of the forms the libraries report it.
#include "foundation/ResourceFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace resource_failure_test {

TEST(ResourceFailure, MemoryAndThreadsThatCannotBeHadAreOutOfResources) {
    EXPECT_TRUE(qv::isOutOfResources(std::bad_alloc()));
    EXPECT_TRUE(qv::isOutOfResources(std::bad_array_new_length()));
    // std::thread when no thread can be started.
    EXPECT_TRUE(qv::isOutOfResources(std::system_error(EAGAIN, std::generic_category(), "thread")));
    EXPECT_TRUE(qv::isOutOfResources(std::system_error(ENOMEM, std::generic_category(), "thread")));
    // The task library when it cannot start a worker, as it says it under a thread limit.
    EXPECT_TRUE(qv::isOutOfResources(std::runtime_error("pthread_create has failed: Resource temporarily unavailable")));
    // Other failures are not.
    EXPECT_FALSE(qv::isOutOfResources(std::system_error(ENOENT, std::generic_category(), "open")));
    EXPECT_FALSE(qv::isOutOfResources(std::runtime_error("cannot read the file")));
    EXPECT_FALSE(qv::isOutOfResources(std::runtime_error("the worker said: pthread_create has failed")));
}

}  // namespace resource_failure_test
