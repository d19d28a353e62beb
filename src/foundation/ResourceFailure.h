#pragma once
// Memory and threads run out in more ways than std::bad_alloc: std::thread (and std::async)
// throw std::system_error with EAGAIN or ENOMEM when no thread can be started, and the task
// library throws std::runtime_error("pthread_create has failed: ...") when it cannot start a
// worker. Each is the same fault for the user, "not enough memory", and the entry points of a
// merge, a decode, a render and an export catch them and fail that operation with it.

#include <exception>
#include <string>

namespace qv {

inline constexpr const char* kNotEnoughMemory = "not enough memory";

// Whether `e` says that memory or a thread could not be had.
bool isOutOfResources(const std::exception& e);

}  // namespace qv
