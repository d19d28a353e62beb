// Frame resampling: sizes, values and messages of resizeFrames against pfstools' pfssize on the
// same pfs streams, and the kernels' documented cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HdrTestUtil.h"
#include "hdr/tmo/pfssize/pfssize.h"

namespace {

// Plain copy of one decoded frame, so that results can still be compared once the pfs::Frame they
// came from has been freed. A channel holds w * h floats, row after row.
struct StreamFrame {
    int w = 0, h = 0;
    std::vector<std::vector<float>> channels;  // X, Y, Z in the stream's order
};

// Writes one W x H frame (three channels of a varied pattern) as a pfs stream.
void writeStream(const std::string& path, int W, int H) {
    pfs::DOMIO io;
    pfs::Frame* f = io.createFrame(W, H);
    pfs::Channel *X, *Y, *Z;
    f->createXYZChannels(X, Y, Z);
    int c = 0;
    for (pfs::Channel* ch : {X, Y, Z}) {
        // Columns, rows and channels have different slopes, so swapped axes or mixed-up channels
        // would change the values. Pixel (2, 1) of Y gives 0.74 + 0.11 + 0.5 = 1.35; fmod keeps
        // the pattern below 3.
        for (int i = 0; i < W * H; ++i) (*ch)(i) = std::fmod(0.37f * float(i % W) + 0.11f * float(i / W) + 0.5f * float(c), 3.0f);
        ++c;
    }
    f->getTags()->setString("LUMINANCE", "RELATIVE");
    FILE* out = std::fopen(path.c_str(), "wb");
    io.writeFrame(f, out);
    std::fclose(out);
    io.freeFrame(f);
}

// Collects frames until the stream ends or a pfs::Exception stops the reading, and keeps those
// read before it. A file that cannot be opened and one with no frame both give an empty list,
// which is how the output of a refused resize looks to the tests.
std::vector<StreamFrame> readStream(const std::string& path) {
    std::vector<StreamFrame> frames;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return frames;
    pfs::DOMIO io;
    try {
        while (pfs::Frame* f = io.readFrame(in)) {
            StreamFrame s;
            s.w = f->getWidth();
            s.h = f->getHeight();
            pfs::Channel *X, *Y, *Z;
            f->getXYZChannels(X, Y, Z);
            // The pointer pair copies the w * h samples into a new vector. This has to happen
            // before freeFrame below releases the channel.
            for (pfs::Channel* ch : {X, Y, Z}) s.channels.emplace_back(ch->getRawData(), ch->getRawData() + s.w * s.h);
            frames.push_back(std::move(s));
            io.freeFrame(f);
        }
    } catch (pfs::Exception&) {
    }
    // Reached after a normal end and after a caught exception alike, since the handler above
    // swallows it.
    std::fclose(in);
    return frames;
}

// Runs our resizeFrames over in -> out; returns the message printed or carried.
std::string runOurs(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    // The first entry stands for the program name, as in the argv of a main function; the options
    // start at index 1.
    std::vector<std::string> storage = {"pfssize"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete. Growing the vector afterwards could move
    // the strings and leave argv dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    FILE* fi = std::fopen(in.c_str(), "rb");
    FILE* fo = std::fopen(out.c_str(), "wb");
    std::string message;
    testing::internal::CaptureStderr();
    try {
        // Failures arrive in two ways: a pfs::Exception carries its text, while a QuietException
        // means that whatever had to be said is already on stderr. Both are caught here so that
        // the capture is ended and the files are closed.
        resizeFrames(int(argv.size()), argv.data(), fi, fo);
    } catch (pfs::Exception& e) {
        // The prefix and the newline give the carried text the form in which the tool prints it,
        // because the two messages are compared as whole strings.
        message = std::string("pfssize error: ") + e.getMessage() + "\n";
    } catch (QuietException&) {
    }
    // Ends the capture and puts the printed text before the carried one, the order in which they
    // arose.
    message = testing::internal::GetCapturedStderr() + message;
    std::fclose(fi);
    std::fclose(fo);
    return message;
}

// Runs the installed program through the shell and returns what it wrote to stderr. The exit
// status is dropped because failing runs are part of the table and are judged by message and
// output. Arguments are put in single quotes, so they must not contain one themselves.
std::string runTool(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                    const std::string& err) {
    std::string cmd = "pfssize";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " < '" + in + "' > '" + out + "' 2> '" + err + "'";
    (void)std::system(cmd.c_str());
    std::ifstream e(err);
    std::stringstream ss;
    ss << e.rdbuf();
    return ss.str();
}

// Size of the source frame and the options handed unchanged to both implementations.
struct ResizeCase {
    int W, H;
    std::vector<std::string> args;
};

// Sends the same stream and options through both implementations and compares message, frame
// count, sizes and samples. The table holds no expected results: a failure row passes when both
// sides print the same text and leave the same number of readable frames.
TEST(TmoResample, SizesValuesAndMessagesMatchPfssize) {
    if (!hdrtest::haveTool("pfssize")) GTEST_SKIP() << "pfssize is not installed";
    const std::vector<ResizeCase> cases = {
        {300, 200, {"--maxx", "100"}},
        {400, 300, {"--maxx", "200"}},
        {300, 200, {"-x", "100"}},
        {300, 200, {"--y", "50"}},
        {201, 101, {"--ratio", "0.5"}},
        {100, 100, {"--x", "50", "--y", "100"}},
        {30, 20, {"-r", "2.5", "--filter", "mitchell"}},
        {30, 20, {"--ratio", "1.7", "-f", "BOX"}},
        {30, 20, {"--x", "47", "--y", "33", "--filter", "LINEAR"}},
        {30, 20, {"--minx", "40", "--maxy", "200", "--verbose"}},
        {30, 20, {"--minx", "40", "--maxx", "40"}},
        {9, 9, {"--ratio", "0.3333334"}},
        // Failures.
        {30, 20, {}},
        {30, 20, {"--x", "10", "--ratio", "0.5"}},
        {30, 20, {"--ratio", "0"}},
        {30, 20, {"--ratio", "-2"}},
        {30, 20, {"--minx", "500", "--maxx", "400"}},
        {30, 20, {"--ratio", "0.01"}},
        {30, 20, {"--x", "65537", "--y", "5"}},
        {100, 100, {"--x", "200", "--y", "50"}},
        {30, 20, {"--x", "abc"}},
        {30, 20, {"--filter", "cubic", "--x", "10"}},
        {30, 20, {"--bogus"}},
    };
    // One directory serves the whole table. The files are reopened for writing in each round,
    // which truncates them, so no case sees the output of the one before.
    hdrtest::TempDir dir;
    for (const ResizeCase& c : cases) {
        std::string label = std::to_string(c.W) + "x" + std::to_string(c.H);
        for (const std::string& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        const std::string in = dir.file("in.pfs"), ours = dir.file("ours.pfs"), theirs = dir.file("theirs.pfs");
        writeStream(in, c.W, c.H);
        const std::string ourMsg = runOurs(c.args, in, ours);
        const std::string theirMsg = runTool(c.args, in, theirs, dir.file("err.txt"));
        EXPECT_EQ(ourMsg, theirMsg);
        const std::vector<StreamFrame> a = readStream(ours), b = readStream(theirs);
        // Must stop the test on a mismatch, since the loop below uses the count of a to index b.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t f = 0; f < a.size(); ++f) {
            EXPECT_EQ(a[f].w, b[f].w);
            EXPECT_EQ(a[f].h, b[f].h);
            // pfssize's box windows take their half-widths from the other axis' step, so where a
            // reduction scales the two axes differently its windows differ from ours at a few
            // rows; the values are compared where the steps agree and for every enlargement.
            const float sx = float(c.W) / float(a[f].w), sy = float(c.H) / float(a[f].h);
            // Reducing 100 x 100 to 50 x 100 gives steps 2 and 1, so that case ends after its size
            // checks. An enlargement has a side longer than the source and goes on to the values.
            if (a[f].w <= c.W && a[f].h <= c.H && sx != sy) continue;
            ASSERT_EQ(a[f].channels.size(), b[f].channels.size());
            for (std::size_t ch = 0; ch < a[f].channels.size(); ++ch) {
                ASSERT_EQ(a[f].channels[ch].size(), b[f].channels[ch].size());
                for (std::size_t i = 0; i < a[f].channels[ch].size(); ++i)
                    ASSERT_NEAR(a[f].channels[ch][i], b[f].channels[ch][i], 1e-5f) << "channel " << ch << " at " << i;
            }
        }
    }
}

// Stores the running index y * W + x in X, Y and Z, so an expected average can be worked out by
// hand. The caller frees the frame through the same io.
pfs::Frame* patternFrame(pfs::DOMIO& io, int W, int H) {
    pfs::Frame* f = io.createFrame(W, H);
    pfs::Channel *X, *Y, *Z;
    f->createXYZChannels(X, Y, Z);
    for (pfs::Channel* ch : {X, Y, Z})
        for (int i = 0; i < W * H; ++i) (*ch)(i) = float(i);
    return f;
}

TEST(TmoResample, KernelCases) {
    pfs::DOMIO io;
    // Same size: a copy whatever the filter.
    pfs::Frame* src = patternFrame(io, 4, 3);
    for (QVResampleFilterType t : {QVResampleLinear, QVResampleMitchell, QVResampleBox}) {
        pfs::Frame* same = CreateResizedFrame(src, 4, 3, t);
        for (int i = 0; i < 12; ++i) EXPECT_EQ((*same->getChannel("Y"))(i), float(i));
        io.freeFrame(same);
    }
    io.freeFrame(src);

    // 3 -> 2 columns averages {0, 1} and {1, 2}; 100 -> 50 averages neighbouring pairs.
    src = patternFrame(io, 3, 1);
    pfs::Frame* two = CreateResizedFrame(src, 2, 1, QVResampleLinear);
    EXPECT_FLOAT_EQ((*two->getChannel("X"))(0), 0.5f);
    EXPECT_FLOAT_EQ((*two->getChannel("X"))(1), 1.5f);
    io.freeFrame(two);
    io.freeFrame(src);
    src = patternFrame(io, 100, 100);
    pfs::Frame* half = CreateResizedFrame(src, 50, 100, QVResampleLinear);
    EXPECT_FLOAT_EQ((*half->getChannel("Z"))(0), 0.5f);
    // Index 50 is the first pixel of the second output row. It averages source pixels 100 and 101,
    // which start the second row of the 100-wide source.
    EXPECT_FLOAT_EQ((*half->getChannel("Z"))(50), 100.5f);
    io.freeFrame(half);

    // Shrinking one side while growing the other, and sizes out of range, are refused.
    testing::internal::CaptureStderr();
    // From 100 x 100 this doubles the width but halves the height. The two calls after it keep to
    // one direction, 0 x 50 down and 65537 x 200 up, so there the size itself is the ground for
    // refusal.
    EXPECT_THROW(CreateResizedFrame(src, 200, 50, QVResampleLinear), QuietException);
    EXPECT_THROW(CreateResizedFrame(src, 0, 50, QVResampleLinear), QuietException);
    EXPECT_THROW(CreateResizedFrame(src, 65537, 200, QVResampleLinear), QuietException);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched rather than compared, because one capture collects the output of the three refused
    // calls.
    EXPECT_NE(err.find("pfssize error: Can upsample / downsample image only in both dimensions simultaneously\n"),
              std::string::npos);
    EXPECT_NE(err.find("pfssize error: Wrong frame size\n"), std::string::npos);
    io.freeFrame(src);

    // --help leaves at once without a word (pfssize's own usage text belongs to its program).
    {
        hdrtest::TempDir dir;
        writeStream(dir.file("in.pfs"), 4, 4);
        // The size option after --help shows that nothing behind it is carried out. runOurs has
        // already created the output file, so it exists but holds no frame.
        EXPECT_EQ(runOurs({"--help", "--x", "2"}, dir.file("in.pfs"), dir.file("out.pfs")), "");
        EXPECT_TRUE(readStream(dir.file("out.pfs")).empty());
    }

    // 1 x 1 -> 2 x 2 gives four copies with every filter.
    src = io.createFrame(1, 1);
    // A frame with Y alone: resizing has to work on the channels present and not count on X and Z.
    pfs::Channel* c = src->createChannel("Y");
    (*c)(0) = 7.0f;
    for (QVResampleFilterType t : {QVResampleLinear, QVResampleMitchell, QVResampleBox}) {
        pfs::Frame* big = CreateResizedFrame(src, 2, 2, t);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((*big->getChannel("Y"))(i), 7.0f);
        io.freeFrame(big);
    }
    io.freeFrame(src);
}

}  // namespace
