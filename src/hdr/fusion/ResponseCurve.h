#pragma once
// Lookup tables shared by the fusion operators: the weight function and the inverse camera
// response, 4096 entries each, indexed by idx(v) = int(v * 4095 + 0.45). Indexes are clamped to
// the table so a value outside [0, 1] (or NaN) reads the nearest end instead of foreign memory.

#include <array>
#include <cstdio>
#include <cstdint>

inline constexpr int kResponseLevels = 4096;

inline int responseIndex(float v) {
    const float f = v * 4095.0f + 0.45f;
    if (!(f >= 0.0f)) return 0;  // also NaN
    if (f >= 4095.0f) return 4095;
    return static_cast<int>(f);
}

enum WeightFunctionType : int32_t { TRIANGULAR = 0, GAUSSIAN = 1, PLATEAU = 2, FLAT = 3 };
enum ResponseCurveType : int32_t { RESPONSE_LINEAR = 0, RESPONSE_GAMMA = 1, RESPONSE_LOG10 = 2, RESPONSE_SRGB = 3 };
enum ResponseChannel : int32_t { RESPONSE_CHANNEL_R = 0, RESPONSE_CHANNEL_G = 1, RESPONSE_CHANNEL_B = 2 };

class WeightFunction {
public:
    explicit WeightFunction(int32_t type = TRIANGULAR) { setType(type); }
    // Unknown types give the triangular function and store type 0.
    void setType(int32_t type);
    int32_t type() const { return type_; }
    float minTrustedValue() const { return minTrusted_; }
    float maxTrustedValue() const { return maxTrusted_; }
    float operator()(float v) const { return table_[responseIndex(v)]; }
    const float* table() const { return table_.data(); }

private:
    int32_t type_ = TRIANGULAR;
    std::array<float, kResponseLevels> table_{};
    float minTrusted_ = 0.0f;
    float maxTrusted_ = 1.0f;
};

class ResponseCurve {
public:
    explicit ResponseCurve(int32_t type = RESPONSE_LINEAR) { setType(type); }
    // The same curve for all three channels; unknown types give the linear curve and type 0.
    void setType(int32_t type);
    int32_t type() const { return type_; }
    float* table(ResponseChannel channel) { return tables_[channel].data(); }
    const float* table(ResponseChannel channel) const { return tables_[channel].data(); }
    float operator()(float v, ResponseChannel channel) const { return tables_[channel][responseIndex(v)]; }

private:
    int32_t type_ = RESPONSE_LINEAR;
    std::array<std::array<float, kResponseLevels>, 3> tables_{};
};

// Maps one sRGB-encoded value to its linear value.
struct ConvertSRGB2RGB {
    float operator()(float x) const;
};

// Response curve text files: a seven-column matrix (level, log10 and linear value per channel).
void responseSave(FILE* file, const float* Ir, const float* Ig, const float* Ib, int M);
bool responseLoad(FILE* file, float* Ir, float* Ig, float* Ib, int M);
// Index/value pairs for plotting; false when the file cannot be created.
bool dump_gnuplot(const char* path, const float* values, int count);
bool dump_gnuplot(const char* pathFormat, const float* values, int count, int n);
