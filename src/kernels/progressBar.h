#pragma once
// Progress hook of long kernels: they report how many steps they have finished. It does
// nothing and may be called from any number of threads at once.

#include <cstdint>

void on_progress_step(int64_t steps);

// The shape of a progress function that kernels accept in place of the hook.
using qv_progress_fn = void (*)(int64_t steps);
