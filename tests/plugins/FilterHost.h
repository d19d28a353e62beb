#pragma once
// A host for the filter plug-in: loads the built library with dlopen and plays the host's side
// of a run with a document of its own (planes of samples, a selection mask, a profile, a title),
// handles, properties, the action recording and advanceState, then shows what the plug-in left.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "photoshop/QVFilterRecords.h"

struct FilterDocument {
    int width = 0, height = 0, planes = 3, depth = 8;
    int16_t mode = kQVImageModeRGB;
    std::vector<std::vector<uint16_t>> plane;  // per plane, rows packed; 8-bit: 0 ... 255, 16-bit: 0 ... 32768
    std::vector<uint8_t> mask;                 // width x height, empty: no selection
    std::vector<uint8_t> icc;
    std::string titleMacRoman;
    double dpi = 72;

    static FilterDocument make(int width, int height, int planes, int depth);
    uint16_t& at(int p, int x, int y) { return plane[std::size_t(p)][std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    uint16_t at(int p, int x, int y) const { return plane[std::size_t(p)][std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

class FilterHost {
public:
    explicit FilterHost(const std::string& libraryPath);
    ~FilterHost();
    bool loaded() const { return main_ != nullptr; }

    FilterDocument document;
    QVRect32 filterRect{};  // empty: the whole document
    bool bigDocument = false;
    int tileWidth = 16, tileHeight = 16;
    int32_t maxSpace = 64 << 20;  // what the host offers the plug-in's buffers at each call
    bool playing = false;
    int16_t playInfo = kQVPlayDialogDisplay;
    // What the action recorded: entries of the descriptor (none: no descriptor at all).
    std::optional<std::vector<std::pair<QVFourCC, std::vector<char>>>> descriptor;
    int abortAfterTiles = -1;     // the user stops after this many progress reports
    QVFilterError advanceFails = 0;

    int16_t call(int16_t selector);
    // Prepare, Start, Continue, Finish as a host runs the filter; the result of Start (or of the
    // first call that failed before it).
    int16_t run();

    QVFilterRecord& record() { return record_; }
    QVFilterParameters* parameters();
    QVFilterData* data();
    int progressReports = 0;

    static constexpr QVFourCC kPresetKey = 'q' << 24 | 'v' << 16 | 'p' << 8 | 'r';

private:
    friend struct FilterHostCallbacks;
    void commitOutput();
    void fillRecord();

    void* library_ = nullptr;
    QVPluginMainProc main_ = nullptr;
    QVFilterRecord record_{};
    QVBigDocument big_{};
    QVHandleProcs handleProcs_{};
    QVPropertyProcs propertyProcs_{};
    QVReadDescriptorProcs readProcs_{};
    QVWriteDescriptorProcs writeProcs_{};
    QVDescriptorParameters descriptorParameters_{};
    intptr_t dataSlot_ = 0;
    std::vector<uint8_t> in_, out_, mask_;
    bool outPending_ = false;
    QVRect32 outRect_{};
    int outPlane_ = 0;
};
