// The tone lifts' powers against powf: close where the polynomial serves, powf's own bytes where
// it does not, nothing for bases that have no power, and a value's power wherever it sits in a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/PixelMath.h"
#include "kernels/tone_powers.h"

namespace {

using Powers = void (*)(const float*, std::size_t, float, float*);

struct Form {
    const char* name;
    Powers powers;
    float parameter;
    float (*exponent)(float b, float parameter);  // as the one-value forms write it
};

const Form kForms[] = {
    {"tonal lift, e 0.35", qv::kern::tonalLiftPowers, 0.35f, [](float b, float e) { return (1.0f - e) * b + e - 1.0f; }},
    {"tonal lift, e 1.9", qv::kern::tonalLiftPowers, 1.9f, [](float b, float e) { return (1.0f - e) * b + e - 1.0f; }},
    {"gain, s 0.4", qv::kern::gainPowers, 0.4f, [](float f, float s) { return s * (f - 1.0f); }},
    {"gain, s -1.2", qv::kern::gainPowers, -1.2f, [](float f, float s) { return s * (f - 1.0f); }},
};

}  // namespace

// Bases over the working range and beyond it: within (1 + |y ln b|) * 4e-7 of powf relatively.
TEST(TonePowers, CloseToPowfOverTheWorkingRange) {
    std::vector<float> base;
    for (float b = 1e-6f; b < 4.0f; b *= 1.0137f) base.push_back(b);
    for (const Form& form : kForms) {
        std::vector<float> got(base.size(), -1.0f);
        form.powers(base.data(), base.size(), form.parameter, got.data());
        for (std::size_t i = 0; i < base.size(); ++i) {
            const float y = form.exponent(base[i], form.parameter);
            const double want = std::pow(base[i], y);
            const double z = std::fabs(y * std::log(static_cast<double>(base[i])));
            ASSERT_NEAR(got[i], want, want * (1.0 + z) * 4e-7) << form.name << " base " << base[i];
        }
    }
}

// No power for bases at or below kTiny and for NaN; powf's bytes for an infinite base and where
// the product of exponent and logarithm leaves the polynomial's range; every value the same bytes
// wherever it sits in a run (runs of 1 to 40 values, the value at each place).
TEST(TonePowers, EdgesAndPlaces) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float tiny = qv::kern::kTiny;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const float values[] = {0.0f, -0.5f, tiny, tiny / 4, nan, inf, 2.0f * tiny, 1e-30f, 0.5f, 1.0f, 3.5e38f, 1e30f};
        for (float v : values) {
            float got = -1.0f;
            form.powers(&v, 1, form.parameter, &got);
            if (!(v > tiny)) {
                EXPECT_EQ(got, 0.0f) << v;
                continue;
            }
            const float y = form.exponent(v, form.parameter);
            const float want = std::pow(v, y);
            if (!(std::fabs(y * std::log(v)) <= 79.0f) || v == inf) {
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v << ": " << got << " vs " << want;
            } else {
                EXPECT_NEAR(got, want, std::fabs(want) * 1e-4) << v;
            }
            for (std::size_t n = 1; n <= 40; ++n)
                for (std::size_t at = 0; at < n; ++at) {
                    std::vector<float> run(n, 0.7f), out(n, -1.0f);
                    run[at] = v;
                    form.powers(run.data(), n, form.parameter, out.data());
                    ASSERT_EQ(std::memcmp(&out[at], &got, sizeof got), 0) << v << " at " << at << " of " << n;
                }
        }
    }
}
