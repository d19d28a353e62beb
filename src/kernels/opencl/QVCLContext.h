#pragma once
// The process's shared OpenCL context: one device, one context, one in-order command queue,
// and a private serial queue on which every piece of OpenCL work runs, so that GPU work
// from any thread is serialised. Programs are built from the source resources in
// share/opencl/ once per process and cached with their kernels.
//
// Device choice: GPUs first; among them the last whose vendor names "NVIDIA" or "ATI",
// else the first. Without a GPU, any device when the user default "QVOpenCLAnyDevice" or
// the environment variable QV_OPENCL_ANY_DEVICE=1 allows it (pocl's CPU device, for
// instance); otherwise the context is invalid and runBlock() never runs a block.
//
// The class forms of the original interface are spelled through the shared instance:
// QVCLContext::sharedContext().isVallidContext() and QVCLContext::sharedContext().runBlock().
//
// OpenCL failures are logged as "OCLError: %s: err: %d" and counted: errorCount() lets a
// caller tell whether the device work of a step went wrong and redo it on the CPU.

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernels/opencl/QVCLKernel.h"

namespace qv {
class SerialQueue;
}

class QVCLContext {
public:
    using Block = std::function<void(QVCLContext&)>;

    struct Options {
        // Take any device when there is no GPU.
        bool anyDevice = false;
        // Folder of the OpenCL source resources; empty: the installed resources.
        std::string sourceDir;
    };

    // The shared instance, created on first use (thread-safe) and kept for the process.
    static QVCLContext& sharedContext();
    // The options the shared instance is made with: the user default and the environment.
    static Options defaultOptions();

    // A context of its own (tests); sets up its device on its own serial queue.
    explicit QVCLContext(const Options& options);
    ~QVCLContext();
    QVCLContext(const QVCLContext&) = delete;
    QVCLContext& operator=(const QVCLContext&) = delete;

    bool isVallidContext() const;
    // Runs the block with this context, synchronously on the private queue, when the block
    // is set and the context valid. A block already running on the queue that calls
    // runBlock() again runs the inner block inline.
    void runBlock(const Block& block);

    // The operations below are meant for blocks running on the private queue.
    std::shared_ptr<QVCLKernel> kernelFromSource(const std::string& source, const std::string& kernelName);
    std::shared_ptr<QVCLKernel> cachedKernelFromSource(const std::string& source, const std::string& kernelName);

    // N-dimensional range with N = localSizes.size(); the global sizes are taken in the same
    // order. Refuses (logged) a null kernel, too few global sizes or a group larger than the
    // kernel allows on the device. Does not wait.
    bool enqueueKernel(QVCLKernel* kernel, const std::vector<uint32_t>& localSizes,
                       const std::vector<uint32_t>& globalSizes);
    // Timing aid: runs the kernel `iterations` times and prints the mean time.
    bool enqueueKernel(QVCLKernel* kernel, const std::vector<uint32_t>& localSizes,
                       const std::vector<uint32_t>& globalSizes, uint32_t iterations);

    // The kernel's work-group size on the device; 0 when it cannot be asked.
    size_t workGroupSizeForKernel(QVCLKernel* kernel);
    // The device's maximum work-group size; 0 when it cannot be asked.
    size_t workGroupSize();

    // mode: CL_MEM_READ_WRITE (1) or CL_MEM_READ_ONLY (4). Null on failure.
    cl_mem createBuffer(size_t size, cl_mem_flags mode);
    void deleteBuffer(cl_mem buffer);
    bool writeBuffer(const void* host, size_t size, cl_mem buffer);
    bool readBuffer(void* host, size_t size, cl_mem buffer);
    bool finish();

    // Number of OpenCL failures logged so far by this context.
    uint64_t errorCount() const { return _errors; }
    std::string deviceName() const { return _deviceName; }
    cl_device_id deviceId() const { return _device_id; }
    cl_context context() const { return _context; }
    cl_command_queue commands() const { return _commands; }

    // Index of the device to use among devices with these vendor strings (the rule above);
    // -1 for an empty list.
    static int selectDeviceIndex(const std::vector<std::string>& vendors);

    // Logs "OCLError: <function>: err: <code>" and counts it.
    void reportError(const char* function, cl_int code);

    // Tests: after `skip` more enqueues, reads, writes or waits, the next `count` of them
    // fail (logged, counted) instead of running.
    void injectFailures(uint32_t skip, uint32_t count) {
        _failSkip = skip;
        _failCount = count;
    }

private:
    void setUp(const Options& options);
    cl_program programForSource(const std::string& source);
    std::string sourcePath(const std::string& source) const;

    cl_device_id _device_id = nullptr;
    cl_context _context = nullptr;
    cl_command_queue _commands = nullptr;
    std::unique_ptr<qv::SerialQueue> _queue;
    std::map<std::string, cl_program> _cachedPrograms;
    std::set<std::string> _failedPrograms;
    std::map<std::string, std::map<std::string, std::shared_ptr<QVCLKernel>>> _cachedKernels;
    std::string _sourceDir;
    std::string _deviceName;
    uint64_t _errors = 0;
    uint32_t _failSkip = 0;
    uint32_t _failCount = 0;

    bool injectedFailure(const char* function);
};
