#pragma once
// Portable Float Map reading and writing over an open C file. Rows are stored bottom row first,
// as other PFM readers expect; planes in memory are top row first. Errors are raised as
// pfs::Exception with a message.

#include <cstdio>

struct PFMHeader {
    int width = 0;
    int height = 0;
    bool greyscale = false;  // type "Pf"
    float scale = -1.0f;
    bool bigEndian = false;  // scale > 0
};

// Writes "PF" with scale -1 (little-endian) and width x height R, G, B floats per pixel.
void writePFMFileColor(FILE* file, int width, int height, const float* R, const float* G, const float* B);
PFMHeader readPFMHeader(FILE* file);
// Fills planes of header.width x header.height floats. A greyscale file's single value goes to
// all three planes. Values are multiplied by |scale| when it is not 1.
void readPFMFileColor(FILE* file, const PFMHeader& header, float* R, float* G, float* B);
