#pragma once
// The choices of an export, without the view that shows them: output type, bit depth, TIFF
// compression, JPEG quality, colour space and denoise preset, and the properties written with
// the image. The last chosen type is remembered in the user defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"
#include "image/Properties.h"

class QVExportOptions {
public:
    static constexpr const char* kPreviousExportImageTypeKey = "PreviousExportImageTypeKey";
    static constexpr double kDefaultQuality = 0.85;

    // The types the writer can write pictures to, in the writer's order, less those never offered
    // for export (BMP, TGA, ICNS, SGI, ICO, PBM, PVR, RJPEG, ASTC, KTX), and their readable names
    // (a type without one shows its identifier).
    static const std::vector<std::string>& saveTypes();
    static std::vector<std::string> readableSaveTypes();
    // The readable name of one type ("JPEG image"); its identifier when it has none.
    static std::string readableType(const std::string& type);
    // The file name extension offered for a type ("jpg", "tiff", ...); empty for another type.
    static std::string extensionForType(const std::string& type);
    // The file an export of `type` goes to, so that no file says one type and holds another: `path`
    // itself when its extension names the type (in any spelling: "JPEG", "jpe"); with another
    // image type's extension, that extension replaced by the type's ("a.jpg" -> "a.tiff"); with
    // none, or one that names no image type ("v1.2"), the type's extension added. An unknown type
    // leaves the path as it is.
    static std::string pathForType(const std::string& path, const std::string& type);
    // Whether the extension of `path` names an image type other than `type` ("real.png" for
    // JPEG); a name without one, or with one that names no image type, names none.
    static bool namesAnotherType(const std::string& path, const std::string& type);
    // Colour-space type for a colour-space choice: 0 sRGB -> 1, 1 Adobe RGB (1998) -> 2,
    // 2 ProPhoto -> 3, anything else the working space (0).
    static std::int32_t colorSpaceTypeForIndex(int index);

    // `type` empty: the remembered one; an unknown type gives JPEG. `depth` is the source's bits
    // per component (8 selects the 8-bit item, anything else 16). `denoisePresetIndex` 0 is none,
    // n >= 1 the denoise preset n - 1.
    QVExportOptions(qv::PropDict metadata, std::string type, int depth, int denoisePresetIndex,
                    qv::UserDefaults& defaults);

    const std::string& type() const { return type_; }
    int typeIndex() const;
    // The type at `index` of saveTypes() (out of range: unchanged); remembered at once.
    void setTypeIndex(int index);
    // 2 for TIFF options (compression, depth), 1 for JPEG quality, 3 for PNG's depth, 0 for none.
    int tabIndex() const;

    // 0 for 8 bits, 1 for 16 bits.
    void setDepthIndex(int index) { depthIndex_ = index == 0 ? 0 : 1; }
    // 16 for TIFF and PNG with the 16-bit item, for JPEG 2000, OpenEXR and Radiance always; 8
    // otherwise (JPEG, for one, is always 8).
    int depth() const;

    // TIFF compression by tag value (1 none, 5 LZW, 8 Deflate, 32773 PackBits); starts at LZW.
    void setCompression(int tag);
    void setQuality(double quality);
    double quality() const;

    void setColorSpaceIndex(int index) { colorSpaceIndex_ = index; }
    int colorSpaceIndex() const { return colorSpaceIndex_; }
    std::int32_t colorSpaceType() const { return colorSpaceTypeForIndex(colorSpaceIndex_); }

    void setDenoisePresetIndex(int index) { denoisePresetIndex_ = index; }
    // The chosen denoise preset: 0 none, n the preset n - 1 (QVDocumentExporter applies it).
    int denoisePresetIndex() const { return denoisePresetIndex_; }

    // The source's properties with the quality, the compression and the depth of this export.
    qv::PropDict imageProperties() const;

private:
    void remember();

    qv::UserDefaults& defaults_;
    qv::PropDict properties_;
    std::string type_;
    int depthIndex_ = 0;
    int colorSpaceIndex_ = 0;
    int denoisePresetIndex_ = 0;
};
