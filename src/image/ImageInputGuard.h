#pragma once
// The one way this program opens an OpenImageIO reader.
//
// OpenImageIO 2.4 decodes an embedded ICC profile while it opens a JPEG, PNG or TIFF file, and
// that decoding corrupts the heap when several files are opened at once. Opening (the headers
// only) is therefore serialised here; reading pixels from readers already open stays parallel.

#include <memory>
#include <string>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

namespace qv {

// ImageInput::open under the process-wide guard; `config` and `proxy` may be null.
std::unique_ptr<OIIO::ImageInput> openImageInput(const std::string& name, const OIIO::ImageSpec* config = nullptr,
                                                 OIIO::Filesystem::IOProxy* proxy = nullptr);

}  // namespace qv
