/*
 * Checks how a storage slot number turns into a file name and an area, how the guardian keeps its
 * table of files, and which client keys it refuses. Each test builds a PersWorld, which supplies
 * the configuration and the early and normal directories, and then a guardian or its holder on top
 * of it. Registering a key with a slot yields an index, and the later questions about paths, size
 * and presence go through that index. Files that a scan has to find are written before the first
 * registration.
 */
#include "PersTestKit.hpp"

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Compares whole entries, not substrings, so an expected listing line has to be given in full,
// including its size.
bool contains(std::vector<CZyString> const& list, std::string const& text)
{
    return std::any_of(list.begin(), list.end(), [&](CZyString const& s) { return text == s.getBuffer(); });
}
} // namespace

TEST(Guardian, FileNamesAndAreasOfSlots)
{
    PersWorld w;
    CIoHandlerNorGuardian g(&w.config);
    struct
    {
        // From slot 6 on, the expected values follow (slot - 6) / 4 as the profile suffix, while
        // the remainder picks the prefix and the area. Slot 13 gives 7, so profile 1 and remainder
        // 3: fs_AppIf_1 in the early area. Slots 2 to 5 run through the same four kinds without a
        // suffix.
        int slot;
        const char* name;
        bool early;
    } const cases[] = {
        {2, "pers_AppIf", false},    {3, "fs_AppIf", false},    {4, "pers_AppIf", true},
        {5, "fs_AppIf", true},       {8, "pers_AppIf_0", true}, {13, "fs_AppIf_1", true},
        {10, "pers_AppIf_1", false}, {7, "fs_AppIf_0", false},  {0, "pers_AppIf", false},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(CIoHandlerNorGuardian::fileName(persKey("App", "If"), c.slot).getBuffer(), c.name) << c.slot;
        EXPECT_EQ(CIoHandlerNorGuardian::isEarlySlot(c.slot), c.early) << c.slot;
        if (c.slot == 0)
            continue;
        int const index = g.registerFile(persKey("App", "If"), c.slot);
        ASSERT_GE(index, 0);
        // The same client asking again gets its existing index back; this must not count as a name
        // collision.
        EXPECT_EQ(g.registerFile(persKey("App", "If"), c.slot), index);
        std::string const dir = c.early ? w.early : w.normal;
        EXPECT_EQ(std::string(g.finalPath(index).c_str()), dir + "/" + c.name);
        EXPECT_EQ(std::string(g.tempPath(index).c_str()), dir + "/" + c.name + "tmp");
        EXPECT_EQ(std::string(g.areaPath(index).c_str()), dir);
        EXPECT_FALSE(g.hasFile(index));
    }
    // Eight files were registered above, so index 99 lies outside the table and has to give an
    // invalid path.
    EXPECT_FALSE(g.finalPath(99).isValid());
    EXPECT_EQ(CIoHandlerNorGuardian::processWide(), &g);
}

TEST(Guardian, ScanClaimsFilesAndListsDirectories)
{
    PersWorld w;
    PersWorld::writeFile(w.normal + "/pers_AppIf", std::string(40, 'x'));
    PersWorld::writeFile(w.normal + "/.hidden", "hh");
    PersWorld::writeFile(w.normal + "/pers_AppIf_1", "1");
    PersWorld::writeFile(w.normal + "/pers_AppIf_11", "11");
    CIoHandlerNorGuardian g(&w.config);

    int const index = g.registerFile(persKey("App", "If"), 2);
    EXPECT_EQ(g.entryCount(), 3); // the hidden file is not entered
    // Registration took over the scanned entry together with its size of 40 bytes, so no fourth
    // entry appeared.
    EXPECT_EQ(g.getSize(index), 40);
    EXPECT_STREQ(g.fileNameOf(index).getBuffer(), "pers_AppIf");
    EXPECT_EQ(g.registerFile(persKey("App", "If"), 2), index);
    g.registerFile(persKey("App", "If"), 6); // a profile 0 entry without file

    TZyVector<CZyString> files;
    // The suffix is compared as a whole: pers_AppIf_11 must not turn up under profile 1.
    g.listProfileFiles(false, 1, files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0].getBuffer(), "pers_AppIf_1");
    files.clear();
    g.listProfileFiles(false, 0, files);
    EXPECT_TRUE(files.empty()); // pers_AppIf_0 has no size

    g.listTableFiles();
    std::vector<CZyString> const table = g.tableListing();
    EXPECT_TRUE(contains(table, "Normal: pers_AppIf SIZE: 40 bytes"));
    EXPECT_TRUE(contains(table, "Normal: pers_AppIf_0 SIZE: -1 bytes"));
    g.listDirectories();
    std::vector<CZyString> const dirs = g.directoryListing();
    EXPECT_TRUE(contains(dirs, "Contents of path '" + w.early + "':"));
    EXPECT_TRUE(contains(dirs, "Normal: .hidden SIZE: 2 bytes"));
    EXPECT_TRUE(contains(dirs, "Normal: pers_AppIf SIZE: 40 bytes"));
    // Two area headings plus the four files on disk make six lines. The hidden file counts here,
    // although the table leaves it out.
    EXPECT_EQ(dirs.size(), 6u);

    g.forgetFile("pers_AppIf", true); // other area: no change
    EXPECT_TRUE(g.hasFile(index));
    g.forgetFile("pers_AppIf", false);
    EXPECT_FALSE(g.hasFile(index));

    EXPECT_EQ(dumpInitialGuardianFiles(0), 0);
    EXPECT_EQ(dumpInitialPersDirsContents(0), 0);
    // Nothing is registered with this second guardian, so its table is empty even though the
    // directory still holds files.
    CIoHandlerNorGuardian empty(&w.config);
    empty.traceTableFiles();
    EXPECT_TRUE(w.logged("PersSrvDBG: List of initial Persistency files processed by Guardian IS EMPTY!"));
    registerPersistencyDebugCommands();
    registerPersistencyDebugCommands(); // once per process
    CZyTraceCallbackManager& commands = *CZyTraceCallbackManager::getInstance();
    std::vector<std::string> names;
    for (unsigned int i = 0; i < commands.getNumberOfCallbacks(); ++i)
    {
        CZyTraceCallbackDef* def = commands.getCallbackDef(i);
        // The prefix test skips commands registered by others, and the null check covers callback
        // numbers without a definition.
        if (def != nullptr && std::string(def->getName()).rfind("Persistency_", 0) == 0)
            names.push_back(std::string(def->getName()) + " " + def->getDescription());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Persistency_DumpReadOnlyStateFromGuardian dumpInitialGuardianFiles",
                                        "Persistency_DumpReadOnlyStateFromFileSystem dumpInitialPersDirsContents"}));
}

TEST(Guardian, UnknownAreaIsListedAsUnknown)
{
    PersWorld w;
    // The path is emptied before the guardian is built, so it starts with no early area
    // configured.
    w.config.earlyPath = CZyPath();
    CIoHandlerNorGuardian g(&w.config);
    g.listDirectories();
    EXPECT_TRUE(contains(g.directoryListing(), "Early Persistency path is unknown!"));
}

TEST(Guardian, ANameHeldByAnotherClientIsRefused)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    CIoHandlerNorGuardian& g = *holder.guardian();
    int const first = g.registerFile(persKey("ab", "c"), 2);
    ASSERT_GE(first, 0);
    // Application and interface are joined without a separator: "ab" + "c" and "a" + "bc" both
    // become pers_abc, and the first owner keeps the name.
    EXPECT_EQ(g.registerFile(persKey("a", "bc"), 2), -1);
    EXPECT_TRUE(w.logged("pers_abc: file name collision"));
    // The same name in the other area is another file.
    EXPECT_GE(g.registerFile(persKey("a", "bc"), 4), 0);
    // An interface name ending like a profile suffix.
    ASSERT_GE(g.registerFile(persKey("App", "If"), 10), 0);
    // Interface If_1 in slot 2 also yields pers_AppIf_1, the name just taken through slot 10. The
    // factory must then fail and leave the reference empty.
    ZyTrackedRef ref;
    EXPECT_FALSE(createIoHandler(ref, holder, persKey("App", "If_1"), 2));
    EXPECT_TRUE(ref.isEmpty());
}

TEST(Guardian, UnsafeNamesAreRefused)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    std::string const longName(250, 'n');
    // Covers path separators, parent directories, control characters and excess length. The long
    // name alone gives 5 + 250 + 2 = 257 bytes.
    const SPersClientKey keys[] = {
        persKey("App", "/../../etc/x"),  persKey("../x/", "If"), persKey("a/b", "c"),
        persKey("App", "If\n"),          persKey("\x01", "If"),  persKey("App", "\x7f"),
        persKey(longName.c_str(), "If"),
    };
    for (SPersClientKey const& key : keys)
    {
        EXPECT_TRUE(CIoHandlerNorGuardian::fileName(key, 2).isEmpty()) << key.application.getBuffer();
        EXPECT_EQ(holder.guardian()->registerFile(key, 2), -1);
        ZyTrackedRef ref;
        EXPECT_FALSE(createIoHandler(ref, holder, key, 3));
        EXPECT_TRUE(ref.isEmpty());
    }
    EXPECT_EQ(holder.guardian()->entryCount(), 0);
    EXPECT_TRUE(w.logged("createIoHandler: no handler for"));
    // Longest accepted: the temporary leaf still fits in 255 bytes.
    std::string const fits(CIoHandlerNorGuardian::sMaxNameLength - 7, 'n');
    // The prefix pers_ and the interface If take the 7 bytes left free, so the name has exactly
    // sMaxNameLength bytes. The suffix tmp adds 3 to reach 255, which puts the limit at 252.
    int const index = holder.guardian()->registerFile(persKey(fits.c_str(), "If"), 2);
    ASSERT_GE(index, 0);
    EXPECT_EQ(holder.guardian()->tempPath(index).getLeaf().getByteLength(), 255u);

    // A path counts when it names a direct child of an area; parent steps and subdirectories do
    // not.
    EXPECT_TRUE(holder.guardian()->isAreaFile((w.normal + "/pers_x").c_str()));
    EXPECT_FALSE(holder.guardian()->isAreaFile((w.normal + "/../pers_x").c_str()));
    EXPECT_FALSE(holder.guardian()->isAreaFile((w.normal + "/sub/pers_x").c_str()));
    EXPECT_FALSE(holder.guardian()->isAreaFile((w.normal + "/..").c_str()));
}

TEST(Guardian, HandlerFactoryBySlot)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    ZyTrackedRef ref;
    // Slots -1 and 29 lie just outside the accepted range, whose upper end, 28, is used below.
    EXPECT_FALSE(createIoHandler(ref, holder, persKey("App", "If"), -1));
    EXPECT_FALSE(createIoHandler(ref, holder, persKey("App", "If"), 29));
    ASSERT_TRUE(createIoHandler(ref, holder, persKey("App", "If"), 1));
    EXPECT_NE(dynamic_cast<CIoHandlerNone*>(ref.as<CIoHandler>()), nullptr);
    ASSERT_TRUE(createIoHandler(ref, holder, persKey("App", "If"), 28));
    CIoHandlerNor* nor = dynamic_cast<CIoHandlerNor*>(ref.as<CIoHandler>());
    ASSERT_NE(nor, nullptr);
    EXPECT_EQ(nor->guardian(), holder.guardian());
    // Slot 28 gives 22 after subtracting 6: profile 5, remainder 2, hence a pers file in the early
    // area.
    EXPECT_STREQ(holder.guardian()->fileNameOf(nor->index()).getBuffer(), "pers_AppIf_5");
    EXPECT_TRUE(holder.guardian()->isEarly(nor->index()));
}
