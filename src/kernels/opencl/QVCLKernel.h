#pragma once
// One OpenCL kernel with a running argument index: callers reset the index and push the
// arguments in the kernel's order. The kernel object is shared through the context's cache,
// and so are the argument values set on it.

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class QVCLKernel {
public:
    // initWithCLKernel: retains the kernel; argument index 0.
    explicit QVCLKernel(cl_kernel kernel);
    static std::shared_ptr<QVCLKernel> initWithCLKernel(cl_kernel kernel);
    ~QVCLKernel();
    QVCLKernel(const QVCLKernel&) = delete;
    QVCLKernel& operator=(const QVCLKernel&) = delete;

    // Setters answer the OpenCL result; a bad argument also shows when the kernel is enqueued.
    cl_int setFloat(float value, uint32_t index);
    cl_int setUInt(uint32_t value, uint32_t index);
    cl_int setInt(int32_t value, uint32_t index);
    cl_int setMemObject(cl_mem buffer, uint32_t index);
    cl_int setArg(const void* value, size_t size, uint32_t index);

    void resetArgumentIndex() { _argIdx = 0; }
    cl_int pushFloat(float value) { return setFloat(value, _argIdx++); }
    cl_int pushUInt(uint32_t value) { return setUInt(value, _argIdx++); }
    cl_int pushInt(int32_t value) { return setInt(value, _argIdx++); }
    cl_int pushMemObject(cl_mem buffer) { return setMemObject(buffer, _argIdx++); }

    cl_kernel kernel() const { return _kernel; }
    uint32_t argumentIndex() const { return _argIdx; }

private:
    uint32_t _argIdx = 0;
    cl_kernel _kernel = nullptr;
};
