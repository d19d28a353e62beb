/*
 * Stateless arithmetic on single values and triples; the vec3 overloads work component by
 * component through the scalar ones.
 */
#include "kernels/testFilter.h"

#include <algorithm>
#include <cmath>

float overlay(float a, float b) {
    // Both branches give b at a = 0.5, so the curve has no jump there.
    return a <= 0.5f ? 2.0f * a * b : 2.0f * (1.0f - a) * b + (2.0f * a - 1.0f);
}

float tonal_contrast(float x, float m, float k1, float k2, float k3) {
    const float wH = std::max(0.0f, 1.0f - 3.411f * std::fabs(0.8305f - m));
    const float wL = std::max(0.0f, 1.0f - 3.411f * std::fabs(0.1954f - m));
    // The tents are centred 0.635 apart and reach 0.293 each, so they never overlap and wM stays
    // within 0..1. For m = 0.5 both tents are 0 and k2 alone applies.
    const float wM = 1.0f - wH - wL;
    return (x - m) * (k1 * wH + k2 * wM + k3 * wL);
}

float avg(const vec3& v) { return 0.333f * v.x + 0.334f * v.y + 0.333f * v.z; }

float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

vec3 saturate(const vec3& v) { return {saturate(v.x), saturate(v.y), saturate(v.z)}; }

vec3 clamp(const vec3& v, float low, float high) {
    (void)low;
    (void)high;
    return saturate(v);
}

float do_contrast(float x) { return x; }

vec3 process_pixel(const vec3& c, const vec3& second, const vec3& third) {
    (void)second;
    (void)third;
    return c;
}
