// Stored settings (3N+1 and address-based forms) and text settings files.
#include "CaptureChannel.hpp"

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <cstdio>
#include <link.h>
#include <map>
#include <set>
#include <string>

// This scope belongs to the library, which writes its own diagnostics to it. The fixture raises
// its level and reads those messages back.
extern CZyTraceScopeDef gsTraceServerScopeDef_imp_sys_tracesrv_CZyTraceScopeManager_persistence;

// These two have static storage, so their addresses lie inside the loaded program and can be
// written as an offset from its base. The scopes that other tests create on the stack could not
// be.
CZyTraceScopeDef gsTraceServerScopeDef_pt_program_a("pt_program", "a");
CZyTraceScopeDef gsTraceServerScopeDef_pt_program_b("pt_program", "b");
// The address of this pointer, not that of the scope, goes into the indirect entry of the address
// form.
CZyTraceScopeDef* gpPtProgramB = &gsTraceServerScopeDef_pt_program_b;

using tctest::CaptureChannel;
using tctest::Record;

namespace
{
// Stands in for the files on disk, with one string per process name. It also notes deletions and
// the root, which lets tests tell a load that failed from a load that was never tried.
class MemoryStorage : public IZyTracePersistence
{
public:
    bool load(const char* name, CZyByteStream& target) override
    {
        // Cleared before the lookup, so an unknown name leaves an empty stream. An existing but
        // empty entry gives an empty stream as well, but returns true.
        target.clear();
        auto it = files.find(name);
        if (it == files.end())
            return false;
        target.write(it->second.data(), static_cast<unsigned>(it->second.size()));
        return true;
    }
    bool store(const char* name, CZyByteStream& data) override
    {
        // The length is passed because stored settings contain NUL bytes.
        files[name] = std::string(reinterpret_cast<const char*>(data.getData()), data.getLength());
        return true;
    }
    bool kill(const char* name) override
    {
        // Counts the calls, not the entries removed: deleting an unknown name counts and succeeds
        // too.
        ++kills;
        files.erase(name);
        return true;
    }
    bool isKillRequired() const override { return false; }
    // A null root is noted as a text of its own, which keeps "set to the default" apart from "not
    // called".
    void setRoot(const char* d) override { root = d != nullptr ? d : "(default)"; }

    std::map<std::string, std::string> files;
    int kills = 0;
    std::string root;
};

struct SObject
{
    std::uintptr_t base;
    std::string name;
};

std::vector<SObject> objects()
{
    std::vector<SObject> v;
    // The lambda captures nothing, as it must convert to a plain function pointer; the vector
    // travels through the data argument. Returning 0 lets the iteration go on to the next object.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data)
        {
            static_cast<std::vector<SObject>*>(data)->push_back({info->dlpi_addr, info->dlpi_name});
            return 0;
        },
        &v);
    return v;
}

// The loaded object holding an address (its dl_iterate_phdr entry).
const SObject* objectOf(const void* address)
{
    // Taken once, at the first call. Objects loaded later are not found, and the returned pointers
    // stay valid because the vector is not changed afterwards.
    static std::vector<SObject> all = objects();
    Dl_info info;
    if (dladdr(address, &info) == 0)
        return nullptr;
    for (const SObject& o : all)
        if (o.base == reinterpret_cast<std::uintptr_t>(info.dli_fbase))
            return &o;
    return nullptr;
}

// Bytes in the order of the machine, so 13 becomes 0d 00 00 00 on a little-endian one.
std::string u32(uint32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Builds one entry of 8 bytes: four of offset from the base of the object, then the indirect flag,
// level, media and auxiliary. The offset does not depend on where the object was loaded, but it
// has to fit into 32 bits.
std::string entry(std::uintptr_t address, std::uintptr_t base, bool indirect, uint8_t level, uint8_t media, uint8_t aux)
{
    std::string e = u32(static_cast<uint32_t>(address - base));
    e += static_cast<char>(indirect ? 1 : 0);
    e += static_cast<char>(level);
    e += static_cast<char>(media);
    e += static_cast<char>(aux);
    return e;
}

// The fixture plugs a capturing channel and the storage in memory into the helper and scope
// manager, which are shared by the whole process. Tests act through these two and then look at the
// scopes, the captured records, the slog or the storage. As scopes outlive a test, one that
// changes the settings of a global scope sets them back at its end.
class Persistence : public ::testing::Test
{
protected:
    plat::test::World world;
    CaptureChannel channel;
    MemoryStorage storage;
    CZyTraceHelper* helper = nullptr;
    CZyTraceScopeManager& scopes = *CZyTraceScopeManager::getInstance();
    CZyTraceScopeDef& diag = gsTraceServerScopeDef_imp_sys_tracesrv_CZyTraceScopeManager_persistence;

    void SetUp() override
    {
        world.enableSlog("local");
        helper = CZyTraceHelper::getInstance();
        helper->setChannel(&channel);
        helper->setPersistence(&storage);
        helper->setProcessName("proc");
        scopes.setSilent(false);
        diag.setLevel(0x62);
        // Counted as sent already, so that its first diagnostic is not accompanied by an
        // announcement and tests can compare exact record counts.
        diag.mState = CZyTraceScopeDef::STATE_SENT;
    }
    void TearDown() override
    {
        diag.setLevel(0);
        // The helper outlives the fixture, so its pointers to channel and storage are withdrawn
        // before these members are destroyed.
        helper->setChannel(nullptr);
        helper->setPersistence(nullptr);
        scopes.setSilent(false);
    }

    // Messages have kind 17, with the index of their scope at offset 14 and the text from 16.
    // Filtering by index leaves out messages of other scopes.
    std::vector<std::string> diagnostics()
    {
        std::vector<std::string> out;
        for (const Record& r : channel.records())
            if (r.kind == 17 && r.u16(14) == diag.mIndex)
                out.push_back(r.text(16));
        return out;
    }

    // Looks once without waiting, as the code under test runs in this process and has returned by
    // then.
    bool slogHas(const std::string& text)
    {
        for (const auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Opens for writing from the start, so a second call with the same name replaces the former
    // text. The returned path is needed for the expected messages, which quote it.
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string path = world.dir() + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return path;
    }
};
} // namespace

TEST_F(Persistence, SimpleFormRoundTripsAndBadSizesAreRefused)
{
    CZyTraceScopeDef& a = gsTraceServerScopeDef_pt_program_a;
    a.setLevel(0x42);
    a.mMedia = 0x05;
    a.mAuxiliary = 7;
    helper->storePersistent();
    const std::string stored = storage.files["proc"];
    const unsigned n = scopes.getNumberOfScopes();
    ASSERT_EQ(3 * n + 1, stored.size());
    // The first byte is the silent flag, so the scope with index i starts at 1 + 3 * i: index 2
    // occupies bytes 7 to 9, as level, media and auxiliary.
    EXPECT_EQ(std::string("\x42\x05\x07", 3), stored.substr(1 + 3 * a.mIndex, 3));
    EXPECT_EQ(1, scopes.getSettingsStored());
    std::vector<Record> r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(38, r[0].kind);
    EXPECT_EQ(256, r[0].u16(8));
    EXPECT_EQ(std::string("\x01\x00", 2), r[0].body.substr(10));

    // Changed after storing, so that the values checked below must come from the load.
    a.setLevel(0);
    a.mMedia = 1;
    helper->loadPersistent();
    EXPECT_EQ(0x42, a.mLevel);
    EXPECT_EQ(0x05, a.mMedia);
    EXPECT_EQ(7, a.mAuxiliary);

    struct Case
    {
        std::string data;
        const char* text;
        int severity;
    };
    // The first case is one byte short of 3n + 1. The second has the right size, but 2 is not
    // accepted as the first byte. The third has no bytes at all, which gets a message of its own.
    const Case cases[] = {
        {std::string(3 * n, '\0'), "Binary persistence for 'proc' has invalid format. Expected", 3},
        {std::string("\x02") + std::string(3 * n, '\0'), "Binary persistence for 'proc' has invalid format.", 3},
        {std::string(), "Binary persistence for 'proc' is empty. Expected", 5},
    };
    for (const Case& c : cases)
    {
        channel.clear();
        storage.files["proc"] = c.data;
        // Read again for each case, because every failed load adds a deletion.
        const int kills = storage.kills;
        helper->loadPersistent();
        EXPECT_TRUE(slogHas(c.text)) << c.text;
        EXPECT_EQ(kills + 1, storage.kills); // a failed load deletes the stored file
        std::vector<uint16_t> codes;
        for (const Record& x : channel.records())
            if (x.kind == 38)
                codes.push_back(x.u16(8));
        // The order matters: 259 for the failed load comes first, then 258 for the deletion that
        // follows from it.
        EXPECT_EQ((std::vector<uint16_t>{259, 258}), codes);
        ASSERT_FALSE(diagnostics().empty());
        // Position 0 means that the diagnostic starts with the text, while in the slog it may
        // stand anywhere in the entry.
        EXPECT_EQ(0u, diagnostics()[0].find(c.text));
    }
    // The scope is global, so its settings are put back for the tests that run after this one.
    a.setLevel(0);
    a.mMedia = 1;
    a.mAuxiliary = 0;
}

TEST_F(Persistence, AddressFormMatchesDefinitionsByObjectAndOffset)
{
    CZyTraceScopeDef& a = gsTraceServerScopeDef_pt_program_a;
    // A definition of the library that this program does not refer to (a
    // referenced one would be copied into the program by the linker).
    CZyTraceScopeDef* found = nullptr;
    for (unsigned i = 0; i < scopes.getNumberOfScopes(); ++i)
        if (scopes.getScopeDef(i)->getScopeName() == CZyString("RamWatch_Trace_ZyDebug_dumpVectorRamWatch"))
            found = scopes.getScopeDef(i);
    ASSERT_NE(nullptr, found);
    CZyTraceScopeDef& lib = *found;
    const SObject* program = objectOf(&a);
    const SObject* library = objectOf(&lib);
    ASSERT_NE(nullptr, program);
    ASSERT_NE(nullptr, library);
    // The two must lie in different objects, or the second section of the data would not test the
    // change of base address.
    ASSERT_NE(program->name, library->name);
    // The form starts with these two bytes, and the explicit length keeps the NUL. A number
    // follows that has to fit the executable: 1 is accepted here, while the damaged form with 2 is
    // refused. Then come the count of entries for the program and the entries.
    std::string data("\xDF\x00", 2);
    data += u32(1);
    data += u32(3);
    data += entry(reinterpret_cast<std::uintptr_t>(&a), program->base, false, 0x22, 0x05, 3);
    // Points at the pointer variable with the flag set, so the loader has to read the address of
    // the scope from there.
    data += entry(reinterpret_cast<std::uintptr_t>(&gpPtProgramB), program->base, true, 0x24, 0x01, 4);
    data += entry(reinterpret_cast<std::uintptr_t>(&a), program->base, false, 0x22, 0x05, 3); // same address twice
    // A section for another object is FF, the length of its name, the name, a number and the count
    // of its entries. 13 is the length of "libmissing.so". The 8 bytes of its one entry must be
    // skipped, or the section behind it would not be found.
    data += "\xFF" + u32(13) + "libmissing.so" + u32(0) + u32(1) + std::string(8, '\x11');
    data += "\xFF" + u32(static_cast<uint32_t>(library->name.size())) + library->name + u32(0) + u32(1);
    data += entry(reinterpret_cast<std::uintptr_t>(&lib), library->base, false, 0x40, 0x09, 1);
    storage.files["proc"] = data;
    ASSERT_TRUE(scopes.loadBinaryPersistence(storage, "proc"));
    EXPECT_EQ(0x22, a.mLevel);
    EXPECT_EQ(0x05, a.mMedia);
    EXPECT_EQ(3, a.mAuxiliary);
    EXPECT_EQ(0x24, gsTraceServerScopeDef_pt_program_b.mLevel);
    EXPECT_EQ(0x40, lib.mLevel);
    EXPECT_EQ(0x09, lib.mMedia);
    char line[160];
    // The data has 3 + 1 + 1 = 5 entries. One repeats an address and one belongs to the missing
    // library, which leaves 3 scopes set.
    snprintf(line, sizeof line, "Initialized 3 scopes of %u (bin file count=5) for 'proc'", scopes.getNumberOfScopes());
    EXPECT_TRUE(slogHas(line)) << line;
    bool warned = false;
    for (const std::string& d : diagnostics())
        warned = warned || d == "Missing library for 'libmissing.so'";
    EXPECT_TRUE(warned);
    EXPECT_EQ(1, scopes.getSettingsStored());
    for (CZyTraceScopeDef* d : {&a, &gsTraceServerScopeDef_pt_program_b, &lib})
    {
        d->setLevel(0);
        d->mMedia = 1;
        d->mAuxiliary = 0;
    }
}

TEST_F(Persistence, DamagedAddressFormsGiveTheirCode)
{
    const std::string head = std::string("\xDF\x00", 2) + u32(1);
    struct Case
    {
        std::string data;
        const char* text;
    };
    // Each case breaks one rule. The first announces two entries but brings the bytes of one; the
    // second has a number that does not fit the executable; the third has 0 where a section must
    // start with FF; then come a name of 300 characters, a name of 20 with 5 present, and data
    // that ends inside its first number.
    const Case cases[] = {
        {head + u32(2) + std::string(8, '\0'), "is truncated"},
        {std::string("\xDF\x00", 2) + u32(2) + u32(0), "does not fit to executable built time"},
        {head + u32(0) + std::string("\x00", 1), "has invalid format"},
        {head + u32(0) + "\xFF" + u32(300) + std::string(300, 'l') + u32(0) + u32(0), "has invalid format"},
        {head + u32(0) + "\xFF" + u32(20) + "short", "is truncated"},
        {std::string("\xDF\x00\x01", 3), "is truncated"},
        // A count larger than the data is never reserved for.
        {head + u32(0x7FFFFFFF), "is truncated"},
        // A table of corrupt offsets: nothing they lead to is read or set.
        {head + u32(2) + u32(0x20) + std::string("\x01\x7F\x7F\x7F", 4) + u32(0x10) +
             std::string("\x00\x7F\x7F\x7F", 4),
         "has invalid format"},
        {head + u32(1) + u32(0x10) + std::string("\x00\x7F\x7F\x7F", 4), "has invalid format"},
        // An indirect entry outside every mapping.
        {head + u32(1) + u32(0xFFFFFFF0u) + std::string("\x01\x7F\x7F\x7F", 4), "has invalid format"},
    };
    for (const Case& c : cases)
    {
        storage.files["proc"] = c.data;
        EXPECT_FALSE(scopes.loadBinaryPersistence(storage, "proc")) << c.text;
        EXPECT_TRUE(slogHas(std::string("Binary persistence for 'proc' ") + c.text)) << c.text;
        // A refused form must not count as stored settings, even if a former load in this process
        // had set the mark.
        EXPECT_EQ(0, scopes.getSettingsStored()) << c.text;
    }
    // 7F is the level in all the corrupt entries, so a scope having it would have been set from
    // one of them.
    for (unsigned i = 0; i < scopes.getNumberOfScopes(); ++i)
        EXPECT_NE(0x7F, scopes.getScopeDef(i)->mLevel) << scopes.getScopeDef(i)->getScopeName().getBuffer();
}

TEST_F(Persistence, TextFileSectionsAndInvalidLines)
{
    // The three scopes are created before the load, which can set only what exists at that moment.
    // In the file they go by both parts of the name, as in pt_text_one.
    CZyTraceScopeDef one("pt_text", "one");
    CZyTraceScopeDef two("pt_text", "two");
    CZyTraceScopeDef other("pt_other", "x");
    // Lines ahead of the first section apply, as do those under [*] and under the name of the
    // process, here "proc". The section of another process is skipped, so pt_other gets 62 and not
    // 02. Its line names just the first part, yet reaches the scope pt_other_x.
    const std::string path = writeFile("s.tp", "ZyTracePersistence 1.0.5\n"
                                               "# comment\n"
                                               "pt_text_one 40 05\n"
                                               "\n"
                                               "[someone]\n"
                                               "pt_other 02 01\n"
                                               "[*]\n"
                                               "pt_text_two 20 01 07\n"
                                               "pt_text 4\n"
                                               "pt_none 40 01\n"
                                               "[proc]\n"
                                               "pt_other 62 01\n");
    channel.clear();
    EXPECT_TRUE(scopes.loadTextPersistence(path.c_str()));
    EXPECT_EQ(0x40, one.mLevel);
    EXPECT_EQ(0x05, one.mMedia);
    EXPECT_EQ(0x20, two.mLevel);
    EXPECT_EQ(0x07, two.mAuxiliary);
    EXPECT_EQ(0x62, other.mLevel);
    // A file that was loaded ends silent mode; the refused ones in the next test leave the process
    // silent.
    EXPECT_FALSE(scopes.isSilent());
    std::vector<std::string> d = diagnostics();
    EXPECT_NE(d.end(), std::find(d.begin(), d.end(), path + ":7: Skipping invalid text persistence line 'pt_text 4'"));
    EXPECT_NE(d.end(), std::find(d.begin(), d.end(), path + ":8: No scope matches 'pt_none'"));
}

TEST_F(Persistence, TextFileVersions)
{
    struct Case
    {
        const char* header;
        bool accepted;
        const char* message;
    };
    // The current version is 1.1.0. The same or an older minor version is accepted, as 1.0.5
    // shows; a newer minor or major version is refused, and so is a first line without a version.
    const Case cases[] = {
        {"ZyTracePersistence 1.1.0\n", true, nullptr},
        {"ZyTracePersistence 1.0.5\n", true, nullptr},
        {"ZyTracePersistence 1.2.0\n", false, "requires version 1.2.0, but current version is 1.1.0."},
        {"ZyTracePersistence 2.0.0\n", false, "requires version 2.0.0, but current version is 1.1.0."},
        {"something else\n", false, "does not include version info."},
    };
    for (const Case& c : cases)
    {
        channel.clear();
        const std::string path = writeFile("v.tp", std::string(c.header) + "pt_v 40 01\n");
        EXPECT_EQ(c.accepted, scopes.loadTextPersistence(path.c_str())) << c.header;
        EXPECT_EQ(!c.accepted, scopes.isSilent()) << c.header;
        // Silent mode is left again, so that the next case does not inherit the state of a refused
        // file.
        scopes.setSilent(false);
        if (c.message != nullptr)
        {
            std::vector<std::string> d = diagnostics();
            // Asserted first, because back() on an empty vector is undefined.
            ASSERT_FALSE(d.empty());
            EXPECT_EQ("Unable to load text trace persistence: '" + path + "' " + c.message, d.back());
        }
    }
    EXPECT_FALSE(scopes.loadTextPersistence((world.dir() + "/missing.tp").c_str()));
    scopes.setSilent(false);
}

TEST_F(Persistence, LargeTextFilesAreReadInChunksWithoutCuttingLines)
{
    std::string text = "ZyTracePersistence 1.1.0\n";
    std::vector<std::string> patterns;
    // The growing numbers give lines of different lengths, so the ends of the chunks fall at
    // different places within a line. No scope has such a name, so each line must come back as one
    // diagnostic.
    for (int i = 0; text.size() < 10000; ++i)
    {
        patterns.push_back("pt_nomatch_" + std::to_string(i * 7919));
        text += patterns.back() + " 40 01\n";
    }
    const std::string path = writeFile("big.tp", text);
    channel.clear();
    EXPECT_TRUE(scopes.loadTextPersistence(path.c_str()));
    // A multiset also notices a line handled twice, and a line that was cut would appear under a
    // wrong name.
    std::multiset<std::string> seen;
    for (const std::string& d : diagnostics())
    {
        const size_t q = d.find("No scope matches '");
        ASSERT_NE(std::string::npos, q) << d;
        // 18 is the length of the searched text including the opening quote; 19 takes off the
        // closing quote as well.
        seen.insert(d.substr(q + 18, d.size() - q - 19));
    }
    EXPECT_EQ(std::multiset<std::string>(patterns.begin(), patterns.end()), seen);
}

TEST_F(Persistence, OptionsDecideWhatIsLoaded)
{
    const std::string tp = writeFile("o.tp", "ZyTracePersistence 1.1.0\n");
    const std::string tpOption = "--tp=" + tp;
    struct Case
    {
        std::vector<const char*> argv;
        const char* env;
        std::string root; // "" = no stored settings loaded
    };
    // Stored settings are loaded when no option is given, and then the root stays as it was. A
    // text file alone switches them off, but the environment variable brings them back with its
    // own root. --bp without a path asks for the default root, and an option that merely starts
    // with --bp loads nothing.
    const Case cases[] = {
        {{"prog", tpOption.c_str()}, nullptr, ""},
        {{"prog"}, nullptr, "unchanged"},
        {{"prog", "--bp"}, nullptr, "(default)"},
        {{"prog", "--bp=/some/where"}, nullptr, "/some/where"},
        {{"prog", tpOption.c_str()}, "/from/env", "/from/env"},
        {{"prog", "--bpx"}, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        if (c.env != nullptr)
            setenv("TRACE_BINARY_PERSISTENCE_ROOT", c.env, 1);
        storage.root = "unchanged";
        storage.files["proc"] = "x"; // a load fails and deletes it
        // The deletion that follows a failed load is the sign that a load was tried, so the count
        // is compared before and after.
        const int kills = storage.kills;
        helper->initialize(static_cast<int>(c.argv.size()), c.argv.data(), true);
        // Removed before the checks, so that the variable cannot reach the next case.
        unsetenv("TRACE_BINARY_PERSISTENCE_ROOT");
        if (c.root.empty())
        {
            EXPECT_EQ(kills, storage.kills) << c.argv.back();
        }
        else
        {
            EXPECT_EQ(kills + 1, storage.kills) << c.argv.back();
            EXPECT_EQ(c.root, storage.root) << c.argv.back();
        }
        scopes.setSilent(false);
    }
    // Without kept options a reload loads only the stored settings.
    const char* const argv[] = {"prog", tpOption.c_str()};
    EXPECT_EQ(0, helper->initialize(2, argv, false));
    EXPECT_TRUE(helper->getKeptOptions().empty());
    scopes.setSilent(false);
}

TEST_F(Persistence, ChannelOptions)
{
    struct Case
    {
        const char* arg;
        unsigned buffer, cache;
        bool ring;
    };
    // 20 is accepted and 21 is not: a value out of range gives 0 and is not cut down to the limit.
    // Text and negative numbers give 0 too.
    const Case cases[] = {
        {"--buffsize=20", 20, 0, false},  {"--buffsize=0", 0, 0, false},     {"--buffsize=21", 0, 0, false},
        {"--trcbuffsize=3", 3, 0, false}, {"--trccachesize=0", 0, 0, false}, {"--trccachesize=7", 0, 7, false},
        {"--trcringbuf", 0, 0, true},     {"--buffsize=x5", 0, 0, false},    {"--buffsize=-1", 0, 0, false},
    };
    // No storage is attached, so initialize() deals with the channel options and loads no stored
    // settings.
    helper->setPersistence(nullptr);
    for (const Case& c : cases)
    {
        // A new channel for each case, since a refused option could otherwise leave the value of
        // the case before in place.
        CaptureChannel fresh;
        helper->setChannel(&fresh);
        const char* const argv[] = {"prog", c.arg, "--trace-startup-delay=250"};
        helper->initialize(3, argv, false);
        EXPECT_EQ(c.buffer, fresh.bufferSize) << c.arg;
        EXPECT_EQ(c.cache, fresh.cacheSize) << c.arg;
        EXPECT_EQ(c.ring, fresh.ring) << c.arg;
        // The delay stands behind the tested option, so this shows that a refused option does not
        // stop the reading of the next one.
        EXPECT_EQ(250u, helper->getStartupDelay());
    }
    // The last local channel is gone by now, so the helper must be given one that is still alive.
    helper->setChannel(&channel);
}

TEST(DefaultPersistence, FileNamesAndRoot)
{
    CZyDefaultBinaryTracePersistence p;
    char name[1024];
    // The file name is the root, "/persistTrace", the process name and ".bin". The caller provides
    // the buffer.
    p.getFilename("app", name);
    EXPECT_STREQ("/Zypersistence/persistTraceapp.bin", name);
    p.setRoot("/tmp/x");
    p.getFilename("app", name);
    EXPECT_STREQ("/tmp/x/persistTraceapp.bin", name);
    // A null root brings the default back; it does not leave the root empty.
    p.setRoot(nullptr);
    EXPECT_STREQ("/Zypersistence", p.getRoot());
}
