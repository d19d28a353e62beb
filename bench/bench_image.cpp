// Side-by-side timing of the image model against OpenImageIO on a 24 MP picture:
//   decode: a JPEG into a QVImage (float ARGB, working space) vs OpenImageIO's decode to 8-bit RGB;
//   export: a 16-bit ProPhoto TIFF from a QVImage vs OpenImageIO's plain 16-bit TIFF write.
// Each case runs several times; the best time counts. Prints both times and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include "BenchTiming.h"
#include "image/QVImage.h"

namespace {

using bench::bestSeconds;

void report(const char* what, double ours, double peer) {
    std::printf("%-8s ours %8.1f ms   OpenImageIO %8.1f ms   ratio %.2f (limit 1.50)\n", what, ours * 1e3, peer * 1e3,
                ours / peer);
}

}  // namespace

int main() {
    std::string source = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers2.jpg";
    if (!std::filesystem::exists(source)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(ORVANE_SHARED_DATA) + "/brackets"))
            if (e.path().extension() == ".jpg") {
                source = e.path().string();
                break;
            }
    }
    char dirTemplate[] = "/tmp/bench_image_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string jpeg = std::string(dir) + "/24mp.jpg";
    {
        OIIO::ImageBuf in(source);
        if (!in.read()) {
            std::fprintf(stderr, "cannot read %s\n", source.c_str());
            return 1;
        }
        OIIO::ImageBuf big = OIIO::ImageBufAlgo::resize(in, "", 0, OIIO::ROI(0, 6000, 0, 4000, 0, 1, 0, 3));
        big.specmod().attribute("CompressionQuality", 92);
        if (!big.write(jpeg)) {
            std::fprintf(stderr, "cannot write %s\n", jpeg.c_str());
            return 1;
        }
    }
    std::printf("picture: 6000 x 4000 JPEG enlarged from %s\n", source.c_str());

    const int runs = 5;
    // OpenImageIO's own decode into a new 8-bit RGB buffer, as an application reads a file
    // (our decode also fills new memory). For reference also into a buffer used before, and
    // through ImageBuf.
    double peerDecode = bestSeconds(
        [&] {
            auto in = OIIO::ImageInput::open(jpeg);
            std::vector<std::uint8_t> fresh(std::size_t(6000) * 4000 * 3);
            in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, fresh.data());
        },
        runs);
    std::vector<std::uint8_t> rgb8(std::size_t(6000) * 4000 * 3);
    double peerReused = bestSeconds(
        [&] {
            auto in = OIIO::ImageInput::open(jpeg);
            in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, rgb8.data());
        },
        runs);
    double peerImageBuf = bestSeconds(
        [&] {
            OIIO::ImageBuf buf(jpeg);
            buf.read(0, 0, true, OIIO::TypeDesc::UINT8);
        },
        runs);
    QVImage::Ref img;
    double ourDecode = bestSeconds([&] { img = QVImage::withPath(jpeg); }, runs);
    if (!img) return 1;
    report("decode", ourDecode, peerDecode);
    std::printf("         (OpenImageIO into a reused buffer %.1f ms, through ImageBuf %.1f ms)\n", peerReused * 1e3,
                peerImageBuf * 1e3);

    const std::string ourTiff = std::string(dir) + "/ours.tif", peerTiff = std::string(dir) + "/peer.tif";
    img->setColorSpaceType(qv::kColorSpaceProPhoto);
    img->setExportDepth(16);
    // The peer writes the very same 16-bit pixels (same compressibility), plainly: no colour
    // conversion and no profile.
    std::vector<std::uint16_t> rgb16;
    {
        auto bmp = img->newCGImageForExport();
        if (!bmp) return 1;
        const auto* p = reinterpret_cast<const std::uint16_t*>(bmp->bytes());
        rgb16.assign(p, p + std::size_t(6000) * 4000 * 3);
    }
    double peerExport = bestSeconds(
        [&] {
            OIIO::ImageSpec spec(6000, 4000, 3, OIIO::TypeDesc::UINT16);
            auto out = OIIO::ImageOutput::create(peerTiff);
            out->open(peerTiff, spec);
            out->write_image(OIIO::TypeDesc::UINT16, rgb16.data());
            out->close();
        },
        runs);
    double ourExport = bestSeconds(
        [&] {
            auto bmp = img->newCGImageForExport();
            qv::writeImageFile(*bmp, "public.tiff", img->imageProperties(), ourTiff);
        },
        runs);
    report("export", ourExport, peerExport);
    std::filesystem::remove_all(dir);
    return 0;
}
