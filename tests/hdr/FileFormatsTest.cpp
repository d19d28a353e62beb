/*
 * Exercises the RGBE and PFM readers and writers in three ways: values written and read back must
 * be exactly equal, files built byte by byte must decode to numbers worked out by hand, and
 * malformed files must throw a given message. Planes carries the pixels between the helpers, and
 * its fill functions pick values that the format in question stores without loss, which is what
 * permits EXPECT_EQ on floats. A written file has to be closed before the same path is read, hence
 * the inner scopes around the writes. The last test lets pfstools read the same data, if it is
 * installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HdrTestUtil.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/fileformats/pfmio.h"
#include "hdr/fileformats/rgbeio.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
// When fopen fails the pointer is null, and unique_ptr does not call its deleter on null, so
// fclose is not reached. On success the end of the owner's scope closes the file and flushes what
// is still buffered.
FilePtr openFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

// Binary mode and the string's own length keep newlines and NUL bytes as given; the stream closes
// on return, so the file is complete for the next open.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Planes whose values RGBE stores exactly: m x 2^(e - 136) with a common exponent per pixel.
struct Planes {
    int w, h;
    std::vector<float> r, g, b;
    // g and b take their size from r, which works because r is declared, and so initialised,
    // before them. The cast keeps the product from being computed in int.
    Planes(int w_, int h_) : w(w_), h(h_), r(std::size_t(w_) * h_), g(r.size()), b(r.size()) {}
};

Planes rgbeExactPlanes(int w, int h) {
    Planes p(w, h);
    // Red's mantissa lies in 128..255 and the others stay below 200, so the largest of the three
    // needs no shift and e is the exponent that gets stored. Pixel 9 has k = 9 and e = 120 + 63 %
    // 20 = 123, giving mantissas 245, 79 and 25 times 2^-13.
    for (int i = 0; i < w * h; ++i) {
        const int e = 120 + (i * 7) % 20;
        const double f = std::ldexp(1.0, e - 136);
        // Runs of equal pixels in places so both packet kinds occur.
        const int k = (i / 9) % 2 == 0 ? 0 : i;
        p.r[i] = static_cast<float>(((128 + k * 13) % 128 + 128) * f);
        p.g[i] = static_cast<float>(((k * 31) % 200) * f);
        p.b[i] = static_cast<float>(((k * 17) % 128) * f);
    }
    return p;
}

void writeRGBE(const std::string& path, Planes& p) {
    pfs::Array2DImpl X(p.w, p.h), Y(p.w, p.h), Z(p.w, p.h);
    for (int i = 0; i < p.w * p.h; ++i) X(i) = p.r[i], Y(i) = p.g[i], Z(i) = p.b[i];
    // The writer borrows the FILE; it is a temporary that is gone before f closes the file at the
    // end of the function.
    FilePtr f = openFile(path, "wb");
    RGBEWriter(f.get()).writeImage(&X, &Y, &Z);
}

Planes readRGBE(const std::string& path) {
    FilePtr f = openFile(path, "rb");
    // Constructing the reader parses the header, so the size is known before the planes are
    // allocated and readImage fills them.
    RGBEReader reader(f.get());
    Planes p(reader.getWidth(), reader.getHeight());
    pfs::Array2DImpl X(p.w, p.h), Y(p.w, p.h), Z(p.w, p.h);
    reader.readImage(&X, &Y, &Z);
    for (int i = 0; i < p.w * p.h; ++i) p.r[i] = X(i), p.g[i] = Y(i), p.b[i] = Z(i);
    return p;
}

// Runs f and hands back the message of the pfs::Exception it throws. No exception gives an empty
// string, which differs from each expected message, so a bad file that is accepted fails the
// comparison; other exception types pass through.
std::string exceptionText(const std::function<void()>& f) {
    try {
        f();
    } catch (pfs::Exception& e) {
        return e.getMessage();
    }
    return "";
}

TEST(RGBE, PixelEncoding) {
    Trgbe_pixel px;
    // 1.0 is 0.5 x 2^1, so the exponent byte is 1 + 128 = 129 and the mantissas are the values
    // times 128: 128, 64 and 32.
    rgb2rgbe(1.0f, 0.5f, 0.25f, px);
    EXPECT_EQ(px.r, 128);
    EXPECT_EQ(px.g, 64);
    EXPECT_EQ(px.b, 32);
    EXPECT_EQ(px.e, 129);
    rgb2rgbe(1e-33f, 0.0f, 1e-34f, px);
    // Values this small become four zero bytes; the OR is 0 only if each byte is.
    EXPECT_EQ(px.r | px.g | px.b | px.e, 0);
    rgb2rgbe(-1.0f, std::nanf(""), 0.5f, px);  // no RGBE form: stored as 0
    EXPECT_EQ(px.r, 0);
    EXPECT_EQ(px.g, 0);
    // 0.5 is 0.5 x 2^0, mantissa 128: the exponent follows the blue channel, and neither the
    // negative nor the NaN has a say in it.
    EXPECT_EQ(px.b, 128);
}

TEST(RGBE, WrittenFilesReadBackExactly) {
    hdrtest::TempDir dir;
    // Radiance run-length codes only rows of at least 8 pixels, so width 3 calls for flat pixels.
    // 301 is longer than one packet can cover, and its width fills both bytes of the row marker (1
    // x 256 + 45).
    for (int w : {3, 50, 301}) {
        Planes p = rgbeExactPlanes(w, 4);
        const std::string path = dir.file("rt.hdr");
        writeRGBE(path, p);
        Planes q = readRGBE(path);
        ASSERT_EQ(q.w, w);
        ASSERT_EQ(q.h, 4);
        EXPECT_EQ(q.r, p.r);
        EXPECT_EQ(q.g, p.g);
        EXPECT_EQ(q.b, p.b);
    }
}

TEST(RGBE, RunLengthPackets) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("rle.bin");
    std::vector<unsigned char> same(300, 7);
    {
        FilePtr f = openFile(path, "wb");
        // A count byte above 128 means a run of count - 128 copies of the byte after it, so one
        // packet covers at most 127.
        RLEWrite(f.get(), same.data(), 300);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    // 127 + 127 + 46: three run packets.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{128 + 127, 7, 128 + 127, 7, 128 + 46, 7}));

    // No two neighbours are equal, so only literal packets fit: count 128 with 128 bytes, then
    // count 72 with 72 bytes, 202 in all. The second count therefore sits at index 129.
    std::vector<unsigned char> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = static_cast<unsigned char>(i);
    {
        FilePtr f = openFile(path, "wb");
        RLEWrite(f.get(), ramp.data(), 200);
    }
    std::ifstream in2(path, std::ios::binary);
    std::vector<unsigned char> lit((std::istreambuf_iterator<char>(in2)), {});
    ASSERT_EQ(lit.size(), 202u);
    EXPECT_EQ(lit[0], 128);
    EXPECT_EQ(lit[129], 72);
    std::vector<unsigned char> back(200);
    FilePtr f = openFile(path, "rb");
    RLERead(f.get(), back.data(), 200);
    EXPECT_EQ(back, ramp);
}

TEST(RGBE, HeaderExposureAndErrors) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("h.hdr");
    // One flat pixel of value 1 (128, 128, 128, 129) under two exposure lines of 2.
    writeText(path, std::string("#?RADIANCE\nEXPOSURE=2\nEXPOSURE=2\n\n-Y 1 +X 1\n") + "\x80\x80\x80\x81");
    {
        FilePtr f = openFile(path, "rb");
        RGBEReader r(f.get());
        pfs::Array2DImpl X(1, 1), Y(1, 1), Z(1, 1);
        r.readImage(&X, &Y, &Z);
        // The pixel decodes to 128 x 2^(129 - 136) = 1. Repeated EXPOSURE lines multiply, and the
        // reader divides by the product: 1 / (2 x 2) = 0.25. Taking just the last line would give
        // 0.5.
        EXPECT_FLOAT_EQ(X(0), 0.25f);
    }
    {
        FilePtr f = openFile(path, "rb");
        // With the second argument true the same pixel comes out 179 times larger, still after the
        // division by the exposure.
        RGBEReader r(f.get(), true);
        pfs::Array2DImpl X(1, 1), Y(1, 1), Z(1, 1);
        r.readImage(&X, &Y, &Z);
        EXPECT_FLOAT_EQ(X(0), 0.25f * 179.0f);
    }
    // No pixel data follows, so this passes only while the constructor reads no further than the
    // header. The -Y number, which comes first, is the height.
    writeText(path, "#?RADIANCE\n\n-Y 480 +X 640\n");
    {
        FilePtr f = openFile(path, "rb");
        RGBEReader r(f.get());
        EXPECT_EQ(r.getWidth(), 640);
        EXPECT_EQ(r.getHeight(), 480);
    }
    struct Bad {
        std::string content, message;
    };
    // The run case needs the explicit length 25 because its bytes contain a NUL, which would end a
    // C string early. Its row marker 2, 2, 0, 10 announces 10 pixels, and 0xff then asks for a run
    // of 127. The "abc" case supplies 3 of the 24 bytes that 2 x 3 flat pixels take.
    const std::vector<Bad> bad = {
        {"P6\n\n-Y 1 +X 1\n", "RGBE: no format specifier found"},
        {"#?RGBE\n\n-Y 1\n", "RGBE: unknown image size"},
        {"#?RGBE\n\n-Y -5 +X 10\n", "RGBE: unknown image size"},
        {"#?RGBE\n\n-Y 2 +X 3\nabc", "RGBE: not enough data to read in the simple format."},
        // A run that would pass the end of the row.
        {std::string("#?RGBE\n\n-Y 1 +X 10\n\x02\x02\x00\x0a\xff\x01", 25),
         "RGBE: difference in size while reading RLE scanline"},
        // Sizes beyond int: wrapped round (2^32 + 1, -(2^32 - 1)) they would make the one pixel
        // that follows a whole 1 x 1 picture.
        {"#?RGBE\n\n-Y 1 +X 4294967297\n\x80\x80\x80\x81", "RGBE: unknown image size"},
        {"#?RGBE\n\n-Y -4294967295 +X 1\n\x80\x80\x80\x81", "RGBE: unknown image size"},
    };
    for (const Bad& b : bad) {
        writeText(path, b.content);
        // The error may come from the constructor or from readImage, so both run inside the
        // lambda. A bad size has to throw in the constructor, before it is used to allocate the
        // arrays.
        EXPECT_EQ(exceptionText([&] {
                      FilePtr f = openFile(path, "rb");
                      RGBEReader r(f.get());
                      pfs::Array2DImpl X(r.getWidth(), r.getHeight()), Y(r.getWidth(), r.getHeight()),
                          Z(r.getWidth(), r.getHeight());
                      r.readImage(&X, &Y, &Z);
                  }),
                  b.message)
            << b.content;
    }
}

Planes pfmPlanes(int w, int h) {
    Planes p(w, h);
    // Fractions without an exact binary form, negative greens (pixels 0 to 3) and blues up to 2^29
    // / 3 make a detour through text, clamping or a narrower type show up as a difference.
    for (int i = 0; i < w * h; ++i) {
        p.r[i] = 0.001f * i + 1e-7f;
        p.g[i] = -3.25f + i;
        p.b[i] = std::ldexp(1.0f, i % 30) / 3.0f;
    }
    return p;
}

TEST(PFM, WrittenFilesReadBackExactlyBottomRowFirst) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("rt.pfm");
    Planes p = pfmPlanes(5, 3);
    {
        FilePtr f = openFile(path, "wb");
        writePFMFileColor(f.get(), 5, 3, p.r.data(), p.g.data(), p.b.data());
    }
    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "PF");
    std::getline(in, header);
    EXPECT_EQ(header, "5 3");
    std::getline(in, header);
    // The sign of the scale gives the byte order, negative for little-endian, and its magnitude is
    // the factor on the values. After this line the stream stands at the first pixel.
    EXPECT_EQ(header, "-1");
    float first[3];
    in.read(reinterpret_cast<char*>(first), sizeof first);
    // Index 10 is row 2, column 0 of a picture 5 wide: the planes run from the top row down, the
    // file from the bottom up.
    EXPECT_EQ(first[0], p.r[10]);  // the file starts with the bottom row
    EXPECT_EQ(first[1], p.g[10]);

    FilePtr f = openFile(path, "rb");
    const PFMHeader h = readPFMHeader(f.get());
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.height, 3);
    EXPECT_FALSE(h.bigEndian);
    Planes q(5, 3);
    readPFMFileColor(f.get(), h, q.r.data(), q.g.data(), q.b.data());
    EXPECT_EQ(q.r, p.r);
    EXPECT_EQ(q.g, p.g);
    EXPECT_EQ(q.b, p.b);
}

std::string pfmBytes(const char* header, const std::vector<float>& values, bool swap) {
    std::string s(header);
    for (float v : values) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        // Swapping yields the order opposite to the host's. The append needs its explicit length
        // since floats such as 0.5 contain zero bytes.
        if (swap) u = __builtin_bswap32(u);
        s.append(reinterpret_cast<const char*>(&u), 4);
    }
    return s;
}

TEST(PFM, ScaleEndiannessGreyAndErrors) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("s.pfm");
    struct Case {
        std::string bytes;
        float r, g, b;
    };
    // In turn: scale -2 doubles the little-endian values, a positive scale announces big-endian
    // ones, and "Pf" stores one value per pixel that goes to all three channels.
    const std::vector<Case> cases = {
        {pfmBytes("PF\n1 1\n-2.0\n", {0.5f, 1.0f, 2.0f}, false), 1.0f, 2.0f, 4.0f},
        {pfmBytes("PF\n1 1\n1.0\n", {0.5f, 1.0f, 2.0f}, true), 0.5f, 1.0f, 2.0f},
        {pfmBytes("Pf\n1 1\n-1.0\n", {0.75f}, false), 0.75f, 0.75f, 0.75f},
    };
    for (const Case& c : cases) {
        writeText(path, c.bytes);
        FilePtr f = openFile(path, "rb");
        const PFMHeader h = readPFMHeader(f.get());
        float r, g, b;
        readPFMFileColor(f.get(), h, &r, &g, &b);
        EXPECT_FLOAT_EQ(r, c.r);
        EXPECT_FLOAT_EQ(g, c.g);
        EXPECT_FLOAT_EQ(b, c.b);
    }
    struct Bad {
        std::string bytes, message;
    };
    // 100000 x 100000 is 10^10 pixels, beyond int, and must be refused by the header reader,
    // before the planes are allocated. The 2 x 2 file needs 12 floats and has 3, so its header
    // passes and the pixel reader throws.
    const std::vector<Bad> bad = {
        {"P6\n1 1\n-1.0\n", "Wrong PFM image type"},
        {"PF\n1\n", "Wrong file header"},
        {"PF\n-4 2\n-1.0\n", "Wrong file header"},
        {"PF\n100000 100000\n-1.0\n", "Wrong file header"},
        // Sizes beyond int, which wrapped round would read the pixel that follows as a 1 x 1 picture.
        {pfmBytes("PF\n4294967297 1\n-1.0\n", {0.5f, 1.0f, 2.0f}, false), "Wrong file header"},
        {pfmBytes("PF\n1 -4294967295\n-1.0\n", {0.5f, 1.0f, 2.0f}, false), "Wrong file header"},
        {pfmBytes("PF\n2 2\n-1.0\n", {1, 2, 3}, false), "Unexpected EOF"},
    };
    for (const Bad& b : bad) {
        writeText(path, b.bytes);
        EXPECT_EQ(exceptionText([&] {
                      FilePtr f = openFile(path, "rb");
                      const PFMHeader h = readPFMHeader(f.get());
                      std::vector<float> r(std::size_t(h.width) * h.height), g(r.size()), bl(r.size());
                      readPFMFileColor(f.get(), h, r.data(), g.data(), bl.data());
                  }),
                  b.message);
    }
}

TEST(PFM, FrameSaversAndReadHdr) {
    hdrtest::TempDir dir;
    pfs::Frame* f = hdrtest::makeFrame(4, 3, [](int x, int y, int c) { return 0.1f * x + 0.01f * y + c; });
    // The list names one frame twice, which is why the end of the test releases f once and not the
    // list.
    std::vector<pfs::Frame*> two{f, f};
    // The extension of the given path gives way to _0.frm, _1.frm and so on; a name without a dot
    // just gets the suffix.
    ASSERT_TRUE(saveAlignedFramesToPath(two, dir.file("bracket.tif")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("bracket_0.frm")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("bracket_1.frm")));
    ASSERT_TRUE(saveAlignedFramesToPath({f}, dir.file("nodot")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("nodot_0.frm")));

    float* argb = nullptr;
    std::size_t w = 0, h = 0;
    ASSERT_TRUE(read_hdr(dir.file("bracket_1.frm").c_str(), argb, w, h));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f));
    for (std::size_t i = 0; i < 12; ++i) {
        // Four floats per pixel, alpha first and set to 1, then R, G, B. The buffer belongs to the
        // caller and is released with free.
        EXPECT_EQ(argb[i * 4], 1.0f);
        EXPECT_EQ(argb[i * 4 + 1], p.r[i]);
        EXPECT_EQ(argb[i * 4 + 3], p.b[i]);
    }
    std::free(argb);
    // free leaves the old address in argb; clearing it lets the check below show that failed reads
    // hand out no buffer.
    argb = nullptr;
    EXPECT_FALSE(read_hdr(dir.file("missing.pfm").c_str(), argb, w, h));
    // The header promises 9 x 9 x 12 = 972 bytes and two follow; read_hdr reports this by
    // returning false.
    writeText(dir.file("broken.pfm"), "PF\n9 9\n-1.0\nxx");
    EXPECT_FALSE(read_hdr(dir.file("broken.pfm").c_str(), argb, w, h));
    EXPECT_EQ(argb, nullptr);
    EXPECT_FALSE(saveFrameAtPath(f, dir.file("no/such/folder/x.pfm")));
    PfsFrameClean(f);
}

// pfstools reads our files with the same values (through its XYZ working space, hence the
// tolerance) and the same orientation.
TEST(HdrFilesInterop, PfstoolsReadsOurRGBEAndPFM) {
    if (!hdrtest::haveTool("pfsinrgbe") || !hdrtest::haveTool("pfsinpfm") || !hdrtest::haveTool("pfsoutpfm"))
        GTEST_SKIP() << "pfstools not installed";
    hdrtest::TempDir dir;
    const int w = 37, h = 5;
    Planes rgbe = rgbeExactPlanes(w, h);
    writeRGBE(dir.file("ours.hdr"), rgbe);
    Planes pfm = pfmPlanes(w, h);
    // pfmPlanes starts green at -3.25; this comparison uses magnitudes. The change is made before
    // writing, so file and expected values agree.
    for (float& v : pfm.g) v = std::fabs(v);
    {
        FilePtr f = openFile(dir.file("ours.pfm"), "wb");
        writePFMFileColor(f.get(), w, h, pfm.r.data(), pfm.g.data(), pfm.b.data());
    }
    struct Case {
        std::string command;
        const Planes* expected;
    };
    const std::vector<Case> cases = {
        {"pfsinrgbe " + dir.file("ours.hdr") + " | pfsoutpfm " + dir.file("theirs1.pfm"), &rgbe},
        {"pfsinpfm " + dir.file("ours.pfm") + " | pfsoutpfm " + dir.file("theirs2.pfm"), &pfm},
    };
    int k = 1;
    for (const Case& c : cases) {
        // A shell pipeline reports the status of its last command, so a failure of the first tool
        // has to show in the checks on the output file.
        ASSERT_EQ(std::system(c.command.c_str()), 0) << c.command;
        // k counts along with the cases, whose commands write theirs1.pfm and theirs2.pfm in that
        // order.
        FilePtr f = openFile(dir.file("theirs" + std::to_string(k++) + ".pfm"), "rb");
        ASSERT_TRUE(f);
        const PFMHeader hd = readPFMHeader(f.get());
        ASSERT_EQ(hd.width, w);
        ASSERT_EQ(hd.height, h);
        Planes q(w, h);
        readPFMFileColor(f.get(), hd, q.r.data(), q.g.data(), q.b.data());
        for (int i = 0; i < w * h; ++i) {
            // The conversion through XYZ mixes the channels, so the error in a small channel
            // scales with the largest one of the pixel. For PFM pixel 3 (0.003, 0.25, 2.667) each
            // channel may be off by about 2.7e-5; the 1e-9 covers pixels near zero.
            const float tol = 1e-5f * std::max({std::fabs(c.expected->r[i]), std::fabs(c.expected->g[i]),
                                                std::fabs(c.expected->b[i])}) + 1e-9f;
            EXPECT_NEAR(q.r[i], c.expected->r[i], tol) << c.command << " pixel " << i;
            EXPECT_NEAR(q.g[i], c.expected->g[i], tol) << c.command << " pixel " << i;
            EXPECT_NEAR(q.b[i], c.expected->b[i], tol) << c.command << " pixel " << i;
        }
    }
}

}  // namespace
