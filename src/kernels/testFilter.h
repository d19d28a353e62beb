#pragma once
// Per-pixel functions of the tonal contrast group.

struct vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// 2ab when a <= 0.5, else 2(1 - a)b + (2a - 1).
float overlay(float a, float b);
// (x - m) * (k1 wH + k2 wM + k3 wL): tents of half-width 1/3.411 around the highlight level
// 0.8305 and the shadow level 0.1954; the middle band takes what they leave.
float tonal_contrast(float x, float m, float k1, float k2, float k3);
// 0.333 x + 0.334 y + 0.333 z.
float avg(const vec3& v);
float saturate(float v);
vec3 saturate(const vec3& v);
// Each component clamped to [0, 1]; the bounds are not read.
vec3 clamp(const vec3& v, float low, float high);
float do_contrast(float x);
// Returns c; the other triples are not read.
vec3 process_pixel(const vec3& c, const vec3& second, const vec3& third);
