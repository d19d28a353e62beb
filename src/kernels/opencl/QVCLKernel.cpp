/*
 * Holds one counted reference to an OpenCL kernel, taken on construction and dropped on
 * destruction, and funnels the typed setters into setArg, which hands the value's bytes to
 * clSetKernelArg.
 */
#include "kernels/opencl/QVCLKernel.h"

QVCLKernel::QVCLKernel(cl_kernel kernel) : _kernel(kernel) {
    if (_kernel) clRetainKernel(_kernel);
}

std::shared_ptr<QVCLKernel> QVCLKernel::initWithCLKernel(cl_kernel kernel) {
    return std::make_shared<QVCLKernel>(kernel);
}

QVCLKernel::~QVCLKernel() {
    if (_kernel) clReleaseKernel(_kernel);
}

cl_int QVCLKernel::setFloat(float value, uint32_t index) { return setArg(&value, sizeof value, index); }
cl_int QVCLKernel::setUInt(uint32_t value, uint32_t index) {
    const cl_uint v = value;
    return setArg(&v, sizeof v, index);
}
cl_int QVCLKernel::setInt(int32_t value, uint32_t index) {
    const cl_int v = value;
    return setArg(&v, sizeof v, index);
}
cl_int QVCLKernel::setMemObject(cl_mem buffer, uint32_t index) { return setArg(&buffer, sizeof buffer, index); }

cl_int QVCLKernel::setArg(const void* value, size_t size, uint32_t index) {
    // A null kernel answers an error here, so no setter passes one on to OpenCL.
    if (!_kernel) return CL_INVALID_KERNEL;
    return clSetKernelArg(_kernel, index, size, value);
}
