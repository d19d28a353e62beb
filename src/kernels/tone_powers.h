#pragma once
// The powers of the tone lifts (Highlights/Midtones and Smart Tone), a run of values at a time
// through the polynomial x^y of PowLanes.h instead of powf value by value. A value's power
// depends on that value alone, never on its place in the run, and is within a few float steps of
// powf's; where x^y leaves the polynomial's range (an exponent and logarithm whose product is
// beyond +-80, an infinite base) it is powf's own.

#include <cstddef>

namespace qv::kern {

// out[i] = b^((1 - e) b + e - 1) for b = base[i] > kTiny, 0 elsewhere (the tonal map's lift).
void tonalLiftPowers(const float* base, std::size_t count, float e, float* out);

// out[i] = f^(s (f - 1)) for f = base[i] > kTiny, 0 elsewhere (the adaptive lift's gain).
void gainPowers(const float* base, std::size_t count, float s, float* out);

}  // namespace qv::kern
