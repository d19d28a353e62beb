/*
 * Runs a QVPresetManager over temporary built-in, user and denoise folders and checks grouping,
 * naming, favourites, removal and export. A test writes its preset files first and then calls
 * library(), since the manager reads the folders when it is built; files added later need
 * reloadData or an activation notification. Notifications reach the posted list only once listen()
 * has been called, so where it is called sets what count() sees. Exports are read back through
 * readExport, which parses the XML independently of the manager.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <signal.h>
#include <sys/resource.h>

#include "foundation/MD5.h"
#include "foundation/NotificationCenter.h"
#include "presets/QVPresetManager.h"
#include "presets/QVPresetName.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

class PresetManagerTest : public PresetFixture {
protected:
    void SetUp() override {
        PresetFixture::SetUp();
        folders.builtIn = root / "share" / "Presets";
        folders.user = root / "data" / "QuorVel Software" / "Orvane HDR" / "Presets";
        folders.denoise = root / "share" / "Denoise Presets";
    }
    void writePreset(const fs::path& dir, const std::string& name, float value = 1,
                     const std::string& ext = "vxk2") {
        fs::create_directories(dir);
        auto p = QVPreset::withPath((dir / (name + "." + ext)).string());
        p->setParameters(paramMap({{"G", "E", "K", value}}));
        // A failed ASSERT returns from this helper only; the calling test records the failure and
        // runs on.
        ASSERT_TRUE(p->save());
    }
    std::unique_ptr<QVPresetManager> library() { return std::make_unique<QVPresetManager>(folders, &center); }
    static std::vector<std::string> names(const std::vector<QVPreset::Ref>& list) {
        std::vector<std::string> n;
        for (const auto& p : list) n.push_back(p->name());
        return n;
    }
    int count(const std::string& notification) {
        int n = 0;
        for (const auto& s : posted)
            if (s == notification) ++n;
        return n;
    }
    void listen() {
        // The empty name and null sender act as no filter, so reload, add and removal notices all
        // land in one list, in posting order.
        center.addObserver("", nullptr, [this](const qv::Notification& n) { posted.push_back(n.name); });
    }
    QVPresetManager::Folders folders;
    qv::NotificationCenter center;
    std::vector<std::string> posted;
};

TEST_F(PresetManagerTest, FirstStartMakesUserPresetsAndLaysOutTheIndexSpace) {
    writePreset(folders.builtIn / "Dramatic", "Storm", 1);
    writePreset(folders.builtIn / "Zeta", "Odd", 2);
    writePreset(folders.builtIn / "Basic", "Plain", 3);
    writePreset(folders.builtIn / "Landscape", "Hills", 4);
    writeText(folders.builtIn / "loose.vxk2", "a file is not a group");
    // Observing starts before the manager exists, so the reload done by its constructor is
    // counted.
    listen();
    auto lib = library();
    EXPECT_TRUE(fs::is_directory(folders.user / "User Presets"));
    EXPECT_EQ(count(QVPresetManagerDidReloadPresetsNotification), 1);

    ASSERT_EQ(lib->defaultPresetGroups().size(), 4u);
    // Four built-in groups take indices 0 to 3, with "Zeta", a name outside the fixed order, last;
    // favourites, the user group and all presets take 4, 5 and 6. The closing empty string is
    // index 7, one past the count, which must give an empty name rather than fail.
    const std::vector<std::string> expected = {"Basic", "Landscape", "Dramatic", "Zeta", "Favorite Presets",
                                               "User Presets", "All Presets", ""};
    ASSERT_EQ(lib->presetGroupsCount(), 7u);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lib->nameForPresetGroupIndex(i), expected[i]) << i;
    EXPECT_EQ(lib->favoritePresetsGroupIndex(), 4u);
    EXPECT_EQ(lib->customPresetsGroupIndex(), 5u);
    EXPECT_EQ(lib->allPresetsGroupIndex(), 6u);
    EXPECT_TRUE(lib->customPresetGroups()[0]->expanded());

    ASSERT_TRUE(lib->createPresetWithName("Mine", paramMap({{"G", "E", "K", 9}})));
    EXPECT_EQ(count(QVPresetManagerDidAddPresetNotification), 1);
    // The list of all presets starts with the user's own, then follows the built-in groups in
    // index order, unlike the index space, where the user group comes after them.
    EXPECT_EQ(names(lib->presetsForGroupIndex(6)),
              (std::vector<std::string>{"Mine", "Plain", "Hills", "Storm", "Odd"}));
    // An index past the end falls back to the list of all presets.
    EXPECT_EQ(names(lib->presetsForGroupIndex(99)), names(lib->presetsForGroupIndex(6)));
    EXPECT_EQ(lib->imageNamesForPresets().at("Favorite Presets"), "cat_prev_favorite_presets");

    // Deleting the user folder while running: the next activation makes it again, empty.
    fs::remove_all(folders.user / "User Presets");
    center.post(QVApplicationDidBecomeActiveNotification);
    EXPECT_EQ(count(QVPresetManagerDidReloadPresetsNotification), 2);
    EXPECT_TRUE(fs::is_directory(folders.user / "User Presets"));
    EXPECT_TRUE(lib->presetsForGroupIndex(5).empty());
}

TEST_F(PresetManagerTest, NamesDifferingOnlyInCaseAreTakenInEveryScript) {
    writePreset(folders.user / "User Presets", "Été", 1);
    writePreset(folders.user / "User Presets", "Straße", 2);
    writePreset(folders.user / "User Presets", "Ночь", 3);
    writePreset(folders.user / "User Presets", "Ὀδυσσεύς", 4);
    auto lib = library();
    struct Case {
        const char* name;
        bool free;
    } cases[] = {
        {"été", false},
        {"ÉTÉ", false},
        {"E\u0301te\u0301", false},  // the same letters, decomposed
        {"STRASSE", false},           // full case folding of ß
        {"ночь", false},
        {"ὈΔΥΣΣΕΎΣ", false},  // the final sigma folds with the capital
        {"Ete", true},        // accents make another name
        {"Ночи", true},
        {"\xC3(", true},  // not UTF-8: only itself
    };
    for (const Case& c : cases) EXPECT_EQ(lib->canAddPresetWithName(c.name), c.free) << c.name;
    // 0xC3 opens a two-byte sequence and "(" cannot continue it, so the key is the name's own
    // bytes, with no folding.
    EXPECT_EQ(QVPresetName::caselessKey("\xC3("), "\xC3(");
}

TEST_F(PresetManagerTest, UserRootThatCannotBeMadeLeavesNoUserGroup) {
    fs::create_directories(folders.user.parent_path());
    // A plain file at this path makes creating the directory fail; the manager must still be built
    // and still answer an index query, with an empty name.
    writeText(folders.user, "a file where the folder should be");
    auto lib = library();
    EXPECT_EQ(lib->nameForPresetGroupIndex(lib->customPresetsGroupIndex()), "");
    QVError error;
    EXPECT_FALSE(lib->createPresetWithName("X", std::nullopt, &error));
    EXPECT_EQ(error.localizedDescription, "Could not create directory.");
}

TEST_F(PresetManagerTest, NamesFavouritesLookupAndRemoval) {
    writePreset(folders.builtIn / "Basic", "Crisp", 1);
    writePreset(folders.user / "User Presets", "Crisp", 1);  // same name and contents as built-in
    writePreset(folders.user / "User Presets", "Alpha", 2);
    // Equal in name and contents to the "Alpha" of User Presets, which the check below that a
    // favourite is listed once depends on.
    writePreset(folders.user / "Travel", "Alpha", 2);
    writePreset(folders.denoise, "Strong", 1, "vxk");
    auto lib = library();

    EXPECT_FALSE(lib->canAddPresetWithName("crisp"));
    EXPECT_FALSE(lib->canAddPresetWithName("ALPHA"));
    EXPECT_TRUE(lib->canAddPresetWithName("Strong"));
    EXPECT_TRUE(lib->canAddPresetWithName("Alpha 2"));

    auto basic = lib->defaultPresetGroups()[0];
    // With no PresetsInfo.plist the files come in name order: user[0] is "Alpha" and user[1] is
    // "Crisp".
    auto user = lib->presetsForGroupIndex(lib->customPresetsGroupIndex());
    EXPECT_FALSE(lib->isItemEditable(basic));
    // The first user group is the fixed "User Presets"; "Travel" after it may be edited.
    EXPECT_FALSE(lib->isItemEditable(lib->customPresetGroups()[0]));
    EXPECT_TRUE(lib->isItemEditable(lib->customPresetGroups()[1]));
    EXPECT_FALSE(lib->isItemEditable(user[1]));  // "Crisp" equals the built-in one
    EXPECT_TRUE(lib->isItemEditable(user[0]));
    // The group is found by equality and built-in groups win, so the user's copy reports "Basic".
    EXPECT_EQ(lib->groupNameForPreset(user[1]), "Basic");

    // A favourite sitting in two groups is listed once; favourites are sorted by name.
    user[1]->setFavorite(true);
    user[0]->setFavorite(true);
    EXPECT_EQ(names(lib->favoritePresets()), (std::vector<std::string>{"Alpha", "Crisp"}));

    // Cleaning keeps live keys and drops the rest.
    auto stale = defaults().dictionaryForKey("QVPresetFavoriteKey", {});
    stale.set("12345", qv::PlistValue::boolean(true));
    defaults().setObject(qv::PlistValue::dictionary(stale), "QVPresetFavoriteKey");
    // The rescan keeps the objects of unchanged files, so the references in user stay comparable
    // below.
    lib->reloadData();
    EXPECT_FALSE(favorites().find("12345"));
    EXPECT_TRUE(favorites().find(QVPreset::favoriteKey(user[0]->hash())));

    // Lookup by name and identifier; another name with that identifier is not it.
    const std::string id = user[0]->presetID();
    EXPECT_EQ(lib->presetWithName("Alpha", id), user[0]);
    EXPECT_FALSE(lib->presetWithName("Beta", id));
    std::string newName = "Beta";
    ASSERT_TRUE(user[0]->setName(newName, nullptr));
    // The renamed preset no longer answers to its old name, and the lookup does not fall back to
    // the "Alpha" in Travel, though that was written with the same value.
    EXPECT_FALSE(lib->presetWithName("Alpha", id));

    // Removal goes through every user group holding an equal preset; built-in ones stay.
    listen();
    lib->removePreset(lib->customPresetGroups()[1]->presets()[0]);  // "Alpha" of Travel
    // After the rename, Travel holds the last "Alpha", so one preset goes and one notice is
    // posted.
    EXPECT_EQ(count(QVPresetManagerDidRemPresetNotification), 1);
    lib->removePreset(user[1]);
    EXPECT_EQ(count(QVPresetManagerDidRemPresetNotification), 2);
    EXPECT_EQ(basic->presets().size(), 1u);
    EXPECT_TRUE(fs::exists(folders.builtIn / "Basic" / "Crisp.vxk2"));
    EXPECT_FALSE(fs::exists(folders.user / "User Presets" / "Crisp.vxk2"));

    lib->presetsForGroupIndex(0)[0]->setAmount(20);
    lib->resetPresetsAmount();
    EXPECT_EQ(lib->presetsForGroupIndex(0)[0]->amount(), 100);
}

TEST_F(PresetManagerTest, DenoisePresetsFollowTheirListThenFolderOrder) {
    for (const char* n : {"a", "b", "c", "d"}) writePreset(folders.denoise, n, 1, "vxk");
    writePreset(folders.denoise, "e", 1, "vxk2");
    writePreset(folders.denoise / "sub", "f", 1, "vxk");
    writeText(folders.denoise / ".qv0123abcd-A1b2C3.vxk", readText(folders.denoise / "a.vxk"));  // a save's partial file
    writeText(folders.denoise / "PresetsInfo.plist", R"(<plist version="1.0"><dict><key>Presets</key><array>
        <dict><key>Name</key><string>c</string></dict><dict><key>Name</key><string>a</string></dict>
      </array></dict></plist>)");
    auto lib = library();
    // The list puts "c" before "a"; "b" and "d" follow in folder order. "e" drops out for its
    // extension, "f" for lying in a subfolder and the hidden file for being partial.
    EXPECT_EQ(names(lib->denoisePresets()), (std::vector<std::string>{"c", "a", "b", "d"}));
}

// The exported file read back with libplist: alternating names and lists of {name, id}.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> readExport(const fs::path& file) {
    const std::string xml = readText(file);
    // Stays null when the parse fails, which the check below turns into an empty result.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
    EXPECT_TRUE(root && plist_get_node_type(root) == PLIST_ARRAY);
    if (!root) return out;
    const uint32_t n = plist_array_get_size(root);
    EXPECT_EQ(n % 2, 0u);
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        char* name = nullptr;
        // libplist hands out a newly allocated copy of the string, to be freed here, while the
        // item nodes still belong to root and go with plist_free.
        plist_get_string_val(plist_array_get_item(root, i), &name);
        std::vector<std::pair<std::string, std::string>> presets;
        plist_t list = plist_array_get_item(root, i + 1);
        EXPECT_EQ(plist_get_node_type(list), PLIST_ARRAY);
        for (uint32_t j = 0; j < plist_array_get_size(list); ++j) {
            plist_t d = plist_array_get_item(list, j);
            // A value that is not a string leaves these null, and a std::string cannot be made
            // from null.
            char *pn = nullptr, *pid = nullptr;
            plist_get_string_val(plist_dict_get_item(d, "name"), &pn);
            plist_get_string_val(plist_dict_get_item(d, "id"), &pid);
            presets.emplace_back(pn ? pn : "", pid ? pid : "");
            free(pn);
            free(pid);
        }
        out.emplace_back(name ? name : "", std::move(presets));
        free(name);
    }
    plist_free(root);
    return out;
}

TEST_F(PresetManagerTest, ExportWritesBuiltInGroupsInTheFixedOrderThenUserGroups) {
    writePreset(folders.builtIn / "Dramatic", "Storm", 1);
    writePreset(folders.builtIn / "Basic", "Plain", 2);
    writePreset(folders.builtIn / "Basic", "Bright", 3);
    // Not in the fixed order, so it is left out of the export, though the manager itself lists
    // such a group.
    writePreset(folders.builtIn / "Unlisted", "Hidden", 4);
    writePreset(folders.builtIn / "User Presets", "Shipped", 5);
    auto lib = library();
    const fs::path out = root / "export" / "presets.plist";
    fs::create_directories(out.parent_path());
    std::string error;
    ASSERT_TRUE(lib->storePresetsInfoToPath(out.string(), &error)) << error;
    auto info = readExport(out);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].first, "Basic");
    ASSERT_EQ(info[0].second.size(), 2u);
    EXPECT_EQ(info[0].second[0].first, "Bright");
    EXPECT_EQ(info[0].second[0].second, qv::MD5::hexDigest(readBytes(folders.builtIn / "Basic" / "Bright.vxk2")));
    EXPECT_EQ(info[1].first, "Dramatic");
    EXPECT_EQ(info[2].first, "User Presets");  // the built-in one
    EXPECT_EQ(info[2].second[0].first, "Shipped");
    EXPECT_EQ(info[3].first, "User Presets");  // the user's own, empty
    EXPECT_TRUE(info[3].second.empty());
}

TEST_F(PresetManagerTest, AFailedExportReportsItAndLeavesNoStaleFile) {
    auto lib = library();
    std::string error;
    EXPECT_FALSE(lib->storePresetsInfoToPath((root / "no" / "such" / "folder" / "p.plist").string(), &error));
    EXPECT_FALSE(error.empty());

    // An earlier export is at the path and this write fails part way (the file size limit).
    writePreset(folders.user / "User Presets", "Long name to make the export longer than the limit");
    // The preset was written after the manager read the folders, so a rescan is needed for it to
    // lengthen the export.
    lib->reloadData();
    const fs::path out = root / "p.plist";
    ASSERT_TRUE(lib->storePresetsInfoToPath(out.string(), &error));
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error
    // instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again afterwards. The 50-character name
    // and 32-digit identifier alone exceed 64 bytes.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = lib->storePresetsInfoToPath(out.string(), &error);
    // The limit covers the whole process, so it and the signal handler are put back before any
    // check can write output.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    // The earlier export is gone too, so its contents cannot pass for the result of the failed
    // one.
    EXPECT_FALSE(fs::exists(out));
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(root)) leftovers += e.path().filename().string().rfind(".p.plist", 0) == 0;
    EXPECT_EQ(leftovers, 0);
}

// The entry point's export mode over the installed library (the shipped presets of the source
// tree and a fresh user folder): its exit status says whether the file was written.
TEST_F(PresetManagerTest, ExportModeExitsNonZeroWhenNothingWasWritten) {
    const fs::path out = root / "info.plist";
    EXPECT_EQ(QVPresetManager::runPresetsExport(out.string()), 0);
    auto info = readExport(out);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front().first, "Basic");
    // The user's groups close the list; the empty path below returns 1, like a path whose folder
    // is missing.
    EXPECT_EQ(info.back().first, "User Presets");
    EXPECT_EQ(QVPresetManager::runPresetsExport(""), 1);
    EXPECT_EQ(QVPresetManager::runPresetsExport((root / "missing" / "info.plist").string()), 1);
}

}  // namespace
