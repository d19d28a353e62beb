#pragma once
// OpenCV's own parallel loops (in its resizing, warping, colour conversion, face search ...) run on
// the program's workers, like every other loop (foundation/Parallel.h). Left to itself, OpenCV
// runs them on the task library's workers, which that library starts lazily, one worker starting
// the next, and a worker that cannot start another ends the process: in the middle of an
// alignment, when the system has no thread left to give.

namespace qv::kern {

// Hands OpenCV's loops to the program's workers. Call it first thing in main(), before any OpenCV
// function runs and while no other thread does (OpenCV's rule for changing its loops).
void runOpenCVLoopsOnWorkers();

}  // namespace qv::kern
