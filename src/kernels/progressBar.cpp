/*
 * Discards the step count it is given and keeps no state.
 */
#include "kernels/progressBar.h"

void on_progress_step(int64_t steps) { (void)steps; }
