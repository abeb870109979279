// Data objects: reading the payload, parameters, the CRC switch, one result
// per object, dumps.
#include "SwdlTestSupport.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using swdltest::slogCount;

CZyBuffer bufferOf(std::string const& text)
{
    CZyBuffer b;
    b.copyTo(text.data(), static_cast<unsigned>(text.size()), 0);
    return b;
}

TZyVector<SGSwdl::KeyValue> params(std::vector<std::pair<char const*, char const*>> const& kv)
{
    TZyVector<SGSwdl::KeyValue> v;
    for (auto const& p : kv)
    {
        v.push_back(SGSwdl::KeyValue(p.first, p.second));
    }
    return v;
}

std::string hex8(tZyUInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class DataObjects : public swdltest::SwdlTest
{
protected:
    // The CRC switches, the dump switch and the object ids are decided once
    // per process: the cases check the first decision.
    void SetUp() override
    {
        swdltest::SwdlTest::SetUp();
        CZySWDLStreamData::resetSwitchesForTest();
        CZySWDLFileData::resetSwitchForTest();
        IZySWDLBaseData::resetObjectIdsForTest();
    }
    void writeFile(std::string const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(DataObjects, StreamReadPastTheEndAndTheCrcSwitch)
{
    std::filesystem::create_directories(fsRoot() + "/var/opt/sys");
    writeFile(fsRoot() + "/var/opt/sys/enableSWDL.crc", "");
    std::string const payload = "0123456789";
    tZyUInt32 crc = 0xFFFFFFFFu;
    CGSwdlToolbox::crc32Update(10, crc, reinterpret_cast<tZyUInt8 const*>(payload.data()), true);

    CZySWDLStreamData first(nullptr, "first", bufferOf(payload), 0x100, "IOC", 0);
    EXPECT_EQ(1, slogCount(world(), "CZySWDLStreamData: enabling CRC check of payload data"));
    EXPECT_EQ(1, slogCount(world(), "data obj=first, size(info data obj/stream)=Ah/Ah, CRC=" + hex8(~crc)));
    EXPECT_EQ(0, first.getOwnerField());
    // Decided once: the second object does not look again.
    std::filesystem::remove(fsRoot() + "/var/opt/sys/enableSWDL.crc");
    CZySWDLStreamData second(nullptr, "second", bufferOf(payload), 0x200, "IOC", 0);
    EXPECT_EQ(1, slogCount(world(), "data obj=second, size(info data obj/stream)=Ah/Ah, CRC=" + hex8(~crc)));
    EXPECT_EQ(0, slogCount(world(), "disabling CRC check"));
    EXPECT_EQ(first.getObjectID() + 1, second.getObjectID());

    tZyUInt8 buffer[6];
    EXPECT_EQ(6u, first.readData(buffer, 6));
    EXPECT_EQ(4u, first.readData(buffer, 6));
    EXPECT_EQ("6789", std::string(reinterpret_cast<char*>(buffer), 4));
    EXPECT_EQ(0u, first.readData(buffer, 6));
    EXPECT_EQ(1, slogCount(world(), "readData first, total size=Ah, CRC=" + hex8(crc) + "h(final)"));
    EXPECT_EQ(0u, first.readData(nullptr, 6));
    EXPECT_EQ(1, slogCount(world(), "NULL pointer for destination buffer!"));

    // Stream objects grow block by block; the announced size counts while
    // there is no payload.
    CZySWDLStreamData empty(nullptr, "empty", CZyBuffer(), 0, "IOC", 0x40);
    EXPECT_EQ(0x40u, empty.getByteSize());
    empty.addDataToObject(bufferOf("abc"));
    EXPECT_EQ(3u, empty.getByteSize());
    EXPECT_EQ(3u, empty.getDataSize());

    // The trace command switches the file for later starts only.
    EXPECT_EQ(1, CZySWDLStreamData::enableCrcCommand(1));
    struct stat st;
    ASSERT_EQ(0, ::stat((fsRoot() + "/var/opt/sys/enableSWDL.crc").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, CZySWDLFileData::enableCrcCommand(0));
    EXPECT_FALSE(std::filesystem::exists(fsRoot() + "/var/opt/sys/enableSWDL.crc"));
    EXPECT_EQ(0, CZySWDLFileData::enableCrcCommand(0)); // nothing to remove
    EXPECT_EQ(1, slogCount(world(), "CZySWDLFileData: disabling CRC check of payload data"));
}

TEST_F(DataObjects, IdStartIsSetOnceAndTheNextObjectTakesStartPlusOne)
{
    // No configuration of this process set it yet; the first call wins.
    ASSERT_TRUE(IZySWDLBaseData::setObjectIdStart(0x10000000u));
    EXPECT_FALSE(IZySWDLBaseData::setObjectIdStart(0x20000000u));
    CZySWDLStreamData first(nullptr, "a", CZyBuffer(), 0, "IOC", 0);
    CZySWDLFileData second(nullptr, "FIL", "", "", "/dev/shmem/", "b", 0);
    EXPECT_EQ(0x10000001u, first.getObjectID());
    EXPECT_EQ(0x10000002u, second.getObjectID());
}

TEST_F(DataObjects, FileObjectSourceAndParameters)
{
    std::string const shm = world().nodeDir("local") + "/shm";
    writeFile(shm + "/src.bin", "from-source");
    std::filesystem::create_directories(shm + "/dir");
    writeFile(shm + "/dir/name.bin", "from-full-path");
    writeFile(shm + "/zero.bin", "");

    CZySWDLFileData bySource(nullptr, "FIL", "", "", "/dev/shmem/dir/", "name.bin", 0);
    bySource.setParameters(params({{"MountPoint", "/dev/shmem/"},
                                   {"SourcePath", "src.bin"},
                                   {"Address", "1F"},
                                   {"Length", "42"},
                                   {"Bad", "zz"}}));
    EXPECT_STREQ("/dev/shmem/src.bin", bySource.getSourcePath().getBuffer());
    EXPECT_EQ(11u, bySource.getByteSize());
    tZyUInt8 buffer[32];
    EXPECT_EQ(11u, bySource.readData(buffer, sizeof buffer));
    EXPECT_EQ("from-source", std::string(reinterpret_cast<char*>(buffer), 11));

    struct
    {
        char const* key;
        tZyUInt32 hex;
        tZyInt32 dec;
    } const rows[] = {{"Address", 31, 1}, {"Length", 0x42, 42}, {"Bad", 0, 0}, {"Absent", 0, 0}};
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.hex, bySource.getValueHex(r.key)) << r.key;
        EXPECT_EQ(r.dec, bySource.getValueDec(r.key)) << r.key;
    }
    EXPECT_TRUE(bySource.hasKey(ZySWDLKeys::KEY_MountPoint));
    EXPECT_FALSE(bySource.hasKey("mountpoint"));
    EXPECT_STREQ("", bySource.getValue("Absent").getBuffer());

    CZySWDLFileData emptySource(nullptr, "FIL", "", "", "/dev/shmem/dir/", "name.bin", 0);
    emptySource.setParameters(params({{"MountPoint", "/dev/shmem/"}, {"SourcePath", ""}}));
    EXPECT_STREQ("/dev/shmem/dir/name.bin", emptySource.getSourcePath().getBuffer());
    CZySWDLFileData byFullPath(nullptr, "FIL", "", "", "/dev/shmem/dir/", "name.bin", 0);
    EXPECT_EQ(14u, byFullPath.readData(buffer, sizeof buffer));
    EXPECT_EQ("from-full-path", std::string(reinterpret_cast<char*>(buffer), 14));

    CZySWDLFileData zero(nullptr, "FIL", "", "", "/dev/shmem/", "zero.bin", 0);
    EXPECT_FALSE(zero.openSource());
    EXPECT_EQ(1, slogCount(world(), "The length of /dev/shmem/zero.bin this file is ZERO!!"));
    EXPECT_FALSE(zero.isReadable());

    CZySWDLFileData missing(nullptr, "FIL12345678", "", "", "/dev/shmem/", "missing.bin", 0);
    EXPECT_EQ(0u, missing.readData(buffer, sizeof buffer));
    EXPECT_EQ(static_cast<tZyUInt32>(IZySWDLBaseData::SOURCE_NOT_OPEN), missing.getOwnerField());
    EXPECT_EQ(0x12345678u, missing.getTargetAddress());
    EXPECT_EQ(0u, zero.getTargetAddress()); // a tag of fewer than 8 characters
}

// Records the data-object events of its thread.
class CProgressLog : public IZySWDLDataObjectProgressEventConsumer
{
public:
    void processEvent(CZySWDLDataObjectProgressEvent const& event) override
    {
        std::lock_guard<std::mutex> g(mMu);
        mEvents.push_back(event.getData());
    }
    std::vector<CZySWDLDataObjectProgressEventData> events()
    {
        std::lock_guard<std::mutex> g(mMu);
        return mEvents;
    }
    int countFor(tZyUInt32 objectId)
    {
        int n = 0;
        for (auto const& e : events())
        {
            n += e.objectId == objectId ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mMu;
    std::vector<CZySWDLDataObjectProgressEventData> mEvents;
};

TEST_F(DataObjects, OneResultPerObjectWhenItsLastJobIsGone)
{
    unsigned short const thread = startEventThread("EvA");
    ASSERT_NE(32767, thread);
    std::unique_ptr<CProgressLog> logged;
    std::unique_ptr<CZySWDLStreamData> stream;
    std::unique_ptr<CZySWDLFileData> file;
    std::unique_ptr<CZySWDLStreamData> marker;
    runIn(thread,
          [&]
          {
              logged.reset(new CProgressLog()); // a consumer belongs to its thread
              CZySWDLDataObjectProgressEvent::addListener(*logged);
              stream.reset(new CZySWDLStreamData(nullptr, "three", bufferOf("x"), 0, "IOC", 0));
              stream->setJobCount(3);
              tZyUInt16 const codes[] = {0, 0x3016, 0};
              for (tZyUInt16 code : codes)
              {
                  stream->decrementJobCount();
                  stream->finish(code);
              }
              file.reset(new CZySWDLFileData(nullptr, "FIL", "", "", "/dev/shmem/", "f", 0));
              file->setJobCount(1);
              file->finish(0);
              file->setProgress(50);
              marker.reset(new CZySWDLStreamData(nullptr, "marker", bufferOf("y"), 0, "IOC", 0));
              marker->setJobCount(1);
              marker->decrementJobCount();
              marker->finish(0);
          });
    CProgressLog& log = *logged;
    ASSERT_TRUE(fwtest::waitUntil([&] { return log.countFor(marker->getObjectID()) == 1; }));
    std::vector<CZySWDLDataObjectProgressEventData> const events = log.events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(stream->getObjectID(), events[0].objectId);
    EXPECT_EQ(0x3016u, events[0].errorCode);
    EXPECT_EQ(1u, events[0].finished);
    EXPECT_EQ(0u, events[0].progressReport);
    // The file object reports progress only: its job is still there.
    EXPECT_EQ(file->getObjectID(), events[1].objectId);
    EXPECT_EQ(50u, events[1].progress);
    EXPECT_EQ(0u, events[1].finished);
    EXPECT_EQ(1u, events[1].progressReport);
    EXPECT_EQ(0u, events[2].errorCode);
    // The failing job wrote its error at once.
    EXPECT_EQ(1, slogCount(world(), "SWDL ERROR: error 3016h (3016h=device programming) from three", 2));
    EXPECT_EQ(1, slogCount(world(), "StreamData::finish(): SWDL ERROR error 3016h", 3));
    runIn(thread,
          [&]
          {
              CZySWDLDataObjectProgressEvent::removeListener(log);
              logged.reset();
              stream.reset();
              file.reset();
              marker.reset();
          });
}

TEST_F(DataObjects, DumpsOnlySafeNamesWithTheExactPayload)
{
    std::filesystem::create_directories(fsRoot() + "/var");
    EXPECT_EQ(1, CZySWDLStreamData::dumpDataCommand(1));
    std::string const payload("dump\0me", 7);
    CZySWDLStreamData unsafe(nullptr, "../x", bufferOf(payload), 0, "IOC", 0);
    EXPECT_FALSE(std::filesystem::exists(fsRoot() + "/x_sd.bin"));
    EXPECT_EQ(1, slogCount(world(), "../x not dumped: unsafe name"));
    CZySWDLStreamData safe(nullptr, "obj", bufferOf(payload), 0, "IOC", 0);
    std::string const file = fsRoot() + "/var/obj_sd.bin";
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(payload, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"obj_sd.bin"},
              [&]
              {
                  std::vector<std::string> names;
                  for (auto const& e : std::filesystem::directory_iterator(fsRoot() + "/var"))
                  {
                      names.push_back(e.path().filename().string());
                  }
                  return names;
              }());
    EXPECT_EQ(0, CZySWDLStreamData::dumpDataCommand(0));
}
} // namespace
