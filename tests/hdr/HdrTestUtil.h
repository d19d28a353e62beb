/*
 * Gives tests throwaway folders, synthetic frames and owners that release both, so cleanup also
 * happens when a failed assertion returns early. The frame makers return raw pointers that the
 * caller must free, for instance through OwnedFrame.
 */
#pragma once
// Small fixtures shared by the merge engine tests.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/Frame.h"

namespace hdrtest {

// A private folder removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-hdr-test-XXXXXX").string();
        // mkdtemp overwrites the trailing X's in place, so it needs a writable buffer; on failure
        // it returns null and the path stays empty.
        char* made = mkdtemp(tmpl.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A frame whose planes are filled by f(x, y, channel).
template <typename F>
pfs::Frame* makeFrame(int w, int h, F f) {
    pfs::Frame* frame = PfsCreateFrame(w, h);
    RGBPlanes p = PfsGetRGB(frame);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Planes are row-major: with w = 7, pixel (2, 1) is at index 9. Widening y first keeps
            // the product out of int.
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            p.r[i] = f(x, y, 0);
            p.g[i] = f(x, y, 1);
            p.b[i] = f(x, y, 2);
        }
    return frame;
}

// Frames freed with the object.
struct FrameDeleter {
    void operator()(pfs::Frame* f) const { PfsFrameClean(f); }
};
using OwnedFrame = std::unique_ptr<pfs::Frame, FrameDeleter>;
struct OwnedFrames {
    std::vector<pfs::Frame*> list;
    ~OwnedFrames() { PfsFrameClean(list); }
};

inline pfs::Frame* constantFrame(int w, int h, float v) {
    return makeFrame(w, h, [v](int, int, int) { return v; });
}

inline std::string sharedBracketDir(const std::string& set) {
    return std::string(ORVANE_SHARED_DATA) + "/brackets/" + set;
}

inline bool haveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    // The shell exits with 0 only if it can resolve the name.
    return std::system(cmd.c_str()) == 0;
}

}  // namespace hdrtest
