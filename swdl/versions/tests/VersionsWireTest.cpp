// Byte forms of the version-info, version-manager and interface-watch
// interfaces on the service-interface wire, against vectors written out:
// the framework shape's wire streams and, for the version-info list, the
// class-library shape's streams too.
#include <interfaces/DSIAdminDSIForms.hpp>
#include <interfaces/DSYSReleaseKeeperDSIForms.hpp>
#include <interfaces/DSYSReleaseKeeperEvents.hpp>
#include <interfaces/DSYSVersionInfoClient.hpp>
#include <interfaces/DSYSVersionInfoClientDSIForms.hpp>

#include <testkit/WireStreams.hpp>

#include <svclink/DSIStream.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
namespace VI = DSYSVersionInfoClient;
namespace RK = DSYSReleaseKeeper;
typedef std::vector<unsigned char> tWireBytes;

tWireBytes classLibraryWritten(VI::tVersionInfoList const& list)
{
    CDSIOStream s;
    VI::DSIWritetVersionInfoList(s, list);
    return tWireBytes(s.getPayload(), s.getPayload() + s.getLength());
}

// A class-library message whose payload (after the event information) is bytes.
CDSIIStream classLibraryHolding(tWireBytes const& bytes)
{
    DSI::MessageHeader header;
    header.cmd = DSI::DataResponse;
    unsigned const size = 16u + static_cast<unsigned>(bytes.size());
    unsigned char* body = static_cast<unsigned char*>(std::malloc(size));
    std::memset(body, 0, 16);
    if (!bytes.empty())
    {
        std::memcpy(body + 16, bytes.data(), bytes.size());
    }
    header.packetLength = size;
    return CDSIIStream(header, body, size);
}

bool sameEntry(VI::SVersionInfoEntry const& e, char const* name, char const* version, int type)
{
    return std::strcmp(e.mVersionName.getBuffer(), name) == 0 && std::strcmp(e.mVersion.getBuffer(), version) == 0 &&
           static_cast<int>(e.mVersionType) == type;
}

struct SListVector
{
    char const* what;
    tWireBytes bytes;
    // the entries read back; empty for a refused count
    std::vector<VI::SVersionInfoEntry> entries;
    bool writable; // our writer gives exactly these bytes
};
} // namespace

TEST(VersionsWire, VersionInfoListInBothShapes)
{
    VI::SVersionInfoEntry const ifs(CZyString("IFS"), CZyString("1.0"), VI::VT_HWID_INTERNAL);
    VI::SVersionInfoEntry const padded(CZyString("ab"), CZyString(""), VI::VT_SYSTEM);
    std::vector<SListVector> const vectors = {
        {"one entry IFS 1.0 3",
         {1, 0, 0, 0, 4, 0, 0, 0, 'I', 'F', 'S', 0, 4, 0, 0, 0, '1', '.', '0', 0, 3, 0, 0, 0},
         {ifs},
         true},
        {"padding before a length, an empty string",
         {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},
         {padded},
         true},
        {"a count of 0", {0, 0, 0, 0}, {}, true},
        {"a negative count", {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'I', 'F', 'S', 0}, {}, false},
        {"a count the 8 bytes left cannot hold", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false},
        {"a count of 2 with one entry's bytes",
         {2, 0, 0, 0, 4, 0, 0, 0, 'I', 'F', 'S', 0, 4, 0, 0, 0, '1', '.', '0', 0, 3, 0, 0, 0},
         {},
         false},
    };
    for (SListVector const& v : vectors)
    {
        SCOPED_TRACE(v.what);
        VI::tVersionInfoList list;
        for (VI::SVersionInfoEntry const& e : v.entries)
        {
            list.push_back(e);
        }
        if (v.writable)
        {
            EXPECT_EQ(v.bytes, fwtest::wireOf([&](CZyDSIOStream& s) { VI::DSIWritetVersionInfoList(s, list); }));
            EXPECT_EQ(v.bytes, classLibraryWritten(list));
        }
        // Readers start from a list that holds something: a refused count empties it.
        VI::tVersionInfoList fw;
        fw.push_back(ifs);
        fwtest::CWireMessage message(v.bytes, 0u);
        VI::DSIReadtVersionInfoList(message.in(), fw);
        EXPECT_FALSE(message.in().isReadFailed());
        VI::tVersionInfoList lib;
        lib.push_back(ifs);
        CDSIIStream in = classLibraryHolding(v.bytes);
        VI::DSIReadtVersionInfoList(in, lib);
        EXPECT_EQ(0, in.getError());
        for (VI::tVersionInfoList const* got : {&fw, &lib})
        {
            ASSERT_EQ(v.entries.size(), got->size());
            for (std::size_t i = 0; i < v.entries.size(); ++i)
            {
                EXPECT_TRUE(sameEntry((*got)[i], v.entries[i].mVersionName.getBuffer(),
                                      v.entries[i].mVersion.getBuffer(), v.entries[i].mVersionType));
            }
        }
    }
}

TEST(VersionsWire, DefaultEntryStreamsUndefined)
{
    VI::SVersionInfoEntry const entry;
    tWireBytes const expected = {10,  0,   0,   0,   'U', 'N', 'D', 'E', 'F',  'I',  'N',  'E',
                                 'D', 0,   0,   0,   10,  0,   0,   0,   'U',  'N',  'D',  'E',
                                 'F', 'I', 'N', 'E', 'D', 0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(expected, fwtest::wireOf([&](CZyDSIOStream& s) { VI::DSIWriteSVersionInfoEntry(s, entry); }));
    EXPECT_TRUE(sameEntry(entry, "UNDEFINED", "UNDEFINED", -1));
}

TEST(VersionsWire, ReleaseKeeperListAndReadyByte)
{
    RK::tVersionPairList pairs;
    pairs.push_back(RK::SVersionPair(CZyString("IFS"), CZyString("1.0")));
    pairs.push_back(RK::SVersionPair(CZyString("X"), CZyString("")));
    tWireBytes const listBytes = {2,   0,   0,   0, 4, 0, 0, 0, 'I', 'F', 'S', 0, 4, 0, 0, 0,
                                  '1', '.', '0', 0, 2, 0, 0, 0, 'X', 0,   0,   0, 0, 0, 0, 0};
    EXPECT_EQ(listBytes, fwtest::wireOf([&](CZyDSIOStream& s) { RK::DSIWritetVersionPairList(s, pairs); }));
    RK::tVersionPairList back;
    fwtest::CWireMessage message(listBytes, 0u);
    RK::DSIReadtVersionPairList(message.in(), back);
    ASSERT_EQ(2u, back.size());
    EXPECT_STREQ("IFS", back[0].mName.getBuffer());
    EXPECT_STREQ("1.0", back[0].mVersion.getBuffer());
    EXPECT_STREQ("X", back[1].mName.getBuffer());
    EXPECT_STREQ("", back[1].mVersion.getBuffer());

    // The attribute's value is one byte, without padding.
    CDSYSReleaseKeeperResponse ready;
    ready.mUpdateId = static_cast<tZyInt32>(RK::UPD_ID_VersionsReady);
    ready.mVersionsReady.VersionsReady = 1;
    EXPECT_EQ(tWireBytes{1}, fwtest::wireOf([&](CZyDSIOStream& s) { RK::toDSI(s, ready); }));
    CDSYSReleaseKeeperResponse readBack;
    readBack.mUpdateId = static_cast<tZyInt32>(RK::UPD_ID_VersionsReady);
    fwtest::CWireMessage byte(tWireBytes{1}, 0u);
    RK::fromDSI(byte.in(), readBack);
    EXPECT_EQ(1, readBack.mVersionsReady.VersionsReady);
}

TEST(VersionsWire, AdminMatchListWithShortsAtEvenOffsets)
{
    DSIAdmin::tInterfaceMatchList list;
    list.push_back(DSIAdmin::SInterfaceMatch(CZyString("A.B"), 1, 2));
    list.push_back(DSIAdmin::SInterfaceMatch(CZyString("CD.E"), 3, 4));
    tWireBytes const bytes = {2, 0, 0, 0, 4, 0,   0,   0,   'A', '.', 'B', 0, 1, 0, 2,
                              0, 5, 0, 0, 0, 'C', 'D', '.', 'E', 0,   0,   3, 0, 4, 0};
    EXPECT_EQ(bytes, fwtest::wireOf([&](CZyDSIOStream& s) { DSIAdmin::DSIWritetInterfaceMatchList(s, list); }));
    DSIAdmin::tInterfaceMatchList back;
    fwtest::CWireMessage message(bytes, 0u);
    DSIAdmin::DSIReadtInterfaceMatchList(message.in(), back);
    ASSERT_EQ(2u, back.size());
    EXPECT_STREQ("CD.E", back[1].mName.getBuffer());
    EXPECT_EQ(3, back[1].mMajor);
    EXPECT_EQ(4, back[1].mMinor);
}
