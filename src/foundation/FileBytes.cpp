/*
 * Reads a regular file into one buffer, but leaves large data bodies of binary property lists on
 * disk until something asks for them. FileBytes::read first lets LayoutScan sort the file into
 * extents a parser looks at and bodies it does not, then reads the gaps between the bodies it
 * defers. A file with deferred ranges keeps its descriptor open and enters a process-wide
 * registry, through which copyBytes and loadBytes turn a bare address back into its file. The
 * registry has its own mutex; each file's mutex guards the loaded flags of its ranges.
 */
#include "foundation/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/RegularFile.h"

namespace qv {

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Keyed by the start of each buffer and ordered, so that containing() can find the buffer below an
// address. Touch it only with registryMutex() held.
std::map<const std::uint8_t*, FileBytes*>& registry() {
    static std::map<const std::uint8_t*, FileBytes*> r;
    return r;
}
// Number of registered files, kept apart from the map so that anyDeferred() needs no lock.
std::atomic<int> liveDeferred{0};

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// share one fd. Success means all n bytes arrived: end of file (k == 0) counts as failure, an
// interrupted call is retried, and n == 0 succeeds without a call.
bool readAt(int fd, std::size_t offset, std::size_t n, std::uint8_t* destination) {
    while (n > 0) {
        const ssize_t k = ::pread(fd, destination, std::min<std::size_t>(n, std::size_t{1} << 30), off_t(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        destination += k;
        offset += std::size_t(k);
        n -= std::size_t(k);
    }
    return true;
}

// Large reads are split so that several workers copy from the page cache (and map their part
// of a fresh destination) at once.
bool readAtParallel(int fd, std::size_t offset, std::size_t n, std::uint8_t* destination) {
    constexpr std::size_t kChunk = std::size_t{8} << 20;
    // Below 32 MiB one thread does it all. At 33 MiB the rounding up gives (33 + 8 - 1) / 8 = 5
    // chunks, the last of 1 MiB. Chunks do not overlap, so workers write without a lock.
    if (n < 4 * kChunk) return readAt(fd, offset, n, destination);
    std::atomic<bool> ok{true};
    qv::dispatch_apply((n + kChunk - 1) / kChunk, [&](std::size_t i) {
        const std::size_t at = i * kChunk, len = std::min(kChunk, n - at);
        // The flag lets the remaining chunks skip their reads once one has failed; the destination
        // is then partly filled.
        if (ok.load(std::memory_order_relaxed) && !readAt(fd, offset + at, len, destination + at)) ok = false;
    });
    return ok;
}

// Reads a big-endian integer: bytes 01 02 give 258. Callers pass at most 8 bytes, which is what
// the result can hold.
std::uint64_t be(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the binary property lists of a file through pread, collecting the extents every
// layout reader looks at (header, objects with their bodies, offset table, trailer) and the
// bodies of large data objects, which nobody reads in place while parsing. Large data that is a
// property list itself is walked in turn instead. Anything unexpected ends the walk of that
// list, and its whole extent counts as read.
class LayoutScan {
public:
    LayoutScan(int fd, std::size_t minBytes) : fd_(fd), minBytes_(minBytes) {}

    struct Extent {
        std::size_t begin, end;
    };
    // Half-open extents in file offsets, also for nested lists. Candidates may still overlap read
    // extents; FileBytes::read drops those that do.
    std::vector<Extent> read, candidates;

    // walk() publishes its extents only after every object has passed, so a failed walk leaves
    // nothing partial behind and the whole list is added here instead.
    void scan(std::size_t begin, std::size_t end, int depth) {
        if (!walk(begin, end, depth)) read.push_back({begin, end});
    }

private:
    // Bounds the offset table held in memory: at 8 bytes an entry it is at most 8 MiB.
    static constexpr std::size_t kMaxObjects = std::size_t{1} << 20;

    // 40 bytes is the 8-byte header plus the 32-byte trailer, so walk() can subtract 32 from the
    // length without underflow.
    bool isPlist(std::size_t begin, std::size_t end) const {
        std::uint8_t head[8];
        return end - begin >= 40 && readAt(fd_, begin, 8, head) && std::memcmp(head, "bplist00", 8) == 0;
    }

    bool walk(std::size_t begin, std::size_t end, int depth) {
        if (!isPlist(begin, end)) return false;
        const std::size_t n = end - begin;
        std::uint8_t t[32];
        if (!readAt(fd_, end - 32, 32, t)) return false;
        const std::size_t offsetSize = t[6], refSize = t[7];
        const std::uint64_t numObjects = be(t + 8, 8), offsetTable = be(t + 24, 8);
        // The order matters: offsetTable is known to be at most n - 32 before it is subtracted,
        // and dividing by offsetSize avoids a product that could overflow.
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || numObjects == 0 ||
            numObjects > kMaxObjects || offsetTable < 8 || offsetTable > n - 32 ||
            numObjects > (n - 32 - offsetTable) / offsetSize)
            return false;
        const std::size_t objectsEnd = std::size_t(offsetTable);
        std::vector<std::uint8_t> table(std::size_t(numObjects) * offsetSize);
        if (!readAt(fd_, begin + objectsEnd, table.size(), table.data())) return false;
        std::vector<Extent> found = {{begin, begin + 8}, {begin + objectsEnd, end}};
        std::vector<Extent> nested, large;
        for (std::size_t i = 0; i < numObjects; ++i) {
            const std::uint64_t off = be(table.data() + i * offsetSize, offsetSize);
            // Offsets count from the start of this list, not of the file, and must fall between
            // the header and the offset table.
            if (off < 8 || off >= objectsEnd) return false;
            std::uint8_t h[16] = {};
            // The longest header examined is 10 bytes (marker, integer marker, 8-byte count), so
            // 16 are enough; an object close to the offset table gets fewer, and avail guards the
            // checks below.
            const std::size_t avail = std::min<std::size_t>(16, objectsEnd - std::size_t(off));
            if (!readAt(fd_, begin + std::size_t(off), avail, h)) return false;
            const unsigned type = h[0] >> 4, info = h[0] & 0x0F;
            std::size_t header = 1, body = 0;
            switch (type) {
                case 0x0: break;
                case 0x1:
                case 0x2: body = std::size_t{1} << std::min(info, 4u); break;
                case 0x3: body = 8; break;
                case 0x8: body = info + 1; break;
                case 0x4:
                case 0x5:
                case 0x6:
                case 0xA:
                case 0xD: {
                    std::uint64_t c = info;
                    // A low nibble of 15 means that the count follows as an integer object. For 4F
                    // 11 01 00, size is 2, c is 256 and header is 4.
                    if (info == 0x0F) {
                        if (avail < 2 || (h[1] >> 4) != 0x1 || (h[1] & 0x0F) > 3) return false;
                        const std::size_t size = std::size_t{1} << (h[1] & 0x0F);
                        if (avail < 2 + size) return false;
                        c = be(h + 2, size);
                        header = 2 + size;
                    }
                    // Caps the count before it is multiplied by the unit, so that the product
                    // cannot wrap.
                    if (c > objectsEnd) return false;
                    const std::size_t unit = type == 0x6 ? 2 : type == 0xA ? refSize : type == 0xD ? 2 * refSize : 1;
                    body = std::size_t(c) * unit;
                    break;
                }
                default: return false;
            }
            // Tested in this order, the second subtraction cannot go below zero.
            if (header > objectsEnd - off || body > objectsEnd - off - header) return false;
            const std::size_t at = begin + std::size_t(off);
            // The header of a large data object is parsed and so must be in memory; only its body
            // can stay behind. Nesting stops at depth 3, where a body that is itself a list
            // becomes an ordinary candidate.
            if (type == 0x4 && body >= minBytes_) {
                found.push_back({at, at + header});
                (depth < 3 && isPlist(at + header, at + header + body) ? nested : large)
                    .push_back({at + header, at + header + body});
            } else {
                found.push_back({at, at + header + body});
            }
        }
        read.insert(read.end(), found.begin(), found.end());
        candidates.insert(candidates.end(), large.begin(), large.end());
        for (const Extent& e : nested) scan(e.begin, e.end, depth + 1);
        return true;
    }

    int fd_;
    std::size_t minBytes_;
};

}  // namespace

std::shared_ptr<FileBytes> FileBytes::read(const std::string& path, std::size_t maxBytes, std::size_t deferBytes,
                                           std::string* error) {
    auto cannot = [&](const std::string& why) -> std::shared_ptr<FileBytes> {
        if (error) *error = "The file \"" + path + "\" cannot be read" + why;
        return nullptr;
    };
    // From here the object owns the descriptor and the buffer, so each early return releases them
    // through the destructor.
    std::shared_ptr<FileBytes> file(new FileBytes());
    std::string why;
    file->fd_ = openRegularFile(path, &why);
    if (file->fd_ < 0) return cannot(": " + why);
    struct stat st {};
    if (::fstat(file->fd_, &st) != 0) return cannot(std::string(": ") + std::strerror(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > maxBytes) return cannot(": it is too large");
    // Large blocks come straight from the kernel: pages of bodies left on disk are never touched.
    void* p = nullptr;
    if (posix_memalign(&p, 64, size ? size : 1) != 0) return cannot(": out of memory");
    file->data_ = static_cast<std::uint8_t*>(p);
    file->size_ = size;

    if (deferBytes > 0 && size > 0) {
        LayoutScan scan(file->fd_, deferBytes);
        scan.scan(0, size, 0);
        auto byBegin = [](const auto& a, const auto& b) { return a.begin < b.begin; };
        std::sort(scan.read.begin(), scan.read.end(), byBegin);
        // Running maximum of the ends, so overlap with any earlier extent is found by one search.
        std::vector<std::size_t> reach(scan.read.size());
        std::size_t far = 0;
        // With extents [0,100), [10,20), [50,60) the reach is 100 throughout. A candidate [70,80)
        // is then seen to overlap the first one, although the nearest extent ends at 60.
        for (std::size_t i = 0; i < scan.read.size(); ++i) reach[i] = far = std::max(far, scan.read[i].end);
        std::sort(scan.candidates.begin(), scan.candidates.end(), byBegin);
        for (const auto& c : scan.candidates) {
            // Extents starting before c.end that reach past c.begin overlap it.
            auto it = std::lower_bound(scan.read.begin(), scan.read.end(), c.end,
                                       [](const auto& e, std::size_t v) { return e.begin < v; });
            const std::size_t before = std::size_t(it - scan.read.begin());
            // Merely touching is no overlap, as the ends are exclusive. A skipped candidate is
            // read into memory like the rest.
            if (before > 0 && reach[before - 1] > c.begin) continue;
            // Merging bodies that touch or overlap keeps deferred_ sorted and disjoint, which
            // copyOut() and load() rely on to stop early.
            if (!file->deferred_.empty() && c.begin <= file->deferred_.back().end)
                file->deferred_.back().end = std::max(file->deferred_.back().end, c.end);
            else
                file->deferred_.push_back({c.begin, c.end, false});
        }
    }
    std::size_t at = 0;
    // Reads only the gaps between deferred ranges. A gap of zero length is fine, as readAt() then
    // succeeds at once.
    for (const Range& r : file->deferred_) {
        if (!readAt(file->fd_, at, r.begin - at, file->data_ + at)) return cannot("");
        at = r.end;
    }
    if (!readAt(file->fd_, at, size - at, file->data_ + at)) return cannot("");
    if (file->deferred_.empty()) {
        ::close(file->fd_);
        file->fd_ = -1;
    } else {
        // Registered only after every read has succeeded, so a lookup cannot find a half-filled
        // buffer.
        std::lock_guard lock(registryMutex());
        registry()[file->data_] = file.get();
        file->registered_ = true;
        ++liveDeferred;
    }
    return file;
}

// The entry leaves the registry before the buffer is freed; otherwise a lookup could return a file
// whose memory is gone or reused.
FileBytes::~FileBytes() {
    if (registered_) {
        std::lock_guard lock(registryMutex());
        registry().erase(data_);
        --liveDeferred;
    }
    if (fd_ >= 0) ::close(fd_);
    std::free(data_);
}

// Ranges loaded since still count, because load() sets their flag but keeps them in the list.
std::size_t FileBytes::deferredBytes() const {
    std::size_t n = 0;
    for (const Range& r : deferred_) n += r.end - r.begin;
    return n;
}

bool FileBytes::anyDeferred() { return liveDeferred.load(std::memory_order_relaxed) > 0; }

// Steps back from the first buffer that starts after the address to the one at or below it, then
// checks that the whole span fits. A span running past the end gives nullptr. The pointer outlives
// the lock, so the caller must keep the file alive while using it.
FileBytes* FileBytes::containing(const std::uint8_t* at, std::size_t n) {
    if (!anyDeferred() || n == 0) return nullptr;
    std::lock_guard lock(registryMutex());
    auto& r = registry();
    auto it = r.upper_bound(at);
    if (it == r.begin()) return nullptr;
    --it;
    FileBytes* f = it->second;
    const auto offset = std::size_t(at - f->data_);
    return offset < f->size_ && n <= f->size_ - offset ? f : nullptr;
}

bool FileBytes::copyBytes(const std::uint8_t* at, std::size_t n, std::uint8_t* destination) {
    if (FileBytes* f = containing(at, n)) return f->copyOut(std::size_t(at - f->data_), n, destination);
    // The test keeps a null pointer with zero length away from memcpy.
    if (n) std::memcpy(destination, at, n);
    return true;
}

bool FileBytes::loadBytes(const std::uint8_t* at, std::size_t n) {
    if (FileBytes* f = containing(at, n)) return f->load(std::size_t(at - f->data_), n);
    return true;
}

// With [100,200) on disk, copying 200 bytes from offset 50 gives the parts [50,100) from memory,
// [100,200) from disk and [200,250) from memory. On failure the earlier parts have already been
// written to the destination.
bool FileBytes::copyOut(std::size_t offset, std::size_t n, std::uint8_t* destination) {
    // What is on disk is decided under the lock, the copying done outside it: parallel workers
    // may run other copies of this file meanwhile. A range only ever goes from disk to memory,
    // with the same bytes, so a range read from disk after it was loaded is still right.
    struct Part {
        std::size_t begin, end;
        bool fromDisk;
    };
    std::vector<Part> parts;
    {
        std::lock_guard lock(mutex_);
        std::size_t at = offset;
        const std::size_t end = offset + n;
        for (const Range& r : deferred_) {
            // Skipping a loaded range leaves `at` where it is, so its bytes join the next part
            // taken from memory.
            if (r.end <= at || r.loaded) continue;
            if (r.begin >= end) break;
            if (r.begin > at) parts.push_back({at, r.begin, false});
            parts.push_back({std::max(at, r.begin), std::min(end, r.end), true});
            at = std::min(end, r.end);
        }
        if (at < end) parts.push_back({at, end, false});
    }
    for (const Part& p : parts) {
        std::uint8_t* to = destination + (p.begin - offset);
        if (!p.fromDisk) {
            std::memcpy(to, data_ + p.begin, p.end - p.begin);
        } else if (!readAtParallel(fd_, p.begin, p.end - p.begin, to)) {
            QV_LOG_ERROR("the file being read changed on disk: its bytes %zu to %zu are gone", p.begin, p.end);
            return false;
        }
    }
    return true;
}

// Loads each range the span touches in full, even when only part of it is wanted, since the flag
// covers a whole range. The lock is held across the reads, so a second caller waits instead of
// writing the same bytes.
bool FileBytes::load(std::size_t offset, std::size_t n) {
    std::lock_guard lock(mutex_);
    for (Range& r : deferred_) {
        if (r.end <= offset || r.loaded) continue;
        if (r.begin >= offset + n) break;
        if (!readAt(fd_, r.begin, r.end - r.begin, data_ + r.begin)) {
            QV_LOG_ERROR("the file being read changed on disk: its bytes %zu to %zu are gone", r.begin, r.end);
            return false;
        }
        // Set only once the bytes are in place, because copyOut() takes flagged ranges from
        // memory. After a failure, ranges already loaded stay so and the failed one can be tried
        // again.
        r.loaded = true;
    }
    return true;
}

}  // namespace qv
