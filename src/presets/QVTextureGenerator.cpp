/*
 * Draws grey noise textures from seeds and writes them as PNG files, with a property list of their
 * defaults. write() walks definitions() and calls generate() for each entry; that seeds a Random,
 * has draw() fill a square Plane of floats and converts the plane to 8-bit RGB. One Random is
 * passed by reference through a whole picture, so the number and order of its draws are part of
 * the result: adding or swapping one changes what follows. Neighbourhoods wrap at the edges so
 * that the pictures can repeat side by side.
 */
#include "presets/QVTextureGenerator.h"

#include <algorithm>
#include <cmath>

#include "foundation/Paths.h"
#include "foundation/Plist.h"
#include "presets/QVFileUtils.h"
#include "presets/QVTexturesManager.h"

namespace fs = std::filesystem;

namespace {

// SplitMix64: small, fast and the same everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    // Four uniforms have a mean of 2 and a variance of 4/12, so subtracting 2 and multiplying by
    // the square root of 3 gives mean 0 and spread 1, within about 3.46 either way.
    double gaussian() {
        // Sum of four uniforms: close enough to a bell for grain, and cheap.
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
    }
};

using Plane = std::vector<float>;

// Box blur with wrap-around, so textures tile without seams.
void blurWrap(Plane& p, std::size_t n, int radius) {
    if (radius <= 0) return;
    Plane tmp(p.size());
    const float norm = 1.0f / float(2 * radius + 1);
    // One pass blurs along x from p into tmp, the other along y back into p, so a pixel costs two
    // short runs of reads instead of a whole square, and the result lands in p.
    for (int pass = 0; pass < 2; ++pass) {
        const Plane& src = pass == 0 ? p : tmp;
        Plane& dst = pass == 0 ? tmp : p;
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x) {
                float acc = 0;
                for (int k = -radius; k <= radius; ++k) {
                    // n is added before the remainder because the indices are unsigned: with n =
                    // 256, x = 0 and k = -1 the sum is 0 + 256 + 255 = 511, and 511 % 256 = 255,
                    // the opposite edge.
                    const std::size_t i = (x + n + std::size_t(k + int(n))) % n, j = (y + n + std::size_t(k + int(n))) % n;
                    acc += pass == 0 ? src[y * n + i] : src[j * n + x];
                }
                dst[y * n + x] = acc * norm;
            }
    }
}

Plane noise(std::size_t n, Random& r) {
    Plane p(n * n);
    for (auto& v : p) v = float(r.gaussian());
    return p;
}

// Rescales to the given mean and spread (standard deviation), in 0..1 units.
void normalise(Plane& p, float mean, float spread) {
    double m = 0, s = 0;
    for (float v : p) m += v;
    m /= double(p.size());
    for (float v : p) s += (v - m) * (v - m);
    s = std::sqrt(s / double(p.size()));
    // A flat plane has no spread to scale; the factor 0 sets it to mean instead of dividing by
    // almost zero.
    const double k = s > 1e-12 ? spread / s : 0;
    for (auto& v : p) v = float(mean + (v - m) * k);
}

// Replaces p with an n x n picture. Values may leave 0..1, since normalise() sets mean and spread
// but no limits; generate() clamps them.
void draw(Plane& p, std::size_t n, QVTextureGenerator::Kind kind, Random& r) {
    using K = QVTextureGenerator::Kind;
    switch (kind) {
    case K::FineGrain:
        p = noise(n, r);
        normalise(p, 0.5f, 0.08f);
        break;
    case K::CoarseGrain: {
        p = noise(n, r);
        blurWrap(p, n, 1);
        Plane fine = noise(n, r);
        // The 3 x 3 blur cuts the spread of p from 1 to about 1/3, so doubled it is about 0.67
        // against 0.3 for fine: the clumps dominate.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] * 2.0f + fine[i] * 0.3f;
        normalise(p, 0.5f, 0.12f);
        break;
    }
    case K::Dust: {
        p.assign(n * n, 1.0f);
        const int specks = int(n * n / 160);
        for (int s = 0; s < specks; ++s) {
            const double cx = r.uniform() * double(n), cy = r.uniform() * double(n);
            // The fourth power favours small specks: a draw of 0.5 gives 0.4 + 0.0625 * 3.5, about
            // 0.62, while the largest radius is just under 3.9.
            const double radius = 0.4 + std::pow(r.uniform(), 4.0) * 3.5;
            const float darkness = float(0.25 + r.uniform() * 0.6);
            const int reach = int(std::ceil(radius + 1));
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const double d = std::hypot(double(dx) + 0.5 - (cx - std::floor(cx)), double(dy) + 0.5 - (cy - std::floor(cy)));
                    // A soft edge one pixel wide: with radius 2, a distance of 1.5 is fully
                    // covered, 2 gives 0.5 and 2.5 gives 0.
                    const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
                    if (cover <= 0) continue;
                    const std::size_t x = (std::size_t(cx) + n + std::size_t(dx + int(n))) % n;
                    const std::size_t y = (std::size_t(cy) + n + std::size_t(dy + int(n))) % n;
                    float& v = p[y * n + x];
                    // Keeping the darker value stops overlapping specks from adding up.
                    v = std::min(v, float(1.0 - cover * darkness));
                }
        }
        break;
    }
    case K::Scratches: {
        p.assign(n * n, 0.0f);
        const int lines = 40;
        for (int l = 0; l < lines; ++l) {
            // Mostly vertical hairlines, as film scratches run along the strip.
            double x = r.uniform() * double(n);
            const double drift = (r.uniform() - 0.5) * 0.3;
            const float brightness = float(0.3 + r.uniform() * 0.7);
            const std::size_t y0 = std::size_t(r.uniform() * double(n));
            // From a quarter of the side to just under all of it (64 to 255 rows for 256), so a
            // line that wraps at the bottom does not run over its own start.
            const std::size_t len = n / 4 + std::size_t(r.uniform() * double(n) * 0.75);
            for (std::size_t k = 0; k < len; ++k) {
                const std::size_t y = (y0 + k) % n;
                x += drift + (r.uniform() - 0.5) * 0.2;
                // The fraction shares the brightness between two columns: at x = 10.25, column 10
                // gets 0.75 of it and column 11 gets 0.25, so a slanted line shifts smoothly
                // instead of in steps.
                const double fx = x - std::floor(x);
                const std::size_t xi = (std::size_t(std::floor(x)) % n + n) % n;
                float& a = p[y * n + xi];
                float& b = p[y * n + (xi + 1) % n];
                a = std::max(a, float(brightness * (1.0 - fx)));
                b = std::max(b, float(brightness * fx));
            }
        }
        break;
    }
    case K::Paper:
    case K::CanvasPaper: {
        // Fibres: long-range mottling plus directional short streaks.
        Plane low = noise(n, r);
        blurWrap(low, n, 12);
        Plane fibres = noise(n, r);
        blurWrap(fibres, n, 1);
        p.assign(n * n, 0.0f);
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x) {
                float weave = 0;
                if (kind == K::CanvasPaper) {
                    // One wave spans 8 pixels, so a side of 256 holds 32 whole waves and the weave
                    // meets itself at the edges; a side that is not a multiple of 8 would break it
                    // there.
                    const double t = 2.0 * M_PI / 8.0;
                    weave = float(std::sin(double(x) * t) * std::sin(double(y) * t)) * 0.6f;
                }
                p[y * n + x] = low[y * n + x] * 6.0f + fibres[y * n + x] + weave;
            }
        normalise(p, 0.78f, 0.06f);
        break;
    }
    }
}

}  // namespace

// The identifier serves as both PNG name and defaults key, and QVTexturesManager looks defaults up
// by file stem, so the two must stay equal. A blendMode that blendModeForName() does not know ends
// up as mode 0.
const std::vector<QVTextureGenerator::Definition>& QVTextureGenerator::definitions() {
    static const std::vector<Definition> list = {
        {Kind::FineGrain, "Grain", "Fine Grain", "Overlay", 11},
        {Kind::CoarseGrain, "Grain", "Coarse Grain", "Soft Light", 12},
        {Kind::Dust, "Dirt", "Dust", "Multiply", 21},
        {Kind::Scratches, "Dirt", "Scratches", "Screen", 22},
        {Kind::Paper, "Paper", "Rag Paper", "Soft Light", 31},
        {Kind::CanvasPaper, "Paper", "Canvas Paper", "Overlay", 32},
    };
    return list;
}

qv::BitmapRef QVTextureGenerator::generate(Kind kind, std::size_t side, std::uint64_t seed) {
    // Checked before any memory is taken: at 8192 the float plane alone needs 256 MiB.
    if (side == 0 || side > 8192) return nullptr;
    Random r{seed};
    Plane p;
    draw(p, side, kind, r);
    auto b = qv::Bitmap::create(side, side, 8, 3, qv::kAlphaNone, nullptr, false);
    if (!b) return nullptr;
    for (std::size_t y = 0; y < side; ++y) {
        std::uint8_t* row = b->bytes() + y * b->bytesPerRow;
        for (std::size_t x = 0; x < side; ++x) {
            // Clamping first keeps the cast within 0..255; 0.5 becomes 127.5 and rounds to 128.
            const auto v = std::uint8_t(std::lround(std::clamp(p[y * side + x], 0.0f, 1.0f) * 255.0f));
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
        }
    }
    return b;
}

// Stops at the first failure. Pictures already written stay, and the property list, which comes
// last, is then not written.
bool QVTextureGenerator::write(const fs::path& resourcesRoot, std::string* error) {
    qv::PlistDictionary defaults;
    for (const Definition& d : definitions()) {
        const fs::path folder = resourcesRoot / QVTexturesManager::kTexturesFolderName / d.category;
        if (!qv::Paths::makeDirectories(folder)) {
            if (error) *error = "cannot make " + folder.string();
            return false;
        }
        qv::BitmapRef b = generate(d.kind, kSide, d.seed);
        std::vector<std::uint8_t> png;
        std::string why;
        if (!b || !qv::encodeImageData(*b, "public.png", nullptr, png, &why) ||
            !QVFileUtils::writeFileAtomically(folder / (std::string(d.identifier) + ".png"), png, &why)) {
            if (error) *error = "texture " + std::string(d.identifier) + ": " + why;
            return false;
        }
        qv::PlistDictionary entry;
        // Stored as a name; QVTexturesManager turns it into a number when it hands out the entry.
        entry.set(QVTexturesManager::kTextureDefaultParamKeyBlendMode, qv::PlistValue::string(d.blendMode));
        // Drawn seamless at the photo's own pixel scale (grain, specks and hairlines are a pixel
        // or a few wide), so they repeat a texel a pixel rather than stretch over the photo.
        entry.set(QVTexturesManager::kTextureDefaultParamKeyTileScale, qv::PlistValue::real(1.0));
        defaults.set(d.identifier, qv::PlistValue::dictionary(std::move(entry)));
    }
    auto xml = qv::writeXMLPlist(qv::PlistValue::dictionary(std::move(defaults)));
    std::string why = xml.error;
    if (!xml.ok() || !QVFileUtils::writeFileAtomically(
                         resourcesRoot / (std::string(QVTexturesManager::plistFileName) + ".plist"), xml.bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}
