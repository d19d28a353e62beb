/*
 * Supplies the paths of a sample exposure bracket, taking installed files first and otherwise
 * drawing a scene into JPEG files in the data folder. `paths` decides between the two and calls
 * `writeBracket` only when the data folder holds fewer than three files. `writeBracket` evaluates
 * the same radiance function for three exposures, so the frames line up exactly and differ only in
 * gain and in their Exif exposure values. Each frame is encoded through QVAtomicFile, and the
 * first failure ends the run with an empty result.
 */
#include "ui/shell/QVSampleBracket.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "image/ImageIO.h"
#include "presets/QVFileUtils.h"
#include "services/QVAtomicFile.h"

namespace fs = std::filesystem;

namespace {

// The folder's own files, sorted by name.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> files;
    for (const fs::path& f : QVFileUtils::filesBelow(folder, [](const fs::path&) { return true; }, 0))
        files.push_back(f.string());
    return files;
}

// Scene radiance (linear, 1 = mid-grey at 0 EV): a dim room, a window onto a bright sky with a
// sun, and a lamp. Three channels.
void radiance(double u, double v, double out[3]) {
    // The room: a warm gradient with a floor.
    double r = 0.04 + 0.03 * u, g = 0.035 + 0.02 * u, b = 0.03;
    if (v > 0.72) r *= 1.6, g *= 1.4, b *= 1.2;
    // The window: sky from deep blue to pale near the horizon, a sun and a green hill.
    if (u > 0.52 && u < 0.92 && v > 0.12 && v < 0.62) {
        // 0 at the window's top edge and 1 at its bottom, so red climbs from 1.2 to 3.7 on the way
        // down.
        const double t = (v - 0.12) / 0.5;
        r = 1.2 + 2.5 * t, g = 2.0 + 2.4 * t, b = 4.5 + 1.0 * t;
        // The factor 2.25 is 1.5 squared: it makes up for the 3:2 shape of the default 1200 x 800
        // picture, so the sun comes out round there.
        const double du = u - 0.80, dv = v - 0.24;
        const double d = std::sqrt(du * du * 2.25 + dv * dv);
        // 60 is bright enough to clip even in the darkest frame: 60 * 0.045 = 2.7, well above 1.
        if (d < 0.05) r = g = b = 60.0;
        else if (d < 0.12) r += 10.0 * (0.12 - d) / 0.07, g += 8.0 * (0.12 - d) / 0.07, b += 4.0 * (0.12 - d) / 0.07;
        // The hill and then the bars come after the sun because each overwrites what lies behind
        // it.
        if (v > 0.50 + 0.05 * std::sin(u * 18.0)) r = 0.5, g = 1.6, b = 0.4;
        // Window bars.
        if (std::abs(u - 0.72) < 0.006 || std::abs(v - 0.37) < 0.008) r = g = b = 0.02;
    }
    // A lamp on the left with its glow on the wall.
    const double lu = u - 0.2, lv = v - 0.45;
    const double l = std::sqrt(lu * lu + lv * lv);
    // Outside the bulb the glow is added to what is there, falling with distance: at l = 0.1 red
    // gains 0.6 / 4 = 0.15.
    if (l < 0.035) r = 20.0, g = 15.0, b = 7.0;
    else r += 0.6 / (1.0 + 300 * l * l), g += 0.45 / (1.0 + 300 * l * l), b += 0.2 / (1.0 + 300 * l * l);
    out[0] = r, out[1] = g, out[2] = b;
}

}  // namespace

std::vector<std::string> QVSampleBracket::writeBracket(const std::string& folderPath, int width, int height) {
    const fs::path folder(folderPath);
    if (!qv::Paths::makeDirectories(folder)) return {};
    std::vector<std::string> written;
    const int evs[] = {-2, 0, 2};
    for (int i = 0; i < 3; ++i) {
        const int ev = evs[i];
        auto bitmap = qv::Bitmap::create(std::size_t(width), std::size_t(height), 8, 3, qv::kAlphaNone,
                                         qv::sRGBColorSpace(), false);
        if (!bitmap) return {};
        // Puts radiance 1 at 18 % linear for 0 EV; the three gains are 0.045, 0.18 and 0.72.
        const double gain = std::pow(2.0, ev) * 0.18;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow;
            for (int x = 0; x < width; ++x) {
                double L[3];
                // The half steps sample pixel centres, so u and v stay strictly between 0 and 1.
                radiance((x + 0.5) / width, (y + 0.5) / height, L);
                for (int c = 0; c < 3; ++c) {
                    // Clamping first keeps the rounded value within 0 to 255, so the cast to a
                    // byte cannot wrap. Mid-grey at 0 EV gives 0.18 ^ (1 / 2.2) = 0.459, stored as
                    // 117.
                    const double v = std::pow(std::clamp(L[c] * gain, 0.0, 1.0), 1.0 / 2.2);
                    row[3 * x + c] = std::uint8_t(std::lround(v * 255.0));
                }
            }
        }
        qv::PropDict exif;
        exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
        // Agrees with the bias and the gain: 1/240, 1/60 and 1/15 of a second, with aperture and
        // sensitivity held constant.
        exif.set("ExposureTime", qv::PlistValue::real(std::pow(2.0, ev) / 60.0));
        exif.set("FNumber", qv::PlistValue::real(8.0));
        exif.set("ISOSpeedRatings", qv::PlistValue::array({qv::PlistValue::integer(100)}));
        qv::PropDict properties;
        properties.set(qv::prop::kExif, qv::PlistValue::dictionary(std::move(exif)));
        const std::string path = (folder / ("Sample" + std::to_string(i + 1) + ".jpg")).string();
        std::string error;
        const auto encode = [&](const fs::path& temporary, std::string* why) {
            return qv::writeImageFile(*bitmap, "public.jpeg", &properties, temporary.string(), why);
        };
        // Frames finished earlier in the loop stay on disk when a later one fails.
        if (!QVAtomicFile::writeWith(path, encode, &error)) {
            QV_LOG_ERROR("the sample bracket could not be written: %s", error.c_str());
            return {};
        }
        written.push_back(path);
    }
    return written;
}

std::vector<std::string> QVSampleBracket::paths() {
    const fs::path installed = qv::Paths::resource(kFolderName);
    if (!installed.empty()) {
        // A resource folder without files counts as not installed and falls through to the drawn
        // bracket.
        auto files = listing(installed);
        if (!files.empty()) return files;
    }
    const fs::path dataDir = qv::Paths::dataDir();
    if (dataDir.empty()) return {};
    const fs::path generated = dataDir / kFolderName;
    auto files = listing(generated);
    // An incomplete set is drawn again in full, under the same three names.
    if (files.size() >= 3) return files;
    writeBracket(generated.string());
    return listing(generated);
}
