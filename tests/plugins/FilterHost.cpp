/*
 * Plays the host of an image filter: it loads the plug-in's library, keeps a document in memory
 * and drives PluginMain through its selectors. call() fills the filter record before each
 * selector; the plug-in sets rectangles in it and calls advance(), which writes the last output
 * tile back to the document and then copies the newly asked pixels into buffers. The callbacks get
 * no host argument and reach it through one shared pointer. Handles are heap blocks passed as
 * opaque pointers; the recorded action goes in as one at Start and is read back after Finish.
 */
#include "FilterHost.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// Set at the top of call(), so calls on two hosts must not overlap.
FilterHost* current = nullptr;

struct Block {
    std::vector<char> bytes;
    std::vector<std::pair<QVFourCC, std::vector<char>>> entries;  // for descriptors
};
Block* block(QVHandle h) { return reinterpret_cast<Block*>(h); }
QVHandle handleOf(Block* b) { return reinterpret_cast<QVHandle>(b); }

struct Reader {
    std::vector<std::pair<QVFourCC, std::vector<char>>> entries;
    std::size_t next = 0;
};
struct Writer {
    std::vector<std::pair<QVFourCC, std::vector<char>>> entries;
};

QVRect32 widen(const QVRect16& r) { return {r.top, r.left, r.bottom, r.right}; }

}  // namespace

struct FilterHostCallbacks {
    static QVHandle newHandle(int32_t size) {
        auto* b = new Block;
        b->bytes.assign(std::size_t(std::max(size, 0)), 0);
        return handleOf(b);
    }
    static void dispose(QVHandle h) { delete block(h); }
    static int32_t size(QVHandle h) { return int32_t(block(h)->bytes.size()); }
    // Nothing resizes a block once the plug-in has its handle, so this address holds until
    // dispose() and unlock() has nothing to do.
    static char* lock(QVHandle h, uint8_t) { return block(h)->bytes.data(); }
    static void unlock(QVHandle) {}

    static QVFilterError property(QVFourCC signature, QVFourCC key, int32_t, intptr_t* simple, QVHandle* complex) {
        if (signature != ('8' << 24 | 'B' << 16 | 'I' << 8 | 'M')) return -1;
        if (key == ('p' << 24 | 'l' << 16 | 'i' << 8 | 'p')) {
            if (simple) *simple = current->playing;
            return 0;
        }
        if (key == ('t' << 24 | 'i' << 16 | 't' << 8 | 'l') && complex) {
            // An empty title answers -1, as an unknown key does. Otherwise the caller gets a new
            // handle holding the bare bytes, with no length byte and no closing zero, so the
            // length has to come from size().
            if (current->document.titleMacRoman.empty()) return -1;
            auto* b = new Block;
            b->bytes.assign(current->document.titleMacRoman.begin(), current->document.titleMacRoman.end());
            *complex = handleOf(b);
            return 0;
        }
        return -1;
    }

    static QVReadDescriptor openRead(QVHandle descriptor, const QVFourCC*) {
        // Null in, null out: this is what a plug-in gets when no action has been recorded.
        // Otherwise the reader takes its own copy of the entries and no longer depends on the
        // handle.
        if (!descriptor) return nullptr;
        auto* r = new Reader;
        r->entries = block(descriptor)->entries;
        return reinterpret_cast<QVReadDescriptor>(r);
    }
    static QVFilterError closeRead(QVReadDescriptor r) {
        delete reinterpret_cast<Reader*>(r);
        return 0;
    }
    static uint8_t getKey(QVReadDescriptor rd, QVFourCC* key, QVFourCC* type, int32_t* flags) {
        auto* r = reinterpret_cast<Reader*>(rd);
        if (r->next >= r->entries.size()) return 0;
        *key = r->entries[r->next].first;
        *type = 'a' << 24 | 'l' << 16 | 'i' << 8 | 's';
        *flags = 0;
        ++r->next;
        return 1;
    }
    static QVFilterError getAlias(QVReadDescriptor rd, QVHandle* value) {
        auto* r = reinterpret_cast<Reader*>(rd);
        auto* b = new Block;
        // getKey() has already stepped past its entry, so after the first key next is 1 and entry
        // 0 is read. A getKey() that returned 1 must come first; with next at 0 the index would
        // wrap round.
        b->bytes = r->entries[r->next - 1].second;
        *value = handleOf(b);
        return 0;
    }
    static QVWriteDescriptor openWrite() { return reinterpret_cast<QVWriteDescriptor>(new Writer); }
    static QVFilterError closeWrite(QVWriteDescriptor wd, QVHandle* descriptor) {
        auto* w = reinterpret_cast<Writer*>(wd);
        auto* b = new Block;
        b->entries = w->entries;
        *descriptor = handleOf(b);
        delete w;
        return 0;
    }
    static QVFilterError putAlias(QVWriteDescriptor wd, QVFourCC key, QVHandle value) {
        // Copies the bytes, so the handle still belongs to the plug-in. A key put twice gives two
        // entries.
        reinterpret_cast<Writer*>(wd)->entries.emplace_back(key, block(value)->bytes);
        return 0;
    }

    // A negative limit never aborts, 0 aborts at the first question and 2 after the second
    // progress report. The count runs on from call to call, as neither call() nor run() resets it.
    static uint8_t abort() { return current->abortAfterTiles >= 0 && current->progressReports >= current->abortAfterTiles; }
    static void progress(int32_t, int32_t) { ++current->progressReports; }

    static QVRect32 rect(QVRect16 small, QVRect32 big) { return current->bigDocument ? big : widen(small); }

    static QVFilterError advance() {
        FilterHost& h = *current;
        QVFilterRecord& r = h.record_;
        // Must come first: the previous tile still lies in out_ with its row size in the record,
        // and the copies below overwrite both. It also means that the tile is kept when
        // advanceFails then ends the call.
        h.commitOutput();
        if (h.advanceFails) return h.advanceFails;
        const FilterDocument& d = h.document;
        const std::size_t s = std::size_t(d.depth / 8);
        auto copyOut = [&](const QVRect32& rc, int plane, std::vector<uint8_t>& buffer, int32_t& rowBytes) -> void* {
            const int w = rc.right - rc.left, hgt = rc.bottom - rc.top;
            // An empty rectangle gets null data; for the output it also means that there is
            // nothing to write back.
            if (w <= 0 || hgt <= 0) return nullptr;
            // Ten 16-bit pixels take 23 bytes, so a plug-in that steps by width alone goes wrong
            // from the second row on. The odd size also puts every other 16-bit row at an odd
            // address, hence the memcpy below.
            rowBytes = int32_t(std::size_t(w) * s + 3);  // rows padded, as hosts do
            buffer.assign(std::size_t(rowBytes) * std::size_t(hgt), 0);
            for (int y = 0; y < hgt; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint16_t v = d.at(plane, rc.left + x, rc.top + y);
                    uint8_t* p = buffer.data() + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x) * s;
                    if (s == 2) std::memcpy(p, &v, 2);
                    else *p = uint8_t(v);
                }
            return buffer.data();
        };
        const QVRect32 in = rect(r.inRect, h.big_.inRect32);
        r.inData = copyOut(in, r.inLoPlane, h.in_, r.inRowBytes);
        const QVRect32 out = rect(r.outRect, h.big_.outRect32);
        // The buffer starts with the document's present pixels, so those the plug-in leaves alone
        // go back unchanged.
        r.outData = copyOut(out, r.outLoPlane, h.out_, r.outRowBytes);
        h.outPending_ = r.outData != nullptr;
        // Kept apart from the record, because the plug-in sets the next tile's rectangle and plane
        // there before advance() writes this one back.
        h.outRect_ = out;
        h.outPlane_ = r.outLoPlane;
        const QVRect32 m = rect(r.maskRect, h.big_.maskRect32);
        r.maskData = nullptr;
        if (r.haveMask && m.right > m.left && m.bottom > m.top) {
            r.maskRowBytes = m.right - m.left + 5;
            h.mask_.assign(std::size_t(r.maskRowBytes) * std::size_t(m.bottom - m.top), 0);
            for (int y = m.top; y < m.bottom; ++y)
                for (int x = m.left; x < m.right; ++x)
                    h.mask_[std::size_t(y - m.top) * std::size_t(r.maskRowBytes) + std::size_t(x - m.left)] =
                        d.mask[std::size_t(y) * std::size_t(d.width) + std::size_t(x)];
            r.maskData = h.mask_.data();
        }
        return 0;
    }
};

FilterDocument FilterDocument::make(int width, int height, int planes, int depth) {
    FilterDocument d;
    d.width = width;
    d.height = height;
    d.planes = planes;
    d.depth = depth;
    d.mode = depth == 16 ? kQVImageModeRGB48 : depth == 32 ? kQVImageModeRGB96 : kQVImageModeRGB;
    d.plane.assign(std::size_t(planes), std::vector<uint16_t>(std::size_t(width) * std::size_t(height), 0));
    return d;
}

FilterHost::FilterHost(const std::string& libraryPath) {
    library_ = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_) main_ = reinterpret_cast<QVPluginMainProc>(::dlsym(library_, "PluginMain"));
    handleProcs_ = {1, 5, FilterHostCallbacks::newHandle, FilterHostCallbacks::dispose, FilterHostCallbacks::size,
                    FilterHostCallbacks::lock, FilterHostCallbacks::unlock};
    propertyProcs_ = {1, 1, FilterHostCallbacks::property};
    readProcs_ = {1, 4, FilterHostCallbacks::openRead, FilterHostCallbacks::closeRead, FilterHostCallbacks::getKey,
                  FilterHostCallbacks::getAlias};
    writeProcs_ = {1, 3, FilterHostCallbacks::openWrite, FilterHostCallbacks::closeWrite, FilterHostCallbacks::putAlias};
}

FilterHost::~FilterHost() {
    // Handles left in the record and in the data slot are the host's to free, so the plug-in must
    // put only handles from newHandle(), or null, in the data slot.
    if (record_.parameters) FilterHostCallbacks::dispose(record_.parameters);
    if (dataSlot_) FilterHostCallbacks::dispose(reinterpret_cast<QVHandle>(dataSlot_));
    if (descriptorParameters_.descriptor) FilterHostCallbacks::dispose(descriptorParameters_.descriptor);
}

QVFilterParameters* FilterHost::parameters() {
    return record_.parameters ? reinterpret_cast<QVFilterParameters*>(block(record_.parameters)->bytes.data()) : nullptr;
}

QVFilterData* FilterHost::data() {
    return dataSlot_ ? reinterpret_cast<QVFilterData*>(block(reinterpret_cast<QVHandle>(dataSlot_))->bytes.data()) : nullptr;
}

// Runs before every selector, so what a test changes on the host between calls reaches the
// plug-in. The tile rectangles and the parameters handle are not touched and carry over.
void FilterHost::fillRecord() {
    QVFilterRecord& r = record_;
    const QVRect32 area = (filterRect.right > filterRect.left && filterRect.bottom > filterRect.top)
                              ? filterRect
                              : QVRect32{0, 0, document.height, document.width};
    r.abortProc = FilterHostCallbacks::abort;
    r.progressProc = FilterHostCallbacks::progress;
    r.imageSize = {int16_t(document.height), int16_t(document.width)};
    r.planes = int16_t(document.planes);
    r.filterRect = {int16_t(area.top), int16_t(area.left), int16_t(area.bottom), int16_t(area.right)};
    r.backColor[0] = r.backColor[1] = r.backColor[2] = 255;
    r.maxSpace = maxSpace;
    r.haveMask = document.mask.empty() ? 0 : 1;
    // Fixed point with 16 bits of fraction: 72 dpi becomes 72 * 65536 = 4718592.
    r.imageHRes = r.imageVRes = QVFixed(document.dpi * 65536.0);
    r.imageMode = document.mode;
    r.advanceState = FilterHostCallbacks::advance;
    r.handleProcs = &handleProcs_;
    r.propertyProcs = &propertyProcs_;
    r.descriptorParameters = &descriptorParameters_;
    r.depth = int16_t(document.depth);
    r.outTileHeight = tileHeight;
    r.outTileWidth = tileWidth;
    r.canUseICCProfiles = 1;
    r.iCCprofileData = document.icc.empty() ? nullptr : document.icc.data();
    r.iCCprofileSize = int32_t(document.icc.size());
    // Holds the full 32-bit values, where the 16-bit fields above end at 32767; the plug-in sees
    // them only when bigDocument is set.
    big_.filterRect32 = area;
    big_.imageSize32 = {document.height, document.width};
    r.bigDocumentData = bigDocument ? &big_ : nullptr;
}

void FilterHost::commitOutput() {
    if (!outPending_) return;
    // Cleared at once, so a tile is written back a single time although both advance() and call()
    // ask for it.
    outPending_ = false;
    const std::size_t s = std::size_t(document.depth / 8);
    for (int y = outRect_.top; y < outRect_.bottom; ++y)
        for (int x = outRect_.left; x < outRect_.right; ++x) {
            const uint8_t* p = out_.data() + std::size_t(y - outRect_.top) * std::size_t(record_.outRowBytes) +
                               std::size_t(x - outRect_.left) * s;
            uint16_t v = *p;
            if (s == 2) std::memcpy(&v, p, 2);
            document.at(outPlane_, x, y) = v;
        }
}

int16_t FilterHost::call(int16_t selector) {
    current = this;
    fillRecord();
    descriptorParameters_.playInfo = playInfo;
    descriptorParameters_.readDescriptorProcs = &readProcs_;
    descriptorParameters_.writeDescriptorProcs = &writeProcs_;
    if (selector == kQVFilterSelectorStart) {
        // The action as recorded so far.
        if (descriptorParameters_.descriptor) FilterHostCallbacks::dispose(descriptorParameters_.descriptor);
        // Stays null when nothing is recorded, so that openRead() gives the plug-in no reader.
        descriptorParameters_.descriptor = nullptr;
        if (descriptor) {
            auto* b = new Block;
            b->entries = *descriptor;
            descriptorParameters_.descriptor = handleOf(b);
        }
    }
    int16_t result = 0;
    if (selector == kQVFilterSelectorAbout) {
        QVAboutRecord about{};
        main_(selector, &about, &dataSlot_, &result);
    } else {
        main_(selector, &record_, &dataSlot_, &result);
    }
    // Picks up the last tile when the plug-in returns without calling advance() after filling it.
    commitOutput();
    // What the run recorded replaces what the action held.
    if (selector == kQVFilterSelectorFinish && descriptorParameters_.descriptor) {
        descriptor = block(descriptorParameters_.descriptor)->entries;
    }
    return result;
}

int16_t FilterHost::run() {
    // Only a failed Prepare ends the run early. Continue and Finish are called even when Start
    // failed, and their results are dropped in favour of Start's.
    if (const int16_t e = call(kQVFilterSelectorPrepare)) return e;
    const int16_t start = call(kQVFilterSelectorStart);
    call(kQVFilterSelectorContinue);
    call(kQVFilterSelectorFinish);
    return start;
}
