#pragma once
// What the process starts or settles first thing in main(), while nothing else runs and before
// any picture takes memory.

// OpenCV looks for an OpenCL device the first time any of its functions that has an OpenCL form
// runs, on whatever thread that is, and then loads the system's OpenCL runtime, which starts
// threads of its own and takes memory: in the middle of a merge, or in the face search of a preset
// preview, where a runtime that cannot have them aborts the process. That form only ever runs on
// OpenCV's device matrices, which the engine never uses (the face search looks at a thumbnail
// held in an ordinary matrix), so it buys nothing: OpenCV is told that there is no OpenCL, unless
// the user chose a runtime for it.
void QVKeepOpenCVOffOpenCL();

// The worker pools start every thread they will use now, before any picture takes memory: the
// task library starts its workers lazily, in the middle of a merge, and ends the process when a
// worker cannot start the next; the image library's pool, started on the first TIFF written,
// never recovers from a thread it could not start; a queue that cannot start its thread refuses
// the block it was given. When this thread cannot start a worker, the loops work on the threads
// that did start. Anything else ends the program now, with a message instead of an abort or a
// hang, before any work is lost: false.
bool QVStartWorkerThreads();
