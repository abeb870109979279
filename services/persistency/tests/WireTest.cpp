// Byte vectors of the persistency and error-memory interfaces: the
// service-interface wire form and the framework's stream form.
#include <interfaces/DSYSErrorMemoryAppDSIForms.hpp>
#include <interfaces/DSYSPersistencyAdminDSIForms.hpp>
#include <interfaces/DSYSPersistencyAdminEvents.hpp>
#include <interfaces/DSYSPersistencyDSIForms.hpp>
#include <interfaces/DSYSPersistencyEvents.hpp>

#include <corekit/ZyByteStream.hpp>
#include <testkit/WireStreams.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
typedef fwtest::tWire tPersWire;

// Little-endian byte vectors, written out field by field.
class CBytes
{
public:
    CBytes& u8(unsigned v)
    {
        mB.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    CBytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
    CBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    CBytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    CBytes& text(std::string const& s)
    {
        mB.insert(mB.end(), s.begin(), s.end());
        return *this;
    }
    CBytes& pad(unsigned n)
    {
        mB.insert(mB.end(), n, 0);
        return *this;
    }
    tPersWire const& get() const { return mB; }

private:
    tPersWire mB;
};

CZyBuffer wireBuffer(std::string const& s)
{
    CZyBuffer b(static_cast<unsigned int>(s.size()));
    if (!s.empty())
        b.copyTo(s.data(), static_cast<unsigned int>(s.size()), 0);
    return b;
}

DSYSPersistency::PersistencyPack const kWirePack(0x11223344u, 4, 1, 2, 3, 0x40u, 5, wireBuffer("ab"));

DSYSErrorMemoryApp::ErrorMemoryTest wireTest()
{
    DSYSErrorMemoryApp::ErrorMemoryTest t;
    t.dtcId = 0x04431001u;
    t.testResult = 1;
    t.environmentData = wireBuffer(std::string("\x40\x42\x01\x00\x01", 5));
    t.name = "Pers";
    t.versionMajor = 1;
    t.versionMinor = 1;
    return t;
}
} // namespace

TEST(PersWire, ServiceInterfaceVectors)
{
    using namespace DSYSPersistency;
    sUnionRequestStoreData store;
    store.operationId = 0x01000001u;
    store.scope = 4;
    store.packs.push_back(kWirePack);
    sUnionRequestStoreData empty;
    sUnionRequestRegisterLogin login;
    login.interfaceName = "x";
    sUnionResponseFlush flush;
    flush.result = -1;
    flush.flushId = 7;
    DSYSErrorMemoryApp::ErrorMemoryTest const t = wireTest();
    DSYSErrorMemoryApp::ErrorMemoryEvent event;
    event.dtcId = t.dtcId;
    event.testResult = t.testResult;
    event.environmentData = t.environmentData;
    event.name = t.name;
    event.versionMajor = 1;
    event.versionMinor = 1;
    event.delay = 250000;
    CDSYSPersistencyAdminResponse profile;
    profile.mUpdateId = static_cast<tZyInt32>(DSYSPersistencyAdmin::UPD_ID_Profile);
    profile.mProfile.Profile = 3;
    CDSYSPersistencyAdminResponse count;
    count.mUpdateId = static_cast<tZyInt32>(DSYSPersistencyAdmin::UPD_ID_NumOfProfile);
    count.mNumOfProfile.NumOfProfile = 5;

    // id 0, scope 4, version 8, 2 bytes of padding at 14, operation 16, index 20, data 24
    tPersWire const pack =
        CBytes().u32(0x11223344u).u32(4).u16(1).u16(2).u16(3).pad(2).u32(0x40).u32(5).u32(2).text("ab").get();
    struct SCase
    {
        char const* name;
        std::function<void(CZyDSIOStream&)> write;
        tPersWire expected;
    } const cases[] = {
        {"PersistencyPack", [](CZyDSIOStream& s) { DSIWritePersistencyPack(s, kWirePack); }, pack},
        {"requestStoreData with one pack", [&](CZyDSIOStream& s) { WriteRequestStoreDataArgList(s, store); },
         CBytes().u32(0x01000001u).u32(4).u32(1).text(std::string(pack.begin(), pack.end())).get()},
        {"empty vector", [&](CZyDSIOStream& s) { WriteRequestStoreDataArgList(s, empty); },
         CBytes().u32(0).u32(0).u32(0).get()},
        {"empty string, then one with its NUL", [&](CZyDSIOStream& s) { WriteRegisterLoginArgList(s, login); },
         CBytes().u32(0).u32(2).text("x").u8(0).get()},
        {"responseFlush", [&](CZyDSIOStream& s) { WriteResponseFlushArgList(s, flush); },
         CBytes().u32(0xFFFFFFFFu).u32(7).get()},
        {"Profile attribute", [&](CZyDSIOStream& s) { DSYSPersistencyAdmin::toDSI(s, profile); }, CBytes().u8(3).get()},
        {"NumOfProfile attribute", [&](CZyDSIOStream& s) { DSYSPersistencyAdmin::toDSI(s, count); },
         CBytes().u8(5).get()},
        {"ErrorMemoryEvent with its delay",
         [&](CZyDSIOStream& s) { DSYSErrorMemoryApp::DSIWriteErrorMemoryEvent(s, event); },
         CBytes()
             .u32(0x04431001u)
             .u32(1)
             .u32(5)
             .text(std::string("\x40\x42\x01\x00\x01", 5))
             .pad(3)
             .u32(5)
             .text("Pers")
             .u8(0)
             .pad(1)
             .u16(1)
             .u16(1)
             .pad(2)
             .u32(250000)
             .get()},
    };
    for (SCase const& c : cases)
    {
        EXPECT_EQ(c.expected, fwtest::wireOf(c.write)) << c.name;
    }

    // And back: the request reads as it was written.
    fwtest::CWireMessage m(fwtest::wireOf([&](CZyDSIOStream& s) { WriteRequestStoreDataArgList(s, store); }));
    sUnionRequestStoreData read;
    ReadRequestStoreDataArgList(m.in(), read);
    EXPECT_FALSE(m.in().errorOccured());
    ASSERT_EQ(1u, read.packs.size());
    EXPECT_TRUE(read.packs[0] == kWirePack);
}

TEST(PersWire, CountsBeyondThePayloadFailTheReadWithoutAllocating)
{
    using namespace DSYSPersistency;
    struct SCase
    {
        char const* name;
        tPersWire payload;
    } const cases[] = {
        {"a million packs announced, one there", CBytes().u32(1).u32(4).u32(1000000).text(std::string(32, '\0')).get()},
        {"a pack cut in its data",
         CBytes().u32(1).u32(4).u32(1).u32(7).u32(4).pad(8).u32(0).u32(0).u32(100).text("ab").get()},
        {"a huge buffer length", CBytes().u32(1).u32(4).u32(1).pad(24).u32(0xFFFFFFF0u).get()},
    };
    for (SCase const& c : cases)
    {
        fwtest::CWireMessage m(c.payload);
        sUnionRequestStoreData read;
        ReadRequestStoreDataArgList(m.in(), read);
        EXPECT_TRUE(m.in().errorOccured()) << c.name;
        EXPECT_LE(read.packs.size(), 2u) << c.name;
    }
}

TEST(PersWire, FrameworkStreamFormOfEachRecord)
{
    using namespace DSYSPersistency;
    PersistencyLogin const login(CZyString("App"), CZyString());
    PersistencyClientKey const key(CZyString("A"), CZyString("I"), 4, 2, 9);
    PersistencyClientData const data(CZyString("A"), CZyString("I"), 4, 2, 9, 3, 0x140u, 0, wireBuffer("z"));
    DSYSErrorMemoryApp::ErrorMemoryTest const test = wireTest();
    DSYSErrorMemoryApp::ErrorMemoryEntry entry;
    entry.dtcId = 1;
    entry.testResult = 2;
    entry.name = "n";
    entry.versionMajor = 1;
    entry.versionMinor = 1;
    entry.qualification0 = 0x0102030405060708ull;
    entry.qualification1 = 9;
    entry.qualificationFlags = 0xAB;
    struct SCase
    {
        char const* name;
        std::function<void(IZyOStream&)> write;
        tPersWire expected;
    } const cases[] = {
        {"PersistencyPack", [](IZyOStream& s) { ZyWritePersistencyPack(s, kWirePack); },
         CBytes().u32(0x11223344u).u32(4).u16(1).u16(2).u16(3).u32(0x40).u32(5).u32(2).text("ab").get()},
        {"PersistencyLogin", [&](IZyOStream& s) { ZyWritePersistencyLogin(s, login); },
         CBytes().u32(3).text("App").u32(0).get()},
        {"PersistencyClientKey", [&](IZyOStream& s) { ZyWritePersistencyClientKey(s, key); },
         CBytes().u32(1).text("A").u32(1).text("I").u32(4).u8(2).u32(9).get()},
        {"PersistencyClientData", [&](IZyOStream& s) { ZyWritePersistencyClientData(s, data); },
         CBytes()
             .u32(1)
             .text("A")
             .u32(1)
             .text("I")
             .u32(4)
             .u8(2)
             .u32(9)
             .u16(3)
             .u32(0x140)
             .u32(0)
             .u32(1)
             .text("z")
             .get()},
        {"ErrorMemoryTest", [&](IZyOStream& s) { DSYSErrorMemoryApp::ZyWriteErrorMemoryTest(s, test); },
         CBytes()
             .u32(0x04431001u)
             .u32(1)
             .u32(5)
             .text(std::string("\x40\x42\x01\x00\x01", 5))
             .u32(4)
             .text("Pers")
             .u16(1)
             .u16(1)
             .get()},
        {"ErrorMemoryEntry", [&](IZyOStream& s) { DSYSErrorMemoryApp::ZyWriteErrorMemoryEntry(s, entry); },
         CBytes().u32(1).u32(2).u32(0).u32(1).text("n").u16(1).u16(1).u64(0x0102030405060708ull).u64(9).u8(0xAB).get()},
    };
    for (SCase const& c : cases)
    {
        CZyByteStream s;
        c.write(s);
        EXPECT_EQ(c.expected, tPersWire(s.getData(), s.getData() + s.getLength())) << c.name;
    }
}
