// The shared OpenCL context and kernel wrapper. Device tests run on whatever device the
// any-device setting finds (pocl's CPU device in CI) and skip without one.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "RequireDevice.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "kernels/opencl/QVCLContext.h"

namespace fs = std::filesystem;

namespace {



// A private context reading its sources from a folder of the test's own.
struct SourceFolder {
    fs::path dir;
    SourceFolder() {
        // The process id separates test programs running at the same time, and the counter
        // separates folders within one process.
        dir = fs::temp_directory_path() / ("qv-cl-test-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(counter()++));
        fs::create_directories(dir);
    }
    ~SourceFolder() {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is completely on disk
    // before a context reads it.
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
    // A static inside a function needs no separate definition outside the struct.
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// fill writes one element per work item, while dims reports how many dimensions the call used.
// Only the item at the origin writes, so a buffer of one int is enough and no two items store to
// it.
const char* kTwoKernels = R"(
__kernel void fill(__global float* out, float value) { out[get_global_id(0)] = value; }
__kernel void dims(__global int* out) { if (get_global_id(0) == 0 && get_global_id(1) == 0) out[0] = get_work_dim(); }
)";

}  // namespace

// An empty list gives -1 and a list without a match falls back to index 0. Among several matches
// the last one wins, so the third list gives 1 although index 0 matches too.
TEST(QVCLContextDevice, VendorRulePrefersTheLastNvidiaOrAti) {
    struct Case {
        std::vector<std::string> vendors;
        int selected;
    } cases[] = {
        {{}, -1},
        {{"Intel(R) Corporation", "Advanced Micro Devices, Inc."}, 0},
        {{"Intel(R) Corporation", "NVIDIA Corporation"}, 1},
        {{"NVIDIA Corporation", "ATI Technologies Inc.", "Intel"}, 1},
        {{"nvidia", "ati"}, 0},  // case matters
    };
    for (const Case& c : cases) EXPECT_EQ(QVCLContext::selectDeviceIndex(c.vendors), c.selected);
}

TEST(QVCLContextDevice, WithoutAnyDeviceSettingAndNoGpuTheContextIsInvalid) {
    cl_uint platforms = 0;
    // The first call asks only for the number. The count starts at 0, so it stays 0 if the call
    // fails, and the second call is then skipped.
    clGetPlatformIDs(0, nullptr, &platforms);
    std::vector<cl_platform_id> ids(platforms);
    if (platforms) clGetPlatformIDs(platforms, ids.data(), nullptr);
    bool gpu = false;
    for (cl_platform_id p : ids) {
        cl_uint gpus = 0;
        // The status is checked as well, because a platform without a GPU answers with an error
        // code rather than with success and a count of 0.
        if (clGetDeviceIDs(p, CL_DEVICE_TYPE_GPU, 0, nullptr, &gpus) == CL_SUCCESS && gpus > 0) gpu = true;
    }
    // A machine with a GPU gets a context on it; one without has none.
    QVCLContext context(QVCLContext::Options{false, {}});
    EXPECT_EQ(context.isVallidContext(), gpu);
    bool ran = false;
    // On an invalid context runBlock returns without calling the block. Code that relies on work
    // done inside has to notice this itself.
    context.runBlock([&](QVCLContext&) { ran = true; });
    EXPECT_EQ(ran, gpu);
}

// A block that opens another one must run it at once on the same thread; queueing it would make
// the outer block wait for itself. The inner calls go through the passed context and through
// sharedContext, which are the same object here.
TEST(QVCLContextQueue, ReentrantRunBlockRunsInline) {
    REQUIRE_DEVICE();
    int depth = 0;
    QVCLContext::sharedContext().runBlock([&](QVCLContext& outer) {
        depth = 1;
        outer.runBlock([&](QVCLContext&) {
            depth = 2;
            QVCLContext::sharedContext().runBlock([&](QVCLContext&) { depth = 3; });
        });
    });
    EXPECT_EQ(depth, 3);
}

TEST(QVCLContextQueue, BlocksFromManyThreadsRunOneAtATime) {
    REQUIRE_DEVICE();
    std::atomic<int> inside{0}, most{0}, runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                QVCLContext::sharedContext().runBlock([&](QVCLContext&) {
                    // Counts the blocks that are active at this moment. If two ever overlapped,
                    // the second would see 2.
                    const int now = ++inside;
                    most = std::max(most.load(), now);
                    // Gives the other threads a chance to enter while the counter is raised, so a
                    // missing lock is more likely to show.
                    std::this_thread::yield();
                    --inside;
                    ++runs;
                });
        });
    for (auto& t : threads) t.join();
    // 6 threads times 20 blocks; none may be lost or run twice.
    EXPECT_EQ(runs.load(), 120);
    EXPECT_EQ(most.load(), 1);
}

TEST(QVCLContextKernels, CacheBuildsOnceAndSharesKernelObjects) {
    REQUIRE_DEVICE();
    SourceFolder folder;
    folder.write("two_cl_source", kTwoKernels);
    // A context of its own starts with an empty cache and an error count of 0, which the exact
    // counts below rely on.
    QVCLContext context(QVCLContext::Options{true, folder.dir.string()});
    ASSERT_TRUE(context.isVallidContext());
    context.runBlock([&](QVCLContext& ctx) {
        auto a = ctx.cachedKernelFromSource("two_cl_source", "fill");
        ASSERT_TRUE(a && a->kernel());
        // The program is cached: the file is no longer needed for its second kernel.
        fs::remove(folder.dir / "two_cl_source");
        auto b = ctx.cachedKernelFromSource("two_cl_source", "dims");
        ASSERT_TRUE(b && b->kernel());
        // The same object comes back, so its argument state is shared by everyone who uses the
        // cached kernel. kernelFromSource below gives a separate object instead, and it too works
        // after the file has gone, from the cached program.
        EXPECT_EQ(ctx.cachedKernelFromSource("two_cl_source", "fill"), a);
        auto fresh = ctx.kernelFromSource("two_cl_source", "fill");
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh, a);
        EXPECT_EQ(ctx.errorCount(), 0u);
        // A name the program does not contain gives a null pointer and adds exactly one error.
        EXPECT_EQ(ctx.cachedKernelFromSource("two_cl_source", "absent"), nullptr);
        EXPECT_EQ(ctx.errorCount(), 1u);
    });
}

TEST(QVCLContextKernels, BrokenSourcePrintsItsBuildLogOnce) {
    REQUIRE_DEVICE();
    SourceFolder folder;
    folder.write("broken_cl_source", "__kernel void broken(__global float* p) { p[0] = undeclared_name; }\n");
    QVCLContext context(QVCLContext::Options{true, folder.dir.string()});
    context.runBlock([&](QVCLContext& ctx) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ctx.cachedKernelFromSource("broken_cl_source", "broken"), nullptr);
        const std::string first = testing::internal::GetCapturedStdout();
        EXPECT_NE(first.find("undeclared_name"), std::string::npos) << first;
        // Bounds the printed log, so a long compiler report is cut at 2048 characters plus one
        // more.
        EXPECT_LE(first.size(), 2048u + 1u);
        const uint64_t errors = ctx.errorCount();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ctx.cachedKernelFromSource("broken_cl_source", "broken"), nullptr);
        // The failed build is remembered, so asking again fails quietly instead of printing the
        // log a second time.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // No second build: only the kernel creation on the failed program is reported.
        EXPECT_LE(ctx.errorCount() - errors, 1u);
        EXPECT_EQ(ctx.cachedKernelFromSource("missing_cl_source", "x"), nullptr);
    });
}

TEST(QVCLContextKernels, EnqueueUsesOneDimensionPerLocalSizeAndChecksGroupSize) {
    REQUIRE_DEVICE();
    SourceFolder folder;
    folder.write("two_cl_source", kTwoKernels);
    QVCLContext context(QVCLContext::Options{true, folder.dir.string()});
    context.runBlock([&](QVCLContext& ctx) {
        auto dims = ctx.cachedKernelFromSource("two_cl_source", "dims");
        ASSERT_TRUE(dims);
        cl_mem out = ctx.createBuffer(4, CL_MEM_READ_WRITE);
        ASSERT_NE(out, nullptr);
        // Arguments are pushed in order from a running index. A cached kernel may have been used
        // before, so the index has to go back to 0 first.
        dims->resetArgumentIndex();
        dims->pushMemObject(out);
        EXPECT_EQ(dims->argumentIndex(), 1u);
        // The group size comes first and the global size second. Two local sizes make it a
        // two-dimensional call, so the 16 is ignored and the kernel reports 2. The global sizes 8
        // and 4 are multiples of 4 and 2.
        EXPECT_TRUE(ctx.enqueueKernel(dims.get(), {4, 2}, {8, 4, 16}));
        int value = 0;
        EXPECT_TRUE(ctx.readBuffer(&value, 4, out));
        EXPECT_TRUE(ctx.finish());
        EXPECT_EQ(value, 2);

        const size_t allowed = ctx.workGroupSizeForKernel(dims.get());
        EXPECT_GT(allowed, 0u);
        EXPECT_LE(allowed, ctx.workGroupSize());
        const uint64_t errors = ctx.errorCount();
        const uint32_t tooBig = uint32_t(allowed * 2);
        // Global and local size are equal, so they divide evenly and only the group size, twice
        // what the kernel allows, can be the reason for the refusal. This call and the one without
        // a kernel each add one error.
        EXPECT_FALSE(ctx.enqueueKernel(dims.get(), {tooBig}, {tooBig}));
        EXPECT_FALSE(ctx.enqueueKernel(nullptr, {1}, {1}));
        EXPECT_EQ(ctx.errorCount(), errors + 2);
        // createBuffer leaves the buffer to the caller, who has to release it.
        ctx.deleteBuffer(out);
    });
}

TEST(QVCLContextKernels, BuffersRoundTripAndTimingAidPrints) {
    REQUIRE_DEVICE();
    SourceFolder folder;
    folder.write("two_cl_source", kTwoKernels);
    QVCLContext context(QVCLContext::Options{true, folder.dir.string()});
    context.runBlock([&](QVCLContext& ctx) {
        auto fill = ctx.cachedKernelFromSource("two_cl_source", "fill");
        cl_mem buffer = ctx.createBuffer(64 * 4, CL_MEM_READ_WRITE);
        fill->resetArgumentIndex();
        fill->pushMemObject(buffer);
        // Pushed after the buffer because the order must follow the kernel's parameters: out, then
        // value.
        fill->pushFloat(2.5f);
        testing::internal::CaptureStdout();
        // 64 items in groups of 16. The extra last argument goes with the timing line that is
        // checked next.
        EXPECT_TRUE(ctx.enqueueKernel(fill.get(), {16}, {64}, 3));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Execution time in milliseconds = "), std::string::npos);
        std::vector<float> host(64, 0.0f);
        EXPECT_TRUE(ctx.readBuffer(host.data(), 64 * 4, buffer));
        for (float v : host) EXPECT_EQ(v, 2.5f);
        // A value other than the 2.5 already in host and on the device, so the second read passes
        // only if the upload arrived.
        std::vector<float> up(64, 7.0f);
        EXPECT_TRUE(ctx.writeBuffer(up.data(), 64 * 4, buffer));
        EXPECT_TRUE(ctx.readBuffer(host.data(), 64 * 4, buffer));
        EXPECT_EQ(host, up);
        ctx.deleteBuffer(buffer);
    });
}

// The any-device setting comes from the environment or from the user default; checked in a
// child process with settings of its own.
namespace {
[[noreturn]] void anyDeviceFromSettings() {
    const fs::path dir = fs::temp_directory_path() / ("qv-cl-defaults-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Points the settings at an empty folder before they are first used, so the user's real ones
    // are neither read nor changed.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    unsetenv("QV_OPENCL_ANY_DEVICE");
    const bool before = QVCLContext::defaultOptions().anyDevice;
    qv::UserDefaults::standard().setBool(true, "QVOpenCLAnyDevice");
    const bool withDefault = QVCLContext::defaultOptions().anyDevice;
    // Switched off again so that the environment variable alone must explain the last answer.
    qv::UserDefaults::standard().setBool(false, "QVOpenCLAnyDevice");
    setenv("QV_OPENCL_ANY_DEVICE", "1", 1);
    const bool withEnvironment = QVCLContext::defaultOptions().anyDevice;
    fs::remove_all(dir);
    // _Exit runs no destructors of static objects, so the folder is removed by hand before it. All
    // three answers must be right: off without any setting, then on for each source by itself.
    std::_Exit(!before && withDefault && withEnvironment ? 0 : 1);
}
}  // namespace

TEST(QVCLContextDeathTest, AnyDeviceFromUserDefaultOrEnvironment) {
    // The child starts the program afresh, so its settings are not yet loaded when the folder is
    // redirected, and its changes to the environment never reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(anyDeviceFromSettings(), testing::ExitedWithCode(0), "");
}
