/*
 * Pairs an encode with a static decode for each of two types, and the two halves must agree on
 * every key string and value type. The functions handed to the registry tie a class name in an
 * archive to the decode that rebuilds it, so registration has to come before an archive naming
 * these classes is decoded. The graph builder fills the same fields with values chosen so that a
 * lossy or mixed-up round trip shows, and its objects refer to one another through several fields.
 */
#pragma once
// Two archivable classes that between them use every kind of key the archive layer offers. The
// keyed-unarchiver fuzzer decodes with them, and the foundation tests use them for round trips
// and to write the fuzzer's seed archives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Archivable.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

namespace qv::fuzzclasses {

// A leaf whose buffer must hold exactly width x height x 4 bytes, like an image's pixels.
class Leaf : public Archivable {
public:
    std::int32_t width = 0;
    std::int32_t height = 0;
    float gain = 0;
    std::vector<std::uint8_t> pixels;

    std::string archiveClassName() const override { return "QVFuzzLeaf"; }
    void encode(KeyedArchiver& a) const override {
        a.encodeInt32(width, "_width");
        a.encodeInt32(height, "_height");
        a.encodeFloat(gain, "_gain");
        a.encodeData(pixels, "_pixels");
    }
    static std::shared_ptr<Archivable> decode(KeyedUnarchiver& u) {
        auto leaf = std::make_shared<Leaf>();
        leaf->width = u.decodeInt32("_width");
        leaf->height = u.decodeInt32("_height");
        leaf->gain = u.decodeFloat("_gain");
        // A missing buffer becomes an empty one, which the check below accepts only if width or
        // height is 0.
        leaf->pixels = u.decodeData("_pixels").value_or(std::vector<std::uint8_t>());
        // The signs are tested first because a negative value cast to unsigned would become huge.
        // The product cannot wrap: two sides of 2147483647 times 4 come to 2^64 - 2^34 + 4, just
        // inside 64 bits.
        if (leaf->width < 0 || leaf->height < 0 ||
            static_cast<std::uint64_t>(leaf->width) * static_cast<std::uint64_t>(leaf->height) * 4 !=
                leaf->pixels.size()) {
            u.failWithError("leaf buffer does not match its size");
            return nullptr;
        }
        return leaf;
    }
};

class Node : public Archivable {
public:
    std::optional<std::string> name;
    std::int32_t count = 0;
    std::int64_t serial = 0;
    double scale = 0;
    bool flag = false;
    std::vector<std::uint8_t> inlineBytes;
    ArchiveValue::Array children;  // objects, strings, numbers, nested collections
    // Nodes can chain to any depth through this pointer. It owns its target, so a cycle of peers
    // would never be freed.
    std::shared_ptr<Node> peer;
    std::shared_ptr<Leaf> leaf;
    std::optional<PlistValue> properties;
    std::optional<ArchiveValue::Dictionary> table;
    std::optional<ArchiveSize> size;
    std::optional<ArchiveRect> rect;
    std::shared_ptr<Archivable> unkeyed;

    std::string archiveClassName() const override { return "QVFuzzNode"; }
    void encode(KeyedArchiver& a) const override {
        // An unset name writes no key, which keeps it distinct from an empty string.
        if (name) a.encodeString(*name, "_name");
        a.encodeInt32(count, "_count");
        a.encodeInt64(serial, "_serial");
        a.encodeDouble(scale, "_scale");
        a.encodeBool(flag, "_flag");
        a.encodeBytes(inlineBytes.data(), inlineBytes.size(), "_bytes");
        a.encodeArray(children, "_children", true);
        // Passed on even when null, unlike the leaf on the next line.
        a.encodeObject(peer, "_peer");
        if (leaf) a.encodeObject(leaf, "_leaf");
        if (properties) a.encodePropertyList(*properties, "_properties");
        if (table) a.encodeDictionary(*table, "_table");
        if (size) a.encodeSize(*size, "_size");
        if (rect) a.encodeRect(*rect, "_rect");
        // The one value written without a key, so decode fetches it with the decodeObject call
        // that names none.
        if (unkeyed) a.encodeObject(unkeyed);
    }
    static std::shared_ptr<Archivable> decode(KeyedUnarchiver& u) {
        auto n = std::make_shared<Node>();
        n->name = u.decodeString("_name");
        n->count = u.decodeInt32("_count");
        n->serial = u.decodeInt64("_serial");
        n->scale = u.decodeDouble("_scale");
        n->flag = u.decodeBool("_flag");
        n->inlineBytes = u.decodeBytes("_bytes");
        // An absent array and an empty one both end up empty here, so the difference is lost when
        // the node is encoded again.
        n->children = u.decodeArray("_children").value_or(ArchiveValue::Array());
        n->peer = u.decodeObjectOfClass<Node>("_peer");
        n->leaf = u.decodeObjectOfClass<Leaf>("_leaf");
        n->properties = u.decodePropertyList("_properties");
        n->table = u.decodeDictionary("_table");
        n->size = u.decodeSize("_size");
        n->rect = u.decodeRect("_rect");
        n->unkeyed = u.decodeObject();
        return n;
    }
};

inline void registerClasses(ArchiveClassRegistry& registry) {
    // Each name must equal what the class's archiveClassName returns.
    registry.registerClass("QVFuzzNode", {"NSObject"}, &Node::decode);
    registry.registerClass("QVFuzzLeaf", {"QVFuzzBase", "NSObject"}, &Leaf::decode);
}

// A graph that touches every key: a shared leaf, a peer chain, nested collections.
inline std::shared_ptr<Node> sampleGraph() {
    auto leaf = std::make_shared<Leaf>();
    // 2 x 1 x 4 = 8, the number of bytes in pixels; change one without the other and Leaf::decode
    // rejects the leaf.
    leaf->width = 2;
    leaf->height = 1;
    leaf->gain = 1.5f;
    leaf->pixels = {1, 2, 3, 4, 5, 6, 7, 8};

    auto peer = std::make_shared<Node>();
    peer->name = "peer";
    peer->count = -7;
    peer->leaf = leaf;

    auto root = std::make_shared<Node>();
    root->name = "root";
    root->count = 1080;
    // -2^40 does not fit in 32 bits, so a narrowed serial would come back changed.
    root->serial = -(std::int64_t{1} << 40);
    // 0.1 has no exact binary form, so a detour through float would alter it.
    root->scale = 0.1;
    root->flag = true;
    // The leading zero byte would cut the data to nothing if it were handled as a C string.
    root->inlineBytes = {0, 255, 16};
    root->peer = peer;
    root->leaf = leaf;  // shared with peer: written once
    // The peer is reached here as well as through its own key, so object identity is exercised
    // inside a collection too.
    root->children = {ArchiveValue::object(peer), ArchiveValue::string("child"), ArchiveValue::integer(3),
                      ArchiveValue::real(2.5), ArchiveValue::null(),
                      ArchiveValue::array({ArchiveValue::data({9, 9}), ArchiveValue::boolean(false)})};
    PlistDictionary props;
    props.set("Orientation", PlistValue::integer(6));
    PlistDictionary exif;
    exif.set("ExposureBiasValue", PlistValue::real(-2));
    props.set("{Exif}", PlistValue::dictionary(exif));
    root->properties = PlistValue::dictionary(props);
    // The keys are integers, where the property list above uses strings.
    root->table = ArchiveValue::Dictionary{{ArchiveValue::integer(0), ArchiveValue::real(0.25)},
                                           {ArchiveValue::integer(2), ArchiveValue::real(-1)}};
    root->size = ArchiveSize{1080, 720};
    root->rect = ArchiveRect{{0, 0.5}, {1080, 720}};
    // The same leaf for the third time, after peer->leaf and root->leaf, now without a key.
    root->unkeyed = leaf;
    return root;
}

}  // namespace qv::fuzzclasses
