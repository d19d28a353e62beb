#pragma once
// Device tests run on the device the shared context finds. A run that asked for any device
// (QV_OPENCL_ANY_DEVICE=1, as the test registration does) and finds none has lost its device
// tests to a broken set-up, so that is a failure; elsewhere the tests skip.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "kernels/opencl/QVCLContext.h"

inline bool anyOpenCLDeviceRequested() {
    const char* any = std::getenv("QV_OPENCL_ANY_DEVICE");
    return any && std::strcmp(any, "1") == 0;
}

#define REQUIRE_DEVICE()                                                                           \
    if (!QVCLContext::sharedContext().isVallidContext()) {                                         \
        if (anyOpenCLDeviceRequested()) GTEST_FAIL() << "asked for any OpenCL device and found none"; \
        GTEST_SKIP() << "no OpenCL device";                                                        \
    }
