/*
 * Picks one OpenCL device, opens a context and a command queue on it, and runs callers' blocks
 * through a private serial queue. Within a block, sources are built into programs, kernels are
 * taken from them, buffers are filled, kernels are enqueued and results are read back. Failures
 * end in a log line and a raised error count rather than an exception. The caches, the error count
 * and the failure injection state have no lock, so they rely on that serial queue.
 */
#include "kernels/opencl/QVCLContext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

namespace {

constexpr cl_uint kMaxDevices = 100;

std::string deviceString(cl_device_id device, cl_device_info what) {
    char buffer[128] = {0};
    // One byte is held back from the zeroed buffer, so the text stays terminated even when it
    // fills the rest.
    clGetDeviceInfo(device, what, sizeof buffer - 1, buffer, nullptr);
    return buffer;
}

// Devices of one type over every platform, in platform order, at most kMaxDevices.
std::vector<cl_device_id> devicesOfType(cl_device_type type) {
    std::vector<cl_device_id> devices;
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return devices;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return devices;
    for (cl_platform_id platform : platforms) {
        cl_device_id ids[kMaxDevices];
        cl_uint count = 0;
        // A platform with no device of this type answers with an error, so an error here skips
        // that platform and the search goes on.
        if (clGetDeviceIDs(platform, type, kMaxDevices, ids, &count) != CL_SUCCESS) continue;
        // The count is the number of matching devices, which can exceed what was stored in ids, so
        // the index is bounded by the array size too; the last condition caps the total over the
        // platforms.
        for (cl_uint i = 0; i < count && i < kMaxDevices && devices.size() < kMaxDevices; ++i)
            devices.push_back(ids[i]);
    }
    return devices;
}

}  // namespace

QVCLContext& QVCLContext::sharedContext() {
    // Kept for the life of the process: never destroyed, so nothing tears the device down
    // while another static's destructor might still use it.
    static QVCLContext* shared = new QVCLContext(defaultOptions());
    return *shared;
}

QVCLContext::Options QVCLContext::defaultOptions() {
    Options options;
    const char* env = std::getenv("QV_OPENCL_ANY_DEVICE");
    options.anyDevice = (env && std::strcmp(env, "1") == 0) ||
                        qv::UserDefaults::standard().boolForKey("QVOpenCLAnyDevice", false);
    return options;
}

QVCLContext::QVCLContext(const Options& options)
    : _queue(std::make_unique<qv::SerialQueue>("com.orvane.hdrpro.opencl")) {
    // sync() returns after setUp() has finished, so the reference to options stays valid and the
    // constructor ends with the context either ready or invalid.
    _queue->sync([&] { setUp(options); });
}

QVCLContext::~QVCLContext() {
    // Teardown takes its turn on the queue, behind blocks that were already submitted. The objects
    // go in reverse order of their creation: kernels, programs, command queue, context.
    _queue->sync([&] {
        _cachedKernels.clear();
        for (auto& [name, program] : _cachedPrograms)
            if (program) clReleaseProgram(program);
        _cachedPrograms.clear();
        if (_commands) clReleaseCommandQueue(_commands);
        if (_context) clReleaseContext(_context);
        // A root device, as clGetDeviceIDs returns, is not reference counted, so this release has
        // no effect on it.
        if (_device_id) clReleaseDevice(_device_id);
    });
}

// The loop has no early exit, so a later match replaces an earlier one: "Intel", "NVIDIA
// Corporation", "ATI" gives 2, while "Intel", "Intel" keeps the initial 0. The comparison is
// case-sensitive.
int QVCLContext::selectDeviceIndex(const std::vector<std::string>& vendors) {
    if (vendors.empty()) return -1;
    int selected = 0;
    for (size_t i = 0; i < vendors.size(); ++i)
        if (vendors[i].find("NVIDIA") != std::string::npos || vendors[i].find("ATI") != std::string::npos)
            selected = int(i);
    return selected;
}

void QVCLContext::setUp(const Options& options) {
    _sourceDir = options.sourceDir;
    std::vector<cl_device_id> devices = devicesOfType(CL_DEVICE_TYPE_GPU);
    if (devices.empty() && options.anyDevice) devices = devicesOfType(CL_DEVICE_TYPE_ALL);
    // The handles are still null here, which makes isVallidContext() false and runBlock() a no-op.
    if (devices.empty()) return;

    std::vector<std::string> vendors;
    for (cl_device_id device : devices) {
        std::printf("%s\n", deviceString(device, CL_DEVICE_NAME).c_str());
        vendors.push_back(deviceString(device, CL_DEVICE_VENDOR));
        std::printf("%s\n", vendors.back().c_str());
    }
    std::fflush(stdout);
    // vendors has one entry per device in the same order, so the index fits both lists; it cannot
    // be -1 because devices is not empty.
    _device_id = devices[size_t(selectDeviceIndex(vendors))];
    _deviceName = deviceString(_device_id, CL_DEVICE_NAME);
    QV_LOG_INFO("Device selected: %s", _deviceName.c_str());

    cl_int err = CL_SUCCESS;
    _context = clCreateContext(nullptr, 1, &_device_id, nullptr, nullptr, &err);
    if (err != CL_SUCCESS || !_context) {
        reportError("clCreateContext", err);
        _context = nullptr;
        return;
    }
    // With no properties set the queue runs in order, which lets a write, a kernel and a read
    // follow one another without events.
    _commands = clCreateCommandQueue(_context, _device_id, 0, &err);
    if (err != CL_SUCCESS || !_commands) {
        reportError("clCreateCommandQueue", err);
        // The context stays set and is released by the destructor; the null command queue alone
        // makes the instance invalid.
        _commands = nullptr;
    }
}

bool QVCLContext::isVallidContext() const { return _context && _device_id && _commands; }

// The validity test can run on the calling thread because the three handles do not change between
// construction and destruction. A skipped block is neither logged nor counted.
void QVCLContext::runBlock(const Block& block) {
    if (!block || !isVallidContext()) return;
    _queue->sync([&] {
        // Exceptions end here instead of passing into the serial queue. The caller learns of one
        // through errorCount(), and whatever the block did before throwing stays done.
        try {
            block(*this);
        } catch (const std::exception& e) {
            QV_LOG_ERROR("OpenCL block failed: %s", e.what());
            ++_errors;
        } catch (...) {
            QV_LOG_ERROR("OpenCL block failed");
            ++_errors;
        }
    });
}

void QVCLContext::reportError(const char* function, cl_int code) {
    QV_LOG_ERROR("OCLError: %s: err: %d", function, int(code));
    ++_errors;
}

// With skip 2 and count 1, two calls return false, the third reports an error and returns true,
// and the fourth returns false again. The skip counter moves only while failures are still
// pending.
bool QVCLContext::injectedFailure(const char* function) {
    if (_failCount == 0) return false;
    if (_failSkip > 0) {
        --_failSkip;
        return false;
    }
    --_failCount;
    reportError(function, CL_OUT_OF_RESOURCES);
    return true;
}

std::string QVCLContext::sourcePath(const std::string& source) const {
    if (!_sourceDir.empty()) return _sourceDir + "/" + source;
    return qv::Paths::resource("opencl/" + source).string();
}

// A null result means the source could not be read or the program not created. A program that
// failed to build is still returned, so the caller must also look in _failedPrograms.
cl_program QVCLContext::programForSource(const std::string& source) {
    auto found = _cachedPrograms.find(source);
    if (found != _cachedPrograms.end()) return found->second;

    // Whatever happens, the source is looked at once: a missing or broken program is not
    // tried again.
    cl_program& program = _cachedPrograms[source];
    const std::string path = sourcePath(source);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        QV_LOG_ERROR("OpenCL source '%s' not found at '%s'", source.c_str(), path.c_str());
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string code = text.str();
    const char* strings[] = {code.c_str()};
    const size_t lengths[] = {code.size()};
    cl_int err = CL_SUCCESS;
    // program refers to the cache slot, so this assignment is what stores the result. Until then
    // the slot holds null, which is what later calls get for a missing file.
    program = clCreateProgramWithSource(_context, 1, strings, lengths, &err);
    if (err != CL_SUCCESS || !program) {
        reportError("clCreateProgramWithSource", err);
        program = nullptr;
        return nullptr;
    }
    // An empty device list builds for the devices of the program's context, here the selected one.
    err = clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clBuildProgram", err);
        char log[2048] = {0};
        const cl_int logErr =
            clGetProgramBuildInfo(program, _device_id, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, nullptr);
        if (logErr != CL_SUCCESS) reportError("clGetProgramBuildInfo", logErr);
        std::printf("%s\n", log);
        std::fflush(stdout);
        // The program handle stays in the cache so that the destructor releases it; this entry is
        // what stops kernels from being created from it.
        _failedPrograms.insert(source);
    }
    return program;
}

// Creates a new kernel object on each successful call, while the program behind it is shared
// through the cache.
std::shared_ptr<QVCLKernel> QVCLContext::kernelFromSource(const std::string& source, const std::string& kernelName) {
    if (!isVallidContext()) return nullptr;
    cl_program program = programForSource(source);
    // A program that did not build has no kernel; its failure is already reported.
    if (!program || _failedPrograms.count(source)) return nullptr;
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, kernelName.c_str(), &err);
    if (err != CL_SUCCESS || !kernel) {
        reportError("clCreateKernel", err);
        return nullptr;
    }
    auto wrapper = QVCLKernel::initWithCLKernel(kernel);
    // Gives up the reference obtained from clCreateKernel, so the wrapper has to hold its own for
    // the kernel to live on.
    err = clReleaseKernel(kernel);
    if (err != CL_SUCCESS) reportError("clReleaseKernel", err);
    return wrapper;
}

// Callers that ask for the same source and name share one kernel object, including the argument
// values last set on it. Use kernelFromSource() where arguments must stay separate.
std::shared_ptr<QVCLKernel> QVCLContext::cachedKernelFromSource(const std::string& source,
                                                                const std::string& kernelName) {
    auto& kernels = _cachedKernels[source];
    auto found = kernels.find(kernelName);
    if (found != kernels.end()) return found->second;
    auto kernel = kernelFromSource(source, kernelName);
    // A failure is not cached: a wrong kernel name is tried and reported again on each call,
    // although its program is not rebuilt.
    if (kernel) kernels[kernelName] = kernel;
    return kernel;
}

// The result 0 makes enqueueKernel() refuse a group of one item or more.
size_t QVCLContext::workGroupSizeForKernel(QVCLKernel* kernel) {
    if (!kernel || !kernel->kernel() || !_device_id) return 0;
    size_t size = 0;
    const cl_int err = clGetKernelWorkGroupInfo(kernel->kernel(), _device_id, CL_KERNEL_WORK_GROUP_SIZE,
                                                sizeof size, &size, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clGetKernelWorkGroupInfo", err);
        return 0;
    }
    // A kernel compiled for one group shape runs with no other: it allows no more items than
    // that shape has.
    size_t required[3] = {0, 0, 0};
    if (clGetKernelWorkGroupInfo(kernel->kernel(), _device_id, CL_KERNEL_COMPILE_WORK_GROUP_SIZE, sizeof required,
                                 required, nullptr) == CL_SUCCESS) {
        // Without a compiled-in shape the sizes are zero, and so is the product, which leaves the
        // limit alone. A shape of 8 x 8 x 1 gives 64 and lowers a limit of 256 to 64.
        const size_t items = required[0] * required[1] * required[2];
        if (items > 0 && items < size) size = items;
    }
    return size;
}

size_t QVCLContext::workGroupSize() {
    if (!_device_id) return 0;
    size_t size = 0;
    const cl_int err = clGetDeviceInfo(_device_id, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof size, &size, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clGetDeviceInfo", err);
        return 0;
    }
    return size;
}

bool QVCLContext::enqueueKernel(QVCLKernel* kernel, const std::vector<uint32_t>& localSizes,
                                const std::vector<uint32_t>& globalSizes) {
    // The local sizes set the number of dimensions; surplus global sizes are ignored.
    const size_t dims = localSizes.size();
    if (!kernel || !kernel->kernel() || dims == 0 || dims > 3 || globalSizes.size() < dims) {
        reportError("clEnqueueNDRangeKernel", kernel && kernel->kernel() ? CL_INVALID_WORK_DIMENSION
                                                                         : CL_INVALID_KERNEL);
        return false;
    }
    size_t local[3], global[3], groupSize = 1;
    for (size_t d = 0; d < dims; ++d) {
        local[d] = localSizes[d];
        global[d] = globalSizes[d];
        // Local sizes 16 and 16 make a group of 256 items, which is refused below if the kernel
        // allows 128.
        groupSize *= local[d];
    }
    // A group larger than the kernel allows on this device would fail or, on some drivers,
    // run wrong: refuse it here.
    const size_t allowed = workGroupSizeForKernel(kernel);
    if (groupSize > allowed) {
        reportError("clEnqueueNDRangeKernel", CL_INVALID_WORK_GROUP_SIZE);
        return false;
    }
    // Placed after the checks, so a refused call does not use up an injected failure.
    if (injectedFailure("clEnqueueNDRangeKernel")) return false;
    // Success means the kernel was queued, not that it has run. The null offset starts the global
    // ids at zero.
    const cl_int err =
        clEnqueueNDRangeKernel(_commands, kernel->kernel(), cl_uint(dims), nullptr, global, local, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clEnqueueNDRangeKernel", err);
        return false;
    }
    return true;
}

bool QVCLContext::enqueueKernel(QVCLKernel* kernel, const std::vector<uint32_t>& localSizes,
                                const std::vector<uint32_t>& globalSizes, uint32_t iterations) {
    // Drains earlier work first, so that its time is not charged to the first iteration.
    if (!finish()) return false;
    double total = 0;
    for (uint32_t i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The wait belongs inside the timed span because enqueueing returns before the kernel is
        // done. A failure ends the run without printing a mean.
        if (!enqueueKernel(kernel, localSizes, globalSizes) || !finish()) return false;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("\nExecution time in milliseconds = %0.3f ms\n", iterations ? total / iterations : 0.0);
    std::fflush(stdout);
    return true;
}

// The buffer's contents are undefined until something writes them. The caller owns the handle and
// gives it back through deleteBuffer().
cl_mem QVCLContext::createBuffer(size_t size, cl_mem_flags mode) {
    if (!_context) return nullptr;
    cl_int err = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(_context, mode, size, nullptr, &err);
    if (err != CL_SUCCESS || !buffer) {
        reportError("clCreateBuffer", err);
        return nullptr;
    }
    return buffer;
}

void QVCLContext::deleteBuffer(cl_mem buffer) {
    if (!buffer) return;
    const cl_int err = clReleaseMemObject(buffer);
    if (err != CL_SUCCESS) reportError("clReleaseMemObject", err);
}

bool QVCLContext::writeBuffer(const void* host, size_t size, cl_mem buffer) {
    if (injectedFailure("clEnqueueWriteBuffer")) return false;
    // The blocking write returns once the host data has been copied, so the caller may reuse or
    // free that memory at once. The copy starts at the beginning of the buffer.
    const cl_int err = clEnqueueWriteBuffer(_commands, buffer, CL_TRUE, 0, size, host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clEnqueueWriteBuffer", err);
        return false;
    }
    return true;
}

bool QVCLContext::readBuffer(void* host, size_t size, cl_mem buffer) {
    if (injectedFailure("clEnqueueReadBuffer")) return false;
    // On the in-order queue this blocking read also waits for the kernels enqueued before it, so
    // no finish() is needed first. After a failure the host data must not be used.
    const cl_int err = clEnqueueReadBuffer(_commands, buffer, CL_TRUE, 0, size, host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        reportError("clEnqueueReadBuffer", err);
        return false;
    }
    return true;
}

// Blocks until the commands queued so far have completed.
bool QVCLContext::finish() {
    if (injectedFailure("clFinish")) return false;
    const cl_int err = clFinish(_commands);
    if (err != CL_SUCCESS) {
        reportError("clFinish", err);
        return false;
    }
    return true;
}
