#pragma once
// Resampling of libpfs frames: reduction by box averaging, enlargement by a reconstruction
// filter. resizeFrames is the command-line style entry over a pfs stream; CreateResizedFrame
// resizes one frame in memory. Both are reentrant: option parsing keeps its state per call.

#include <cstdio>

#include <pfs/pfs.h>

class ResampleFilter {
public:
    virtual float getSize() = 0;
    virtual float getValue(float x) = 0;
    virtual ~ResampleFilter() = default;
};

class LinearFilter : public ResampleFilter {
public:
    float getSize() override { return 1.0f; }
    float getValue(float x) override { return x < 1.0f ? 1.0f - x : 0.0f; }
};

class MitchellFilter : public ResampleFilter {
public:
    float getSize() override { return 2.0f; }
    float getValue(float x) override;
};

class BoxFilter : public ResampleFilter {
public:
    float getSize() override { return 0.5f; }
    float getValue(float) override { return 1.0f; }
};

enum QVResampleFilterType : int { QVResampleLinear = 0, QVResampleMitchell = 1, QVResampleBox = 2 };

// Thrown once its message has been printed.
class QuietException {};

// Reads frames from `in` until it holds none and writes each resized to `out`. Failures leave
// by pfs::Exception (message for the caller to print) or QuietException (already printed).
void resizeFrames(int argc, char** argv, FILE* in = stdin, FILE* out = stdout);

// A new frame (the caller frees it through pfs::DOMIO::freeFrame / PfsFrameClean) with every
// channel resampled and the tags copied. Throws as resizeFrames for a bad size.
pfs::Frame* CreateResizedFrame(pfs::Frame* frame, int width, int height, QVResampleFilterType filter);

void resampleArray(const pfs::Array2D* from, pfs::Array2D* to, ResampleFilter* filter);
void upsampleArray(const pfs::Array2D* from, pfs::Array2D* to, ResampleFilter* filter);
void downsampleArray(const pfs::Array2D* from, pfs::Array2D* to);

// Prints "pfssize error: <message>" and throws QuietException when the condition is false.
void errorCheck(bool condition, const char* message);
