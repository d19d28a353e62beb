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

// The OpenCL runtime for processors starts threads of its own as it loads, and aborts the process
// when one will not start. Unless the user chose a processor device for our kernels (which take
// graphics devices otherwise), it is told to use its device that starts none. Call before
// anything loads the OpenCL runtime.
void QVKeepOpenCLRuntimeOffThreads();

// The worker pools start every thread they will use now, before any picture takes memory: the
// parallel loops' workers (OpenCV's loops run on them too), which no loop asks for again; the
// image library's pool, started on the first TIFF written otherwise, which never recovers from a
// thread it could not start; the global queues', the image-processing and preview queues' and the
// delayed blocks' timer thread. When a worker of the loops cannot start, the loops work on the
// threads that did start. Anything else ends the program now, with a message instead of an abort
// or a hang, before any work is lost: false.
bool QVStartWorkerThreads();
