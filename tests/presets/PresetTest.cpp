#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "effects/QVColorParameter.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/MD5.h"
#include "effects/QVCustomCellParameter.h"
#include "layergroups/QVCurveGroup/QVToneCurve.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "presets/QVPreset.h"
#include "presets/QVPresetManager.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

// The preset both processes archive: several groups, a colour parameter, values that are not
// whole numbers.
QVPreset::Ref fixedPreset() {
    auto m = paramMap({{"QVToneGroup", "QVToneEffect", "Contrast", 12.5f},
                       {"QVToneGroup", "QVToneEffect", "Whites", -3.25f},
                       {"QVDetailsGroup", "QVDetailsEffect", "Amount", 40}});
    auto c = QVColorParameter::parameterWithName("Tint", 0, 1, 0.5f, "QVColorEffect_Tint");
    c->setValue(0.75f);
    m["QVColorGroup"][c->identifier()] = c;
    auto p = QVPreset::withName("Fixed");
    p->setParameters(m);
    return p;
}

// Run as a child by the determinism test: write the fixed preset's archive and leave.
const bool childRun = [] {
    const char* out = std::getenv("ORVANE_PRESET_ARCHIVE_OUT");
    if (!out) return false;
    QVRegisterEffectModelClasses();
    const auto bytes = fixedPreset()->archivedData();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::_Exit(bytes.empty() ? 1 : 0);
}();

// Run as a child by the export tests: a fresh process that has made no layer and decoded nothing
// writes the presets information, as the bridge's presets export does. It runs once every static
// initialiser has, as the program's entry point does.
class PresetsExportChild : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* out = std::getenv("ORVANE_PRESETS_EXPORT_OUT")) std::_Exit(QVPresetManager::runPresetsExport(out));
    }
};
[[maybe_unused]] ::testing::Environment* const exportChild = ::testing::AddGlobalTestEnvironment(new PresetsExportChild);

class PresetTest : public PresetFixture {
protected:
    // The user's own presets folder below the test's data folder.
    fs::path userPresetsFolder() const {
        const fs::path user = root / "data" / "orvane-hdr-pro" / "QuorVel Software" / "Orvane HDR" / "Presets" / "User Presets";
        fs::create_directories(user);
        return user;
    }
    // The presets information as a fresh process of this program writes it over the test's folders.
    std::string exportInFreshProcess() const {
        const fs::path out = root / "presets-info.plist";
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        const std::string cmd = "ORVANE_PRESETS_EXPORT_OUT='" + out.string() + "' XDG_DATA_HOME='" +
                                (root / "data").string() + "' XDG_CONFIG_HOME='" + (root / "config").string() +
                                "' ORVANE_SHARE_DIR='" + (root / "share").string() + "' '" + exe + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return readText(out);
    }
};

TEST_F(PresetTest, AUserPresetHoldingATextureIsReadByAProcessThatMadeNoLayer) {
    const fs::path user = userPresetsFolder();
    writeGrey(root / "paper.png");
    auto cell = QVCustomCellParameter::parameterWithCellClass(
        "QVDirtAndScratchesCell", {qv::ArchiveValue::object(QVTexture::textureWithPath((root / "paper.png").string()))});
    QVPresetParameterMap map = paramMap({{"QVToneGroup", "QVToneEffect", "Contrast", 12}});
    map["QVDirtAndScratchesGroup"][cell->identifier()] = cell;
    auto preset = QVPreset::withPath((user / "Paper Look.vxk2").string());
    preset->setParameters(map);
    ASSERT_TRUE(preset->save());

    const std::string info = exportInFreshProcess();
    EXPECT_NE(info.find("<string>Paper Look</string>"), std::string::npos) << info;
    EXPECT_NE(info.find("<string>" + preset->presetID() + "</string>"), std::string::npos) << info;
}

TEST_F(PresetTest, AUserPresetHoldingCurvesAndSwatchesIsReadByAProcessThatMadeNoLayer) {
    // The classes of these values belong to the adjustment groups; the child registers none of
    // them itself and makes no layer.
    const fs::path user = userPresetsFolder();
    QVValueList curves = {qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.4, 0.55}, {1, 1}}, 0.5)),
                          qv::ArchiveValue::object(QVToneCurve::identity())};
    auto curveCell = QVCustomCellParameter::parameterWithCellClass("QVToneCurveCell", curves);
    QVValueList swatches = {
        qv::ArchiveValue::object(QVColorFilterPreset::presetWithColor({1, 0.5f, 0, 1}, nullptr, {{"QVChannelsEffect_Red", 30}})),
        qv::ArchiveValue::object(QVSplitToningPreset::presetWithGradientColors(
            {{1, 0.8f, 0.2f, 1}, {0.1f, 0.2f, 1, 1}}, nullptr, {{"QVSplitToningEffect_Amount", 25}}))};
    auto swatchCell = QVCustomCellParameter::parameterWithCellClass("QVSplitToningPresetsCell", swatches, "SplitToningPreset");
    QVPresetParameterMap map = paramMap({{"QVToneGroup", "QVToneEffect", "Contrast", 12}});
    map["QVCurveGroup"][curveCell->identifier()] = curveCell;
    map["QVSplitToningGroup"][swatchCell->identifier()] = swatchCell;
    auto preset = QVPreset::withPath((user / "Soft Curve.vxk2").string());
    preset->setParameters(map);
    ASSERT_TRUE(preset->save());

    const std::string info = exportInFreshProcess();
    EXPECT_NE(info.find("<string>Soft Curve</string>"), std::string::npos) << info;
    EXPECT_NE(info.find("<string>" + preset->presetID() + "</string>"), std::string::npos) << info;

    // Read back here, the values are the ones stored.
    auto again = QVPreset::withPath((user / "Soft Curve.vxk2").string());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*preset));
}

TEST_F(PresetTest, AnUnchangedPresetArchivesToTheSameBytesInAnotherProcess) {
    const fs::path out = root / "child.archive";
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "ORVANE_PRESET_ARCHIVE_OUT='" + out.string() + "' '" + exe + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto mine = fixedPreset()->archivedData();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(readBytes(out), mine);
    EXPECT_EQ(fixedPreset()->presetID(), qv::MD5::hexDigest(readBytes(out)));
    EXPECT_EQ(fixedPreset()->presetID().size(), 32u);
}

// Class names stored in "$objects" for the dictionaries of an archive.
std::vector<std::string> classNames(const std::vector<std::uint8_t>& bytes) {
    auto plist = qv::readPlist(bytes);
    std::vector<std::string> names;
    for (const auto& o : plist.value.find("$objects")->arrayValue())
        if (const qv::PlistValue* n = o.find("$classname")) names.push_back(n->stringValue());
    return names;
}

TEST_F(PresetTest, FileLayoutAndRoundTrip) {
    auto empty = QVPreset::withName("Nothing");
    const auto emptyBytes = empty->archivedData();
    auto root0 = qv::KeyedUnarchiver::unarchiveValueWithData(emptyBytes);
    ASSERT_TRUE(root0) << root0.error;
    ASSERT_TRUE(root0.value.isDictionary());
    EXPECT_TRUE(root0.value.dictionaryValue().empty());
    EXPECT_EQ(empty->presetID(), qv::MD5::hexDigest(emptyBytes));

    auto p = fixedPreset();
    auto names = classNames(p->archivedData());
    EXPECT_NE(std::find(names.begin(), names.end(), "NSMutableDictionary"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "NSDictionary"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "QVColorParameter"), names.end());

    const fs::path file = root / "User Presets" / "Fixed.vxk2";
    fs::create_directories(file.parent_path());
    auto saved = QVPreset::withPath(file.string());
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->hasParameters());
    saved->setParameters(p->parameters());
    QVError error;
    ASSERT_TRUE(saved->save(&error)) << error.localizedDescription;
    std::string why;
    auto back = QVPreset::withPath(file.string(), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->name(), "Fixed");
    EXPECT_EQ(back->amount(), 100);
    auto params = back->parameters();
    ASSERT_TRUE(params);
    EXPECT_FLOAT_EQ((*params)["QVToneGroup"]["QVToneEffect_Whites"]->value(), -3.25f);
    EXPECT_FLOAT_EQ((*params)["QVColorGroup"]["QVColorEffect_Tint"]->value(), 0.75f);
    EXPECT_TRUE(std::dynamic_pointer_cast<QVColorParameter>((*params)["QVColorGroup"]["QVColorEffect_Tint"]));
    EXPECT_EQ(back->presetID(), p->presetID());
    EXPECT_TRUE(back->isEqual(*p));

    // The preset keeps copies: changing the caller's parameter afterwards changes nothing.
    auto mine = paramMap({{"G", "E", "K", 5}});
    auto q = QVPreset::withName("Copy");
    q->setParameters(mine);
    mine["G"]["E_K"]->setValue(50);
    EXPECT_FLOAT_EQ((*q->parameters())["G"]["E_K"]->value(), 5);
}

// An archive whose root is `root`, written by our archiver.
std::vector<std::uint8_t> archiveWithRoot(const qv::ArchiveValue& root) {
    auto r = qv::KeyedArchiver::archivedDataWithRootValue(root);
    EXPECT_TRUE(r) << r.error;
    return r.bytes;
}

qv::ArchiveValue dict(std::vector<std::pair<std::string, qv::ArchiveValue>> entries) {
    qv::ArchiveValue::Dictionary d;
    for (auto& [k, v] : entries) d.emplace_back(qv::ArchiveValue::string(k), std::move(v));
    return qv::ArchiveValue::dictionary(std::move(d), true);
}

class ForeignObject : public qv::Archivable {
public:
    std::string archiveClassName() const override { return "NSImageRep"; }
    void encode(qv::KeyedArchiver& a) const override { a.encodeInt32(1, "x"); }
};

TEST_F(PresetTest, HostileOrOldFilesAreRefusedAndLeftAsTheyAre) {
    const auto good = fixedPreset()->archivedData();
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    const qv::ArchiveValue aParam = qv::ArchiveValue::object(param("E", "K", 1));
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"empty file", {}},
        {"not a property list", {'h', 'e', 'l', 'l', 'o'}},
        {"truncated archive", truncated},
        {"plain property list", qv::writeBinaryPlist(qv::PlistValue::string("x")).bytes},
        {"root is a list", archiveWithRoot(qv::ArchiveValue::array({aParam}))},
        {"old layout", archiveWithRoot(dict({{"QVPresetParametersKey", qv::ArchiveValue::array({aParam})}}))},
        {"parameters are text", archiveWithRoot(dict({{"QVPresetParametersKey", qv::ArchiveValue::string("x")}}))},
        {"group is a number",
         archiveWithRoot(dict({{"QVPresetParametersKey", dict({{"G", qv::ArchiveValue::integer(3)}})}}))},
        {"parameter is text",
         archiveWithRoot(dict({{"QVPresetParametersKey", dict({{"G", dict({{"E_K", qv::ArchiveValue::string("7")}})}})}}))},
        {"object of an unknown class",
         archiveWithRoot(dict({{"QVPresetParametersKey",
                                dict({{"G", dict({{"E_K", qv::ArchiveValue::object(std::make_shared<ForeignObject>())}})}})}}))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = root / "in" / (name + ".vxk2");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string error;
        EXPECT_FALSE(QVPreset::withPath(file.string(), &error));
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(readBytes(file), bytes);
    }
    // A folder with a preset's name is not a preset file: an unsaved preset for that path.
    fs::create_directories(root / "in" / "Folder.vxk2");
    auto folder = QVPreset::withPath((root / "in" / "Folder.vxk2").string());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->hasParameters());
}

TEST_F(PresetTest, EqualityIsByContentNotByColludingHashes) {
    // (min + max + default + value) is the same for both parameters, so their hashes collide.
    auto a = QVPreset::withName("Same");
    auto b = QVPreset::withName("Same");
    QVPresetParameterMap ma, mb;
    ma["G"]["E_K"] = param("E", "K", 10, 0);
    mb["G"]["E_K"] = param("E", "K", 0, 10);
    a->setParameters(ma);
    b->setParameters(mb);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*b));
    b->setParameters(ma);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqual(*QVPreset::withName("Other")));
}

TEST_F(PresetTest, FavouritesAreKeyedByTheDecimalHashAndFollowChanges) {
    auto p = QVPreset::withName("Warm");
    int notices = 0;
    p->addObserver("favorite", [&](std::string_view) { ++notices; });
    p->setFavorite(true);
    EXPECT_EQ(notices, 1);
    const std::string key = std::to_string(fnv1a("Warm"));  // no parameters: the name's hash
    ASSERT_TRUE(favorites().find(key));
    EXPECT_TRUE(favorites().find(key)->boolValue());
    EXPECT_TRUE(p->favorite());

    // Two presets of the same name and contents share one entry.
    EXPECT_TRUE(QVPreset::withName("Warm")->favorite());

    p->setParameters(paramMap({{"G", "E", "K", 4}}));
    EXPECT_TRUE(p->favorite());
    EXPECT_TRUE(favorites().find(key)->boolValue());  // the previous entry stays until cleaned
    EXPECT_TRUE(QVPreset::withName("Warm")->favorite());

    p->setName("Cool");
    EXPECT_TRUE(p->favorite());
    p->setFavorite(false);
    EXPECT_FALSE(p->favorite());
    EXPECT_NE(p->description().find("name: Cool ::: favorite: NO"), std::string::npos);
}

// The favourites of every user are stored under these keys: a change of the hash would lose all
// of them on the update that brings it. The keys are worked out by hand from the rule: FNV-1a 64
// of the name; then, for each group and identifier in sorted order, the group's and the
// identifier's FNV-1a and the parameter's hash (its name's FNV-1a plus the integer part of
// (min + max + default + value) x 10^7, as 64 bits) folded in one after the other, each mixed by
// splitmix64's finaliser and folded as FNV-1a folds a byte.
TEST_F(PresetTest, AFavouritesKeyIsTheSameOnEveryUpdate) {
    const struct {
        const char* what;
        std::vector<ParamSpec> values;
        const char* key;
    } cases[] = {
        // 0x88c79f022d5a9cf8.
        {"a name alone", {}, "9856021141223283960"},
        // Amount 40 gives 0xba98a71545583d49, Contrast 12.5 0xda9eb7b6be7af333, and Whites -3.25
        // (-32500000 wrapped to 64 bits) 0xb76398c1f1096d8f.
        {"values in two groups",
         {{"QVToneGroup", "QVToneEffect", "Contrast", 12.5f},
          {"QVToneGroup", "QVToneEffect", "Whites", -3.25f},
          {"QVDetailsGroup", "QVDetailsEffect", "Amount", 40}},
         "5052341319430373717"},
    };
    for (const auto& c : cases) {
        auto p = QVPreset::withName("Warm");
        if (!c.values.empty()) p->setParameters(paramMap(c.values));
        EXPECT_EQ(QVPreset::favoriteKey(p->hash()), c.key) << c.what;
        p->setFavorite(true);
        ASSERT_TRUE(favorites().find(c.key)) << c.what;
        EXPECT_TRUE(favorites().find(c.key)->boolValue()) << c.what;
    }
}

// A favourite belongs to one content: a change of the name or of any stored value gives another
// key, a pair of values swapped between parameters (or between a point's two coordinates) included,
// and the same content gives the same key however it was made again, its file read back included.
TEST_F(PresetTest, TheFavouriteKeyChangesWithEveryChangeOfContentAndWithNothingElse) {
    const auto curve = [](double x, double y) {
        return qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {x, y}, {1, 1}}, 0.5));
    };
    const auto swatch = [](double amount) {
        return qv::ArchiveValue::object(QVSplitToningPreset::presetWithGradientColors(
            {{1, 0.8f, 0.2f, 1}, {0.1f, 0.2f, 1, 1}}, nullptr, {{"QVSplitToningEffect_Amount", amount}}));
    };
    // Three sliders of one name and range, two in one group; a curve list and a swatch list.
    struct Content {
        float a1, a2, b1;
        std::vector<std::pair<double, double>> curves;
        double swatchAmount;
    };
    const auto parameters = [&](const Content& c) {
        auto m = paramMap({{"G1", "E1", "Amount", c.a1}, {"G1", "E2", "Amount", c.a2}, {"G2", "E1", "Amount", c.b1}});
        QVValueList curves;
        for (const auto& [x, y] : c.curves) curves.push_back(curve(x, y));
        auto curveCell = QVCustomCellParameter::parameterWithCellClass("QVToneCurveCell", curves, "QVCurveEffect_Curves");
        auto swatchCell = QVCustomCellParameter::parameterWithCellClass("QVSplitToningPresetsCell",
                                                                        {swatch(c.swatchAmount)}, "SplitToningPreset");
        m["QVCurveGroup"][curveCell->identifier()] = curveCell;
        m["QVSplitToningGroup"][swatchCell->identifier()] = swatchCell;
        return m;
    };
    const auto preset = [&](const std::string& name, const Content& c) {
        auto p = QVPreset::withName(name);
        p->setParameters(parameters(c));
        return p;
    };
    const Content base{10, 20, 10, {{0.25, 0.75}, {0.5, 0.6}}, 25};
    const fs::path file = root / "Warm.vxk2";
    auto saved = QVPreset::withPath(file.string());
    saved->setParameters(parameters(base));
    ASSERT_TRUE(saved->save());
    saved->setFavorite(true);

    const auto keyOf = [](const QVPreset::Ref& p) { return QVPreset::favoriteKey(p->hash()); };
    const std::string key = keyOf(saved);
    EXPECT_EQ(keyOf(preset("Warm", base)), key) << "the same content made again";
    EXPECT_EQ(keyOf(QVPreset::withPath(file.string())), key) << "the file read back";
    const struct {
        const char* change;
        const char* name;
        Content content;
    } changes[] = {
        {"the name", "Cool", base},
        {"one value", "Warm", {11, 20, 10, base.curves, 25}},
        {"two values of one group swapped", "Warm", {20, 10, 10, base.curves, 25}},
        {"values of two groups swapped", "Warm", {10, 10, 20, base.curves, 25}},
        {"two equal values changed alike", "Warm", {25, 20, 25, base.curves, 25}},
        {"a curve point's coordinates swapped", "Warm", {10, 20, 10, {{0.75, 0.25}, {0.5, 0.6}}, 25}},
        {"two curves swapped", "Warm", {10, 20, 10, {{0.5, 0.6}, {0.25, 0.75}}, 25}},
        {"a swatch's value", "Warm", {10, 20, 10, base.curves, 30}},
    };
    for (const auto& c : changes) EXPECT_NE(keyOf(preset(c.name, c.content)), key) << c.change;
    // Making presets of the same content again shares the entry and leaves it as it was.
    EXPECT_TRUE(saved->favorite());
    EXPECT_TRUE(QVPreset::withPath(file.string())->favorite());
}

TEST_F(PresetTest, NameAndFavouriteObserversAreToldBeforeAndAfter) {
    auto p = QVPreset::withName("Warm");
    std::vector<std::string> log;
    for (const char* key : {"name", "favorite"}) {
        p->addPriorObserver(key, [&log, raw = p.get()](std::string_view k) {
            log.push_back("before " + std::string(k) + " " + raw->name() + (raw->favorite() ? " fav" : ""));
        });
        p->addObserver(key, [&log, raw = p.get()](std::string_view k) {
            log.push_back("after " + std::string(k) + " " + raw->name() + (raw->favorite() ? " fav" : ""));
        });
    }
    p->setFavorite(true);
    p->setName("Cool");
    const std::vector<std::string> expected = {
        "before favorite Warm", "after favorite Warm fav",
        "before name Warm fav",
        // Keeping the flag writes it under the new name's hash.
        "before favorite Cool", "after favorite Cool fav",
        "after name Cool fav",
    };
    EXPECT_EQ(log, expected);
}

TEST_F(PresetTest, RenameTakesTheNextFreeNameAndMovesTheFavourite) {
    const fs::path dir = root / "User Presets";
    fs::create_directories(dir);
    for (const char* n : {"Vivid", "Vivid 2"}) {
        auto other = QVPreset::withPath((dir / (std::string(n) + ".vxk2")).string());
        ASSERT_TRUE(other->save());
    }
    auto p = QVPreset::withPath((dir / "Soft.vxk2").string());
    p->setParameters(paramMap({{"G", "E", "K", 1}}));
    ASSERT_TRUE(p->save());
    p->setFavorite(true);
    const std::string oldKey = QVPreset::favoriteKey(p->hash());
    std::string name = "Vivid";
    QVError error;
    ASSERT_TRUE(p->setName(name, &error)) << error.localizedDescription;
    EXPECT_EQ(name, "Vivid 3");
    EXPECT_EQ(p->name(), "Vivid 3");
    EXPECT_EQ(p->path(), (dir / "Vivid 3.vxk2").string());
    EXPECT_TRUE(fs::exists(dir / "Vivid 3.vxk2"));
    EXPECT_FALSE(fs::exists(dir / "Soft.vxk2"));
    EXPECT_TRUE(p->favorite());
    EXPECT_FALSE(favorites().find(oldKey)->boolValue());
}

TEST_F(PresetTest, RefusedOrFailedRenamesChangeNothing) {
    const fs::path dir = root / "User Presets";
    fs::create_directories(dir);
    auto p = QVPreset::withPath((dir / "Keep.vxk2").string());
    ASSERT_TRUE(p->save());
    p->setFavorite(true);
    fs::create_directories(dir / "sub");
    for (const std::string& bad : std::vector<std::string>{"sub/../../escape", "../escape", "a/b", "   ", "", ".hidden", std::string("nul\0x", 5)}) {
        SCOPED_TRACE(bad);
        std::string name = bad;
        QVError error;
        EXPECT_FALSE(p->setName(name, &error));
        EXPECT_FALSE(error.localizedDescription.empty());
        EXPECT_EQ(p->name(), "Keep");
    }
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(fs::exists(root / "escape.vxk2"));

    // The copy fails (the file went away underneath): the preset keeps its name, path and flag.
    fs::remove(dir / "Keep.vxk2");
    std::string name = "Moved";
    QVError error;
    EXPECT_FALSE(p->setName(name, &error));
    EXPECT_EQ(p->name(), "Keep");
    EXPECT_EQ(p->path(), (dir / "Keep.vxk2").string());
    EXPECT_TRUE(p->favorite());
}

TEST_F(PresetTest, SaveNeedsAPathAndCopyRefusesToOverwrite) {
    QVError error;
    EXPECT_FALSE(QVPreset::withName("Loose")->save(&error));
    EXPECT_FALSE(error.localizedDescription.empty());

    const fs::path dir = root / "g";
    fs::create_directories(dir);
    auto a = QVPreset::withPath((dir / "A.vxk2").string());
    auto b = QVPreset::withPath((dir / "B.vxk2").string());
    b->setParameters(paramMap({{"G", "E", "K", 9}}));
    ASSERT_TRUE(a->save() && b->save());
    const auto before = readBytes(dir / "A.vxk2");
    EXPECT_FALSE(b->copyToPath((dir / "A.vxk2").string(), true, &error));
    EXPECT_EQ(error.localizedDescription, "Preset name conflict");
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.domain, "com.quorvel.Quandrel");
    EXPECT_EQ(readBytes(dir / "A.vxk2"), before);
    EXPECT_TRUE(fs::exists(dir / "B.vxk2"));

    ASSERT_TRUE(b->copyToPath((dir / "C.vxk2").string(), false, &error));
    EXPECT_EQ(b->name(), "C");
    EXPECT_TRUE(fs::exists(dir / "B.vxk2"));

    // A save into a folder that does not exist fails and reports it.
    auto lost = QVPreset::withPath((root / "missing" / "X.vxk2").string());
    EXPECT_FALSE(lost->save(&error));
}

}  // namespace
