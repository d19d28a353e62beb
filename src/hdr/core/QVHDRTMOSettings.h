/*
 * Holds the settings of one tone-mapping operator in a tagged union. tmoOperator tells which
 * record is in use, and nothing here checks that the two agree, so code that changes one must
 * change the other.
 */
#pragma once
// Parameters of the classic tone-mapping operators: one record per operator, overlaid, then
// `gamma` (carried, read by no operator) and the operator number 0..7.

#include <cstdint>

struct QVReinhard05Settings {
    float overallBrightness;
    float chromaticAdaptation;
    float lightAdaptation;
};
struct QVDrago03Settings {
    float bias;
};
struct QVReinhard02Settings {
    float key;
    float phi;
    int32_t range;
    int32_t scale_low;
    int32_t scale_high;
    bool use_scales;
    bool temporal_coherent;
};
struct QVMai11Settings {};
struct QVMantiuk06Settings {
    float contrastFactor;
    float saturationFactor;
    float detailFactor;
    bool contrastEqualization;
    int32_t pyramidLevels;
};
struct QVPattanaik00Settings {
    bool auxFlag;
    bool localAdaptation;
    float multiplier;
    float coneAdaptation;
    float rodAdaptation;
    float auxValue;
};
// The defaults fill this record by position, so reordering or inserting a field silently shifts
// their values.
struct QVFattal02Settings {
    float param1;
    float param2;
    float param3;
    float saturation;
    float param5;
    int32_t param6;
    float param7;
    float param8;
    bool flag9;
    bool flag10;
};
// Also filled by position in its defaults.
struct QVMillerSettings {
    float targetBrightness;
    float midpointFraction;
    float floorFraction;
    float transitionSharpness;
    float colorSaturation;
};

enum QVTMOOperator : int32_t {
    TMO_REINHARD05 = 0,
    TMO_DRAGO03 = 1,
    TMO_REINHARD02 = 2,
    TMO_MAI11 = 3,
    TMO_MANTIUK06 = 4,
    TMO_PATTANAIK00 = 5,
    TMO_FATTAL02 = 6,
    TMO_MILLER = 7,
};

struct QVHDRTMOSettings {
    // The largest record sets the size: with 4-byte floats QVFattal02Settings takes 36 bytes
    // (eight 4-byte fields, two flags, padding), so gamma sits at offset 36. A larger record would
    // move gamma and tmoOperator.
    union {
        QVReinhard05Settings reinhard05;
        QVDrago03Settings drago03;
        QVReinhard02Settings reinhard02;
        QVMai11Settings mai11;
        QVMantiuk06Settings mantiuk06;
        QVPattanaik00Settings pattanaik00;
        QVFattal02Settings fattal02;
        QVMillerSettings miller;
    };
    float gamma;
    int32_t tmoOperator;
};

// Every byte not named is zero.
QVHDRTMOSettings QVMantiuk06DefaultTMOSettings();
QVHDRTMOSettings QVFattal02DefaultTMOSettings();
QVHDRTMOSettings QVMillerDefaultTMOSettings();
