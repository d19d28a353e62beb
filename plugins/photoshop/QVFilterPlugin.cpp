// The filter plug-in's entry point and its six selectors. All pixel work happens at Start: the
// filter rectangle is read tile by tile and plane by plane, handed to the application, and the
// application's answer is written back inside the selection. The application's settings travel
// through the action recording under 'qvpr'.

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "../common/QVApplicationLocator.h"
#include "../ui/QVPluginWindows.h"
#include "QVFilterController.h"
#include "QVFilterImage.h"
#include "QVFilterRecords.h"
#include "foundation/Log.h"

namespace {

// Packs four characters with the first in the highest byte, so "qvpr" gives 0x71767072. The
// uint8_t casts keep a negative char from spreading its sign over the higher bytes.
constexpr QVFourCC fourCC(const char (&s)[5]) {
    return QVFourCC(std::uint8_t(s[0])) << 24 | QVFourCC(std::uint8_t(s[1])) << 16 | QVFourCC(std::uint8_t(s[2])) << 8 |
           QVFourCC(std::uint8_t(s[3]));
}
constexpr QVFourCC kPresetKey = fourCC("qvpr");
constexpr QVFourCC kHostSignature = fourCC("8BIM");
constexpr QVFourCC kPlayingKey = fourCC("plip");
constexpr QVFourCC kTitleKey = fourCC("titl");
// The largest int32_t, because WriteScriptPreset passes the byte count to newProc as an int32_t.
constexpr std::size_t kMaxPresetBytes = 0x7fffffff;

// Set on every call of the entry point; the plug-in is not re-entrant.
QVFilterRecord* gFilterRecord = nullptr;
intptr_t* gDataHandle = nullptr;
int16_t* gResult = nullptr;
void* sSPBasic = nullptr;
// Both point into locked handles, so they are good from LockHandles until UnlockHandles clears
// them at the end of the call. The handles may move once unlocked, which is why the addresses are
// fetched anew in each call that needs them.
QVFilterParameters* gParams = nullptr;
QVFilterData* gData = nullptr;

// ---- rectangles through the big-document record when the host offers one --------------------

QVRect32 widen(const QVRect16& r) { return {r.top, r.left, r.bottom, r.right}; }
// The casts lose nothing here: without a big-document record, each rectangle passed in is empty or
// lies within the host's own 16-bit filterRect.
QVRect16 narrow(const QVRect32& r) {
    return {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}
QVRect32 filterRect() {
    return gFilterRecord->bigDocumentData ? gFilterRecord->bigDocumentData->filterRect32 : widen(gFilterRecord->filterRect);
}
void setInRect(const QVRect32& r) {
    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->inRect32 = r;
    else gFilterRecord->inRect = narrow(r);
}
void setOutRect(const QVRect32& r) {
    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->outRect32 = r;
    else gFilterRecord->outRect = narrow(r);
}
void setMaskRect(const QVRect32& r) {
    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->maskRect32 = r;
    else gFilterRecord->maskRect = narrow(r);
}
QVRect32 inRect() {
    return gFilterRecord->bigDocumentData ? gFilterRecord->bigDocumentData->inRect32 : widen(gFilterRecord->inRect);
}
QVRect32 outRect() {
    return gFilterRecord->bigDocumentData ? gFilterRecord->bigDocumentData->outRect32 : widen(gFilterRecord->outRect);
}
QVRect32 maskRect() {
    return gFilterRecord->bigDocumentData ? gFilterRecord->bigDocumentData->maskRect32 : widen(gFilterRecord->maskRect);
}

void setResult(int16_t code) { *gResult = code; }

// ---- the two host-kept records ------------------------------------------------------------

void LockHandles() {
    QVHandleProcs* procs = gFilterRecord->handleProcs;
    if (!gFilterRecord->parameters || !*gDataHandle || !procs) {
        setResult(kQVFilterBadParameters);
        return;
    }
    gParams = reinterpret_cast<QVFilterParameters*>(procs->lockProc(gFilterRecord->parameters, 1));
    gData = reinterpret_cast<QVFilterData*>(procs->lockProc(reinterpret_cast<QVHandle>(*gDataHandle), 1));
    // One handle may be locked when the other fails. That lock is still undone by UnlockHandles,
    // which works from the handles and not from gParams and gData.
    if (!gParams || !gData) setResult(kQVOutOfMemory);
}

void UnlockHandles() {
    QVHandleProcs* procs = gFilterRecord->handleProcs;
    if (!procs) return;
    if (*gDataHandle) procs->unlockProc(reinterpret_cast<QVHandle>(*gDataHandle));
    if (gFilterRecord->parameters) procs->unlockProc(gFilterRecord->parameters);
    gParams = nullptr;
    gData = nullptr;
}

bool isRGBDocument() {
    return gFilterRecord->imageMode == kQVImageModeRGB || gFilterRecord->imageMode == kQVImageModeRGB48;
}

void InitData() {
    static const uint8_t kColours[3][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
    std::memcpy(gData->colors[0], gFilterRecord->backColor, 4);
    for (int i = 0; i < 3; ++i) {
        uint8_t* c = gData->colors[i + 1];
        c[0] = kColours[i][0];
        c[1] = kColours[i][1];
        c[2] = kColours[i][2];
        c[3] = 0;
        if (!isRGBDocument() && gFilterRecord->colorServices) {
            QVColorServicesInfo info{};
            info.infoSize = sizeof info;
            info.selector = kQVColorServicesConvertColor;
            info.sourceSpace = kQVColorSpaceRGB;
            info.resultSpace = kQVColorSpaceChosenSpace;
            for (int k = 0; k < 3; ++k) info.colorComponents[k] = c[k];
            if (gFilterRecord->colorServices(&info) == kQVNoError)
                for (int k = 0; k < 4; ++k) c[k] = uint8_t(info.colorComponents[k]);
        }
    }
    const int index = std::clamp<int>(gParams->colorIndex, 0, 3);
    std::memcpy(gData->fillColor, gData->colors[index], 4);
    gData->askForParameters = 1;
    gData->bufferID = 0;
    gData->buffer = nullptr;
    std::memset(gData->proxyRect, 0, sizeof gData->proxyRect);
    gData->proxyScale = 1.0f;
    gData->proxyBufferID = 0;
    gData->proxyBuffer = nullptr;
    gData->proxyWidth = gData->proxyHeight = gData->proxyPlaneSize = 0;
    // An empty path tells DoFinish that there are no settings to record.
    gData->presetPath[0] = '\0';
}

// Makes what is missing of the two records; true when both exist.
bool CreateHandles() {
    QVHandleProcs* procs = gFilterRecord->handleProcs;
    if (!procs) {
        setResult(kQVFilterBadParameters);
        return false;
    }
    // A handle is made where one is missing, so one the host still holds stays in use. The new
    // block is not filled in here; both callers run ResetRecords next for that.
    if (!gFilterRecord->parameters) gFilterRecord->parameters = procs->newProc(sizeof(QVFilterParameters));
    if (!*gDataHandle) *gDataHandle = reinterpret_cast<intptr_t>(procs->newProc(sizeof(QVFilterData)));
    if (!gFilterRecord->parameters || !*gDataHandle) {
        setResult(kQVOutOfMemory);
        return false;
    }
    return true;
}

void ResetRecords() {
    // The locks are left in place so that the caller can go on using gParams and gData; PluginMain
    // releases them at the end of the call.
    LockHandles();
    if (*gResult != kQVNoError) return;
    gParams->amount = 50;
    gParams->colorIndex = 1;
    gParams->ignoreMask = 0;
    gParams->pad = 0;
    InitData();
}

// ---- the recorded preset ------------------------------------------------------------------

std::optional<std::vector<uint8_t>> handleBytes(QVHandle handle) {
    QVHandleProcs* procs = gFilterRecord->handleProcs;
    const int32_t size = procs->getSizeProc(handle);
    char* p = procs->lockProc(handle, 0);
    if (!p || size < 0) return std::nullopt;
    std::vector<uint8_t> bytes(p, p + size);
    procs->unlockProc(handle);
    return bytes;
}

void ReadScriptPreset(std::optional<std::vector<uint8_t>>& preset, bool& showDialog) {
    showDialog = true;
    QVDescriptorParameters* params = gFilterRecord->descriptorParameters;
    if (!params || !params->readDescriptorProcs || !params->descriptor) return;
    const QVFourCC keys[] = {kPresetKey, 0};
    QVReadDescriptorProcs* procs = params->readDescriptorProcs;
    QVReadDescriptor reader = procs->openReadDescriptorProc(params->descriptor, keys);
    if (!reader) {
        showDialog = params->playInfo == kQVPlayDialogDisplay;
        return;
    }
    QVFourCC key = 0, type = 0;
    int32_t flags = 0;
    while (procs->getKeyProc(reader, &key, &type, &flags)) {
        if (key != kPresetKey) break;
        QVHandle value = nullptr;
        if (procs->getAliasProc(reader, &value) != kQVNoError) break;
        if (value) {
            preset = handleBytes(value);
            gFilterRecord->handleProcs->disposeProc(value);
        }
    }
    procs->closeReadDescriptorProc(reader);
    // The recorded descriptor has been read and is given up here. The pointer is cleared with it,
    // or WriteScriptPreset would dispose of the same handle a second time at Finish.
    gFilterRecord->handleProcs->disposeProc(params->descriptor);
    params->descriptor = nullptr;
    showDialog = params->playInfo == kQVPlayDialogDisplay;
}

void WriteScriptPreset(const std::vector<uint8_t>& bytes) {
    QVDescriptorParameters* params = gFilterRecord->descriptorParameters;
    if (!params || !params->writeDescriptorProcs) return;
    QVWriteDescriptorProcs* procs = params->writeDescriptorProcs;
    QVWriteDescriptor writer = procs->openWriteDescriptorProc();
    if (!writer) return;
    QVHandleProcs* handles = gFilterRecord->handleProcs;
    QVHandle value = handles->newProc(int32_t(bytes.size()));
    if (value) {
        if (char* p = handles->lockProc(value, 0)) {
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            handles->unlockProc(value);
            procs->putAliasProc(writer, kPresetKey, value);
        }
    }
    // The old descriptor has to go first, because closeWriteDescriptorProc stores the new handle
    // in the same field and the old one could no longer be reached.
    if (params->descriptor) handles->disposeProc(params->descriptor);
    params->descriptor = nullptr;
    procs->closeWriteDescriptorProc(writer, &params->descriptor);
    params->recordInfo = kQVRecordDialogOptional;
    if (value) handles->disposeProc(value);
}

// A new preset path in this run's private exchange folder: unique, and absent until the preset
// or the application writes it. Empty when none can be made.
std::string GetTempPresetPath() {
    qv::TemporaryDirectory* folder = QVFilterController::newExchangeFolder();
    if (!folder) return {};
    // createFile is used to claim a unique name. The file itself is closed and removed at once,
    // because writePresetFile opens with O_EXCL and fails on an existing file, and because
    // DoFinish takes a missing file to mean that there are no settings to record.
    auto file = folder->createFile("preset-", ".qrp");
    if (!file) return {};
    ::close(file->fd);
    ::unlink(file->path.c_str());
    return file->path.string();
}

bool writePresetFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // O_EXCL and O_NOFOLLOW make the call fail if anything, a symbolic link included, already has
    // this name. Mode 0600 gives access to the owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so each round goes on from done; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // The file counts as written when close succeeds and each byte went out. Otherwise it is
    // removed, so the application does not find half a preset.
    const bool ok = ::close(fd) == 0 && done == bytes.size();
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::optional<std::vector<uint8_t>> readPresetFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.size() + std::size_t(n) > kMaxPresetBytes) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    // A missing file and an empty one both give no value, and DoFinish then leaves the recording
    // as it is.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::string fromMacRoman(const std::vector<uint8_t>& bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "MACINTOSH");
    if (cd == iconv_t(-1)) return std::string(bytes.begin(), bytes.end());
    // A Mac OS Roman character takes at most three bytes in UTF-8, as the trademark sign does
    // (0xAA becomes E2 84 A2), so three times the input plus a little spare is enough.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size(), outLeft = out.size();
    char* o = out.data();
    ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// ---- pixels ---------------------------------------------------------------------------------

bool aborted() { return gFilterRecord->abortProc && gFilterRecord->abortProc(); }

void progress(int32_t done, int32_t total) {
    if (gFilterRecord->progressProc) gFilterRecord->progressProc(done, total);
}

void setPlanes(int16_t plane) {
    // With the low and high plane equal, advanceState delivers one plane at a time, so
    // neighbouring pixels in inData and outData lie one sample apart and not a whole pixel's
    // samples. CreateImage and UpdateImage count on this when they step by s.
    gFilterRecord->inLoPlane = gFilterRecord->inHiPlane = plane;
    gFilterRecord->outLoPlane = gFilterRecord->outHiPlane = plane;
}

// The fourth plane of an RGB document is taken as transparency when there are exactly four planes;
// with five or more, no plane is treated so.
bool hasTransparencyPlane() { return isRGBDocument() && gFilterRecord->planes == 4; }

// The filter rectangle as one picture; none with the result code set.
std::optional<QVFilterImage> CreateImage(std::vector<uint8_t>& transparency) {
    const QVRect32 area = filterRect();
    QVFilterImage image;
    image.width = std::size_t(std::max(0, area.right - area.left));
    image.height = std::size_t(std::max(0, area.bottom - area.top));
    image.planes = gFilterRecord->planes;
    image.bits = gFilterRecord->depth;
    const std::size_t s = image.sampleBytes();
    try {
        // Zeroed because samples outside the selection are skipped below and stay 0 in both
        // buffers.
        image.bytes.assign(image.height * image.rowBytes(), 0);
        if (hasTransparencyPlane()) transparency.assign(image.width * image.height * s, 0);
    } catch (const std::bad_alloc&) {
        // The result code is left clear here; DoStart reports this case as out of memory.
        return std::nullopt;
    }
    const int32_t tileH = gFilterRecord->outTileHeight, tileW = gFilterRecord->outTileWidth;
    if (tileH <= 0 || tileW <= 0) {
        setResult(kQVFilterBadParameters);
        return std::nullopt;
    }
    // 0x10000 is 1.0 in 16.16 fixed point, so pixels and mask come at full size and one sample
    // stands for one document pixel.
    gFilterRecord->inputRate = 0x10000;
    gFilterRecord->maskRate = 0x10000;
    // Rounded up so that a partial tile at the edge counts: 600 rows in tiles of 256 give (600 +
    // 255) / 256 = 3. The third tile starts at row 512, and std::min below ends it at 600 instead
    // of 768.
    const int32_t rows = (int32_t(image.height) + tileH - 1) / tileH, columns = (int32_t(image.width) + tileW - 1) / tileW;
    const int32_t total = rows * columns;
    int32_t done = 0;
    for (int32_t ty = 0; ty < rows; ++ty) {
        for (int32_t tx = 0; tx < columns; ++tx) {
            QVRect32 tile{area.top + ty * tileH, area.left + tx * tileW, 0, 0};
            tile.bottom = std::min(tile.top + tileH, area.bottom);
            tile.right = std::min(tile.left + tileW, area.right);
            setInRect(tile);
            if (gFilterRecord->haveMask) setMaskRect(tile);
            for (int16_t k = 0; k < image.planes; ++k) {
                setPlanes(k);
                if (const QVFilterError e = gFilterRecord->advanceState()) {
                    setResult(e);
                    return std::nullopt;
                }
                // The rectangles are read again after advanceState and not taken from tile,
                // because the offsets into inData and maskData are measured from the top left
                // corner of what these describe.
                const QVRect32 got = inRect();
                const QVRect32 mask = maskRect();
                const auto* in = static_cast<const uint8_t*>(gFilterRecord->inData);
                const auto* maskData = static_cast<const uint8_t*>(gFilterRecord->maskData);
                for (int32_t y = got.top; y < got.bottom; ++y) {
                    for (int32_t x = got.left; x < got.right; ++x) {
                        // The mask holds one byte a pixel whatever the depth, so its column is not
                        // multiplied by s. Pixels with mask 0 are skipped; partly selected ones, 1
                        // to 255, are taken in full.
                        if (gFilterRecord->haveMask && maskData &&
                            maskData[std::size_t(y - mask.top) * std::size_t(gFilterRecord->maskRowBytes) +
                                     std::size_t(x - mask.left)] == 0)
                            continue;
                        const uint8_t* src = in + std::size_t(y - got.top) * std::size_t(gFilterRecord->inRowBytes) +
                                             std::size_t(x - got.left) * s;
                        const std::size_t px = std::size_t(x - area.left), py = std::size_t(y - area.top);
                        uint16_t v = 0;
                        if (s == 2) {
                            std::memcpy(&v, src, 2);
                            image.setSample(px, py, k, QVFilterSamples::toFile16(v));
                        } else {
                            image.setSample(px, py, k, v = *src);
                        }
                        // The host's bytes are kept as they came, before toFile16, so that
                        // UpdateImage can put the transparency back without any rounding. The same
                        // plane is also in image.bytes, there in the file's range.
                        if (k == 3 && !transparency.empty()) {
                            std::memcpy(transparency.data() + (py * image.width + px) * s, src, s);
                        }
                    }
                }
            }
            progress(++done, total);
            if (aborted()) {
                setResult(kQVUserCancelled);
                return std::nullopt;
            }
        }
    }
    if (gFilterRecord->canUseICCProfiles && gFilterRecord->iCCprofileData && gFilterRecord->iCCprofileSize > 0) {
        const auto* p = static_cast<const uint8_t*>(gFilterRecord->iCCprofileData);
        image.icc.assign(p, p + gFilterRecord->iCCprofileSize);
    }
    return image;
}

// The application's picture into the document, inside the selection.
void UpdateImage(const QVFilterResult& result, const std::vector<uint8_t>& transparency) {
    const QVRect32 area = filterRect();
    const std::size_t s = std::size_t(gFilterRecord->depth / 8);
    gFilterRecord->inputRate = 0x10000;
    gFilterRecord->maskRate = 0x10000;
    setInRect(area);
    setOutRect(area);
    if (gFilterRecord->haveMask) setMaskRect(area);
    const bool everywhere = !gFilterRecord->haveMask || (gParams && gParams->ignoreMask);
    for (int16_t i = 0; i < gFilterRecord->planes; ++i) {
        setPlanes(i);
        if (const QVFilterError e = gFilterRecord->advanceState()) {
            setResult(e);
            return;
        }
        const QVRect32 out = outRect();
        const QVRect32 mask = maskRect();
        auto* outData = static_cast<uint8_t*>(gFilterRecord->outData);
        const auto* maskData = static_cast<const uint8_t*>(gFilterRecord->maskData);
        for (int32_t y = out.top; y < out.bottom && outData; ++y) {
            for (int32_t x = out.left; x < out.right; ++x) {
                if (!everywhere && maskData &&
                    maskData[std::size_t(y - mask.top) * std::size_t(gFilterRecord->maskRowBytes) + std::size_t(x - mask.left)] == 0)
                    continue;
                const std::size_t px = std::size_t(x - area.left), py = std::size_t(y - area.top);
                // The application's picture may be smaller than the filter rectangle. Pixels
                // beyond its edges are not written, and the index into result.rgb stays within the
                // picture's rows and columns.
                if (px >= result.width || py >= result.height) continue;
                uint8_t* dst = outData + std::size_t(y - out.top) * std::size_t(gFilterRecord->outRowBytes) + std::size_t(x - out.left) * s;
                // The result has three samples a pixel and no transparency, so this plane is
                // filled from the bytes CreateImage saved.
                if (i == 3 && !transparency.empty()) {
                    std::memcpy(dst, transparency.data() + (py * result.width + px) * s, s);
                    continue;
                }
                // Planes past the third without a saved copy, such as planes 3 and 4 of a
                // five-plane document, are not written.
                if (i > 2) continue;
                const uint16_t v = result.rgb[(py * result.width + px) * 3 + std::size_t(i)];
                if (s == 2) {
                    const uint16_t host = QVFilterSamples::toHost16(v);
                    std::memcpy(dst, &host, 2);
                } else {
                    *dst = QVFilterSamples::toHost8(v);
                }
            }
        }
        progress(i + 1, gFilterRecord->planes);
        if (aborted()) {
            setResult(kQVUserCancelled);
            return;
        }
    }
}

// ---- selectors ------------------------------------------------------------------------------

void DoAbout() {
    QVPluginUI::alert(QString::fromUtf8(QVApplicationLocator::kApplicationName),
                      "Sends the picture, or its selection, to the application and takes the edited picture back.");
}

void DoParameters() {
    if (!CreateHandles()) return;
    ResetRecords();
}

void DoPrepare() {
    // Records left by Parameters or by an earlier run are kept as they are. When either is
    // missing, both are set to the defaults, including the one that was there.
    if (gFilterRecord->parameters && *gDataHandle) {
        LockHandles();
    } else {
        if (!CreateHandles()) return;
        ResetRecords();
    }
    gFilterRecord->bufferSpace = 0;
    const QVRect32 area = filterRect();
    // The need is worked out for an area of at most 256 by 256 pixels, with one more plane for the
    // mask: three planes and a mask give 256 * 256 * 4 = 262144. maxSpace is lowered to twice
    // that, 524288, and left alone when the host offers less.
    const int64_t w = std::min<int64_t>(area.right - area.left, 256), h = std::min<int64_t>(area.bottom - area.top, 256);
    const int64_t n = w * h * (gFilterRecord->planes + (gFilterRecord->haveMask ? 1 : 0));
    if (2 * n < gFilterRecord->maxSpace) gFilterRecord->maxSpace = int32_t(2 * n);
}

// What of the document this plug-in cannot edit, said plainly; empty when it can.
QString refusal() {
    // Tested before the RGB check, because isRGBDocument does not accept the 96-bit mode and a
    // 32-bit RGB document would be told to convert to RGB.
    if (gFilterRecord->depth == 32 || gFilterRecord->imageMode == kQVImageModeRGB96)
        return QString("%1 edits 8-bit and 16-bit documents. Convert this 32-bit document to 16 bits per channel and "
                       "run the filter again.")
            .arg(QString::fromUtf8(QVApplicationLocator::kApplicationName));
    if (!isRGBDocument() || gFilterRecord->planes < 3 || (gFilterRecord->depth != 8 && gFilterRecord->depth != 16))
        return QString("%1 edits RGB documents. Convert this document to RGB colour and run the filter again.")
            .arg(QString::fromUtf8(QVApplicationLocator::kApplicationName));
    return {};
}

void DoStart() {
    LockHandles();
    if (*gResult != kQVNoError) return;
    intptr_t playing = 0;
    const bool playInProgress = gFilterRecord->propertyProcs &&
                                gFilterRecord->propertyProcs->getPropertyProc(kHostSignature, kPlayingKey, 0, &playing,
                                                                              nullptr) == kQVNoError &&
                                playing != 0;
    gData->askForParameters = 0;
    std::optional<std::vector<uint8_t>> preset;
    bool showDialog = true;
    ReadScriptPreset(preset, showDialog);

    std::string title;
    QVHandle titleHandle = nullptr;
    if (gFilterRecord->propertyProcs &&
        gFilterRecord->propertyProcs->getPropertyProc(kHostSignature, kTitleKey, 0, nullptr, &titleHandle) == kQVNoError &&
        titleHandle) {
        if (gFilterRecord->handleProcs->getSizeProc(titleHandle) > 0)
            if (auto bytes = handleBytes(titleHandle)) title = fromMacRoman(*bytes);
        gFilterRecord->handleProcs->disposeProc(titleHandle);
    }

    if (const QString why = refusal(); !why.isEmpty()) {
        QVPluginUI::alert("Error", why);
        setResult(kQVFilterUnsupportedDocument);
        return;
    }
    std::vector<uint8_t> transparency;
    auto image = CreateImage(transparency);
    if (!image) {
        // No image and no code set means that the buffers could not be allocated; an error from
        // the host or a cancel keeps its own code.
        if (*gResult == kQVNoError) setResult(kQVOutOfMemory);
        return;
    }
    const std::string presetPath = GetTempPresetPath();
    // Finish comes as a separate call, so the path goes into the record the host keeps. With the
    // NUL, 255 bytes is the longest that fits. A longer path leaves the field empty, and DoFinish
    // then records nothing although the filter still runs.
    gData->presetPath[0] = '\0';
    if (presetPath.size() < sizeof gData->presetPath)
        std::memcpy(gData->presetPath, presetPath.c_str(), presetPath.size() + 1);
    else
        QV_LOG_ERROR("the preset path is too long to keep; the settings will not be recorded");
    // A recorded preset is handed over when an action is playing or the dialog is suppressed;
    // otherwise the file stays absent. A failed write is logged and does not stop the run.
    if (preset && (playInProgress || !showDialog) && !presetPath.empty() && !writePresetFile(presetPath, *preset))
        QV_LOG_ERROR("the recorded settings could not be handed over");
    // From 16.16 fixed point to pixels per inch: 19660800 / 65536 = 300.
    image->dpiX = float(gFilterRecord->imageHRes) / 65536.0f;
    image->dpiY = float(gFilterRecord->imageVRes) / 65536.0f;

    auto answer = QVFilterController::newFilteredImage(*image, presetPath, showDialog, title);
    // The document is written to in the Result case alone. An application that did not start is
    // reported to the host in the same way as a cancel.
    switch (answer.outcome) {
        case QVFilterController::Outcome::Result: UpdateImage(answer.result, transparency); break;
        case QVFilterController::Outcome::Cancelled:
        case QVFilterController::Outcome::NotStarted: setResult(kQVUserCancelled); break;
        case QVFilterController::Outcome::Unreadable:
        case QVFilterController::Outcome::Failed: setResult(kQVFilterResultUnreadable); break;
    }
}

void DoContinue() {
    // Empty rectangles ask for no more data, which ends the Continue calls; the pixels were
    // already dealt with in Start.
    const QVRect32 none{0, 0, 0, 0};
    setInRect(none);
    setOutRect(none);
    setMaskRect(none);
}

void DoFinish() {
    LockHandles();
    if (*gResult != kQVNoError) return;
    const std::string path(gData->presetPath, strnlen(gData->presetPath, sizeof gData->presetPath));
    // The file exists when DoStart handed a preset over or the application wrote one, so a played
    // action can record its settings again even if the application left them alone. It is read
    // before removeExchangeFolder because it lies in that folder.
    if (!path.empty())
        if (auto bytes = readPresetFile(path)) WriteScriptPreset(*bytes);
    gData->presetPath[0] = '\0';
    QVFilterController::removeExchangeFolder();
}

const char* selectorName(int16_t selector) {
    switch (selector) {
        case kQVFilterSelectorAbout: return "---> filterSelectorAbout";
        case kQVFilterSelectorParameters: return "---> filterSelectorParameters";
        case kQVFilterSelectorPrepare: return "---> filterSelectorPrepare";
        case kQVFilterSelectorStart: return "---> filterSelectorStart";
        case kQVFilterSelectorContinue: return "---> filterSelectorContinue";
        case kQVFilterSelectorFinish: return "---> filterSelectorFinish";
    }
    return nullptr;
}

}  // namespace

// Each call fills the globals, clears the result, runs one selector and unlocks the records. The
// result has to be cleared first, because ResetRecords, DoStart and DoFinish take a code found in
// it after LockHandles as a failed lock. An unknown selector returns with no error.
extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* record, intptr_t* data,
                                                                  int16_t* result) {
    if (!record || !data || !result) return;
    gResult = result;
    gDataHandle = data;
    *gResult = kQVNoError;
    // About comes with a QVAboutRecord, whose layout differs, so record must not be read as a
    // QVFilterRecord here.
    if (selector == kQVFilterSelectorAbout) {
        gFilterRecord = nullptr;
        sSPBasic = static_cast<QVAboutRecord*>(record)->sSPBasic;
    } else {
        gFilterRecord = static_cast<QVFilterRecord*>(record);
        sSPBasic = gFilterRecord->sSPBasic;
        // Set before the selector touches a rectangle, since the accessors above switch to the
        // 32-bit fields as soon as this record exists.
        if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
    }
    const char* name = selectorName(selector);
    if (!name) return;
    QV_LOG_INFO("%s", name);
    // Nothing may unwind into the host.
    try {
        switch (selector) {
            case kQVFilterSelectorAbout: DoAbout(); break;
            case kQVFilterSelectorParameters: DoParameters(); break;
            case kQVFilterSelectorPrepare: DoPrepare(); break;
            case kQVFilterSelectorStart: DoStart(); break;
            case kQVFilterSelectorContinue: DoContinue(); break;
            case kQVFilterSelectorFinish: DoFinish(); break;
        }
    } catch (const std::exception& e) {
        QV_LOG_ERROR("%s", e.what());
        setResult(kQVOutOfMemory);
    }
    // Reached after a caught exception and after a selector's early return too, so the locks do
    // not outlast the call. Left out for About, where gFilterRecord is null and UnlockHandles
    // would dereference it.
    if (selector != kQVFilterSelectorAbout) UnlockHandles();
}
