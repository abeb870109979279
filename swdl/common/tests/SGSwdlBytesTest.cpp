// SGSwdl's two byte forms against vectors written out by hand: the
// framework stream (no alignment, flags one byte) and the service-interface
// wire (items aligned to their size, flags 32-bit words, strings with NUL).
#include <interfaces/SGSwdlDSIForms.hpp>
#include <interfaces/SGSwdlEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
typedef std::vector<int> tSgExpected;
int const kAny = -1; // an alignment byte of any value

::testing::AssertionResult sameBytes(tSgExpected const& expected, fwtest::tWire const& got)
{
    bool same = expected.size() == got.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
    {
        same = expected[i] == kAny || expected[i] == got[i];
    }
    if (same)
    {
        return ::testing::AssertionSuccess();
    }
    std::string text;
    char b[4];
    for (unsigned char c : got)
    {
        std::snprintf(b, sizeof b, "%02x ", c);
        text += b;
    }
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes: " << text;
}

fwtest::tWire withFill(tSgExpected const& e, int fill = 0xEE)
{
    fwtest::tWire w;
    for (int v : e)
    {
        w.push_back(static_cast<unsigned char>(v == kAny ? fill : v));
    }
    return w;
}

fwtest::tWire frameworkBytes(std::function<void(IZyOStream&)> const& write)
{
    CZyByteStream s;
    write(s);
    return fwtest::tWire(s.getData(), s.getData() + s.getLength());
}

CZyByteStream frameworkHolding(fwtest::tWire const& bytes)
{
    CZyByteStream s;
    if (!bytes.empty())
    {
        s.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    return s;
}

CZyBuffer bytesBuffer(std::vector<tZyUInt8> const& v)
{
    CZyBuffer b;
    b.copyTo(v.data(), static_cast<unsigned>(v.size()), 0);
    return b;
}

SGSwdl::DataObjectInfo sampleInfo()
{
    SGSwdl::DataObjectInfo info;
    info.objectId = 5;
    info.name = "abc";
    info.errorCode = 0x3016;
    info.progress = 100;
    info.finished = true;
    info.deleted = true;
    info.moduleId = 0x0102;
    info.parameters.push_back(SGSwdl::KeyValue("k", "v"));
    return info;
}

// Wire: a default info, 40 bytes.
tSgExpected const kDefaultInfoWire = {
    0xFF, 0xFF, 0xFF, 0xFF, // objectId -1
    0,    0,    0,    0,    // name: length 0, no bytes
    0,    0,    kAny, kAny, // errorCode, alignment
    0,    0,    0,    0,    // reserved
    0,    kAny, kAny, kAny, // progress, alignment
    0,    0,    0,    0,    // finished
    0,    0,    0,    0,    // progressReport
    0,    0,    0,    0,    // deleted
    0,    0,    kAny, kAny, // moduleId, alignment
    0,    0,    0,    0,    // no parameters
};

// Wire: sampleInfo, 58 bytes.
tSgExpected const kSampleInfoWire = {
    5,    0,    0,    0,                          // objectId
    4,    0,    0,    0,    'a', 'b', 'c',  0,    // name: length 4, the letters and NUL
    0x16, 0x30, kAny, kAny,                       // errorCode
    0,    0,    0,    0,                          // reserved
    100,  kAny, kAny, kAny,                       // progress
    1,    0,    0,    0,                          // finished
    0,    0,    0,    0,                          // progressReport
    1,    0,    0,    0,                          // deleted
    0x02, 0x01, kAny, kAny,                       // moduleId
    1,    0,    0,    0,                          // one parameter
    2,    0,    0,    0,    'k', 0,   kAny, kAny, // key
    2,    0,    0,    0,    'v', 0,               // value
};

// Framework stream: sampleInfo, 35 bytes.
tSgExpected const kSampleInfoFramework = {
    5,    0,    0, 0,                // objectId
    3,    0,    0, 0, 'a', 'b', 'c', // name
    0x16, 0x30,                      // errorCode
    0,    0,    0, 0,                // reserved
    100,                             // progress
    1,    0,    1,                   // finished, progressReport, deleted
    0x02, 0x01,                      // moduleId
    1,    0,    0, 0,                // one parameter
    1,    0,    0, 0, 'k',           // key
    1,    0,    0, 0, 'v',           // value
};

TEST(SGSwdlBytes, DataObjectInfoInBothForms)
{
    SGSwdl::DataObjectInfo const none;
    EXPECT_EQ(-1, none.objectId);
    EXPECT_TRUE(sameBytes(kDefaultInfoWire,
                          fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::DSIWriteDataObjectInfo(s, none); })));
    SGSwdl::DataObjectInfo const info = sampleInfo();
    EXPECT_TRUE(
        sameBytes(kSampleInfoWire, fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::DSIWriteDataObjectInfo(s, info); })));
    EXPECT_TRUE(sameBytes(kSampleInfoFramework,
                          frameworkBytes([&](IZyOStream& s) { SGSwdl::ZyWriteDataObjectInfo(s, info); })));

    // Reading the written-out bytes; a flag word 7 reads as true.
    tSgExpected seven = kSampleInfoWire;
    seven[28] = 7;
    fwtest::CWireMessage wire(withFill(seven), 0u);
    SGSwdl::DataObjectInfo read;
    SGSwdl::DSIReadDataObjectInfo(wire.in(), read);
    EXPECT_FALSE(wire.in().isReadFailed());
    SGSwdl::DataObjectInfo expected = info;
    expected.progressReport = true; // the word 7
    EXPECT_TRUE(read == expected);
    EXPECT_TRUE(read.progressReport);

    CZyByteStream fw = frameworkHolding(withFill(kSampleInfoFramework));
    SGSwdl::DataObjectInfo fromFramework;
    SGSwdl::ZyReadDataObjectInfo(fw, fromFramework);
    EXPECT_FALSE(fw.isReadFailed());
    EXPECT_TRUE(fromFramework == info);

    // A name of length 0 reads as the empty string.
    fwtest::CWireMessage empty(withFill(kDefaultInfoWire), 0u);
    SGSwdl::DataObjectInfo readNone = info;
    SGSwdl::DSIReadDataObjectInfo(empty.in(), readNone);
    EXPECT_FALSE(empty.in().isReadFailed());
    EXPECT_TRUE(readNone == none);
}

SGSwdl::DataObject sampleObject()
{
    SGSwdl::DataObject o;
    o.name = "n";
    o.type = 2;
    o.data = bytesBuffer({0xAA, 0xBB, 0xCC});
    o.size = 3;
    o.parameters.push_back(SGSwdl::KeyValue("a", "1"));
    o.parameters.push_back(SGSwdl::KeyValue("b", ""));
    o.moduleId = 7;
    return o;
}

// Wire: sampleObject, 58 bytes.
tSgExpected const kObjectWire = {
    2,    0, 0, 0, 'n',  0,    kAny, kAny, // name
    2,    0, 0, 0,                         // type
    3,    0, 0, 0, 0xAA, 0xBB, 0xCC,       // data: length and bytes
    kAny, 3, 0, 0, 0,                      // size
    2,    0, 0, 0,                         // two parameters
    2,    0, 0, 0, 'a',  0,    kAny, kAny, // key
    2,    0, 0, 0, '1',  0,    kAny, kAny, // value
    2,    0, 0, 0, 'b',  0,    kAny, kAny, // key
    0,    0, 0, 0,                         // value: empty
    7,    0,                               // moduleId
};

// Wire: a block of object -2, 10 bytes.
tSgExpected const kBlockWire = {0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x01, 0x02};

TEST(SGSwdlBytes, DataObjectAndDataBlock)
{
    SGSwdl::DataObject const object = sampleObject();
    EXPECT_TRUE(
        sameBytes(kObjectWire, fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::DSIWriteDataObject(s, object); })));
    fwtest::CWireMessage in(withFill(kObjectWire), 0u);
    SGSwdl::DataObject read;
    SGSwdl::DSIReadDataObject(in.in(), read);
    EXPECT_FALSE(in.in().isReadFailed());
    EXPECT_TRUE(read == object);

    tSgExpected const objectFramework = {1,    0, 0, 0,   'n', 2, 0, 0, 0,   3, 0, 0, 0, 0xAA, 0xBB,
                                         0xCC, 3, 0, 0,   0,   2, 0, 0, 0,   1, 0, 0, 0, 'a',  1,
                                         0,    0, 0, '1', 1,   0, 0, 0, 'b', 0, 0, 0, 0, 7,    0};
    EXPECT_TRUE(
        sameBytes(objectFramework, frameworkBytes([&](IZyOStream& s) { SGSwdl::ZyWriteDataObject(s, object); })));

    SGSwdl::DataBlock const block(-2, bytesBuffer({1, 2}));
    EXPECT_TRUE(sameBytes(kBlockWire, fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::DSIWriteDataBlock(s, block); })));
    fwtest::CWireMessage blockIn(withFill(kBlockWire), 0u);
    SGSwdl::DataBlock readBlock;
    SGSwdl::DSIReadDataBlock(blockIn.in(), readBlock);
    EXPECT_TRUE(readBlock == block);
    EXPECT_TRUE(sameBytes(kBlockWire, frameworkBytes([&](IZyOStream& s) { SGSwdl::ZyWriteDataBlock(s, block); })));
}

TEST(SGSwdlBytes, RequestAndResponsePayloadsById)
{
    SGSwdl::DataObject const object = sampleObject();
    SGSwdl::DataBlock const block(-2, bytesBuffer({1, 2}));
    SGSwdl::DataObjectInfo const info = sampleInfo();
    CSGSwdlRequest requests[8];
    for (tZyInt32 id = 0; id < 8; ++id)
    {
        requests[id].mUpdateId = id;
    }
    requests[1].mCreateDataObject.dataObject = object;
    requests[2].mDeleteDataObject.objectId = 0x11223344u;
    requests[3].mActivateDataObject.objectId = 9;
    requests[4].mWriteDataBlock.dataBlock = block;
    requests[5].mCreateAndActivateDataObject.dataObject = object;
    requests[6].mRegisterCurrentObjectStatus.info = info;
    tSgExpected const byId[8] = {
        {}, kObjectWire, {0x44, 0x33, 0x22, 0x11}, {9, 0, 0, 0}, kBlockWire, kObjectWire, kSampleInfoWire, {},
    };
    for (int id = 0; id < 8; ++id)
    {
        SCOPED_TRACE(id);
        EXPECT_TRUE(sameBytes(byId[id], fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::toDSI(s, requests[id]); })));
        fwtest::CWireMessage in(withFill(byId[id]), 0u);
        CSGSwdlRequest read;
        read.mUpdateId = id;
        SGSwdl::fromDSI(in.in(), read);
        EXPECT_FALSE(in.in().isReadFailed());
    }
    fwtest::CWireMessage deleteIn(withFill(byId[2]), 0u);
    CSGSwdlRequest deleted;
    deleted.mUpdateId = 2;
    SGSwdl::fromDSI(deleteIn.in(), deleted);
    EXPECT_EQ(0x11223344u, deleted.mDeleteDataObject.objectId);

    // Every response carries one info.
    for (tZyUInt32 id = 0x80000000u; id <= 0x80000003u; ++id)
    {
        CSGSwdlResponse response;
        response.mUpdateId = static_cast<tZyInt32>(id);
        response.mDataObjectCreated.ObjectProgress = info;
        response.mInformationCurrentObjectStatus.CurrentDataObjectStatus = info;
        response.mDataObjectActivated.ObjectProgress = info;
        response.mDataBlockWritten.ObjectProgress = info;
        EXPECT_TRUE(sameBytes(kSampleInfoWire, fwtest::wireOf([&](CZyDSIOStream& s) { SGSwdl::toDSI(s, response); })))
            << std::hex << id;
    }
}
} // namespace
