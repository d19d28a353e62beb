/*
 * Runs a one-shot filter in a single call: find a device, build the program text read from disk,
 * upload the pixels, run one work item per pixel over a flat range, and read the result back. Each
 * OpenCL handle goes into a local Objects as soon as it is made, so a return at a later step still
 * releases the earlier ones. Failures print a line and answer -1; dst is written in the last step,
 * after the read has succeeded.
 */
#include "kernels/opencl/bilateral_filter_cl.h"

#include <CL/cl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/opencl/QVCLContext.h"

namespace {

// Everything the call creates, released on every way out.
struct Objects {
    cl_context context = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_command_queue commands = nullptr;
    cl_mem input = nullptr, output = nullptr;
    ~Objects() {
        // A return can come between the creation steps, so handles not yet made are still null and
        // are skipped.
        if (input) clReleaseMemObject(input);
        if (output) clReleaseMemObject(output);
        if (program) clReleaseProgram(program);
        if (kernel) clReleaseKernel(kernel);
        if (commands) clReleaseCommandQueue(commands);
        if (context) clReleaseContext(context);
    }
};

// Asks the platforms in the order OpenCL lists them and takes the first device of the type. A
// platform that has none answers an error, which just moves the search on; null means no platform
// had one.
cl_device_id firstDevice(cl_device_type type) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return nullptr;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return nullptr;
    for (cl_platform_id p : platforms) {
        cl_device_id device = nullptr;
        if (clGetDeviceIDs(p, type, 1, &device, nullptr) == CL_SUCCESS && device) return device;
    }
    return nullptr;
}

int fail(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    return -1;
}

}  // namespace

size_t bilateral_filter_global_size(size_t pixels, size_t groupSize) {
    // The formula rounds up: 1000 pixels in groups of 256 give 1255 / 256 = 4 groups, so 1024
    // items, 24 of them without a pixel. A zero group size would divide by zero, so it returns the
    // count unchanged.
    if (groupSize == 0) return pixels;
    return (pixels + groupSize - 1) / groupSize * groupSize;
}

int bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* path) {
    if (!src || !dst || width <= 0 || height <= 0 || !path) return fail("Error: invalid arguments!");
    Objects o;
    cl_device_id device = firstDevice(CL_DEVICE_TYPE_GPU);
    if (!device && QVCLContext::defaultOptions().anyDevice) device = firstDevice(CL_DEVICE_TYPE_ALL);
    if (!device) return fail("Error: Failed to create a device group!");

    cl_int err = CL_SUCCESS;
    o.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (!o.context || err != CL_SUCCESS) return fail("Error: Failed to create a compute context!");

    cl_bool images = CL_FALSE;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
    std::printf("OpenCL images support: %u\n", unsigned(images));

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("Failed to open OpenCL source file: '%s'\n", path);
        std::fflush(stdout);
        return -1;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string code = text.str();
    // No lengths are passed with the string, so OpenCL reads it up to its terminating zero.
    const char* strings[] = {code.c_str()};
    o.program = clCreateProgramWithSource(o.context, 1, strings, nullptr, &err);
    if (!o.program || err != CL_SUCCESS) return fail("Error: Failed to create compute program!");
    if (clBuildProgram(o.program, 0, nullptr, nullptr, nullptr, nullptr) != CL_SUCCESS) {
        // Zero-filled and queried for one byte less than its size, so the text printed below is
        // terminated even when the query writes nothing.
        char log[2048] = {0};
        clGetProgramBuildInfo(o.program, device, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, nullptr);
        std::printf("Error: Failed to build program executable!\n%s\n", log);
        std::fflush(stdout);
        return -1;
    }
    o.kernel = clCreateKernel(o.program, "bilateral_filter", &err);
    if (!o.kernel || err != CL_SUCCESS) return fail("Error: Failed to create compute kernel!");
    o.commands = clCreateCommandQueue(o.context, device, 0, &err);
    if (!o.commands || err != CL_SUCCESS) return fail("Error: Failed to create a command commands!");

    // The cast comes first so the product is formed in size_t: 50000 x 50000 pixels would overflow
    // an int.
    const size_t bytes = size_t(width) * height * sizeof(float);
    o.input = clCreateBuffer(o.context, CL_MEM_READ_ONLY, bytes, nullptr, &err);
    // Created only after the input succeeded, so err still holds the first failure.
    if (o.input && err == CL_SUCCESS) o.output = clCreateBuffer(o.context, CL_MEM_WRITE_ONLY, bytes, nullptr, &err);
    if (!o.input || !o.output || err != CL_SUCCESS) return fail("Error: Failed to allocate device memory!");
    if (clEnqueueWriteBuffer(o.commands, o.input, CL_TRUE, 0, bytes, src, 0, nullptr, nullptr) != CL_SUCCESS)
        return fail("Error: Failed to write to source array!");

    cl_int w = width, h = height;
    // OpenCL errors are negative, so OR-ing keeps a failure non-zero; with several failures the
    // printed number can be a blend of codes.
    err = clSetKernelArg(o.kernel, 0, sizeof(cl_mem), &o.input);
    err |= clSetKernelArg(o.kernel, 1, sizeof(cl_mem), &o.output);
    err |= clSetKernelArg(o.kernel, 2, sizeof(cl_int), &w);
    err |= clSetKernelArg(o.kernel, 3, sizeof(cl_int), &h);
    if (err != CL_SUCCESS) {
        std::printf("Error: Failed to set kernel arguments! %d\n", int(err));
        std::fflush(stdout);
        return -1;
    }
    size_t groupSize = 0;
    err = clGetKernelWorkGroupInfo(o.kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof groupSize, &groupSize, nullptr);
    if (err != CL_SUCCESS || groupSize == 0) {
        std::printf("Error: Failed to retrieve kernel work group info! %d\n", int(err));
        std::fflush(stdout);
        return -1;
    }
    const size_t global = bilateral_filter_global_size(size_t(width) * height, groupSize);
    if (clEnqueueNDRangeKernel(o.commands, o.kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr) != CL_SUCCESS)
        return fail("Error: Failed to execute kernel!");
    clFinish(o.commands);
    // Read into a buffer of our own first, so a failed read leaves dst as it was.
    std::vector<float> result(size_t(width) * height);
    err = clEnqueueReadBuffer(o.commands, o.output, CL_TRUE, 0, bytes, result.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        std::printf("Error: Failed to read output array! %d\n", int(err));
        std::fflush(stdout);
        return -1;
    }
    std::copy(result.begin(), result.end(), dst);
    return 0;
}
