// The data handler and its file-data operations: real files, the handler
// on a framework service thread with its executor.
#include "SwdlJobsTestSupport.hpp"

#include <swdl_common/ZySWDLDataHandler.hpp>
#include <swdl_common/ZySWDLDataReceiver.hpp>
#include <swdl_common/ZySWDLFileData.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using swdljobs::JobsTest;

struct SAnswer
{
    int kind; // 1 read, 2 open, 0 write
    tZyUInt32 size;
    tZyInt32 handle;
    std::string bytes;
};

// A file object that records the handler's answers once it handled them.
class CAnsweredFile : public CZySWDLFileData
{
public:
    CAnsweredFile(CZySWDLDataHandler* handler, std::string const& directory, std::string const& name)
        : CZySWDLFileData(handler, "FIL", "/target", "/var/", directory.c_str(), name.c_str(), 0)
    {
    }
    void openFinished(tZyUInt32 size, tZyInt32 handle) override
    {
        CZySWDLFileData::openFinished(size, handle);
        record({2, size, handle, ""});
    }
    void readFinished(tZyUInt32 readBytes, tZyUInt8* data, tZyInt32 handle) override
    {
        CZySWDLFileData::readFinished(readBytes, data, handle);
        record({1, readBytes, handle, std::string(reinterpret_cast<char*>(data), readBytes)});
    }
    void writeFinished(tZyUInt32 written) override
    {
        CZySWDLFileData::writeFinished(written);
        record({0, written, -1, ""});
    }
    std::vector<SAnswer> answers()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mAnswers;
    }
    std::atomic<int> count{0};

private:
    void record(SAnswer const& a)
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mAnswers.push_back(a);
        ++count;
    }
    std::mutex mLock;
    std::vector<SAnswer> mAnswers;
};

class CReceiver : public IZySWDLDataReceiver
{
public:
    void receiveData(tZyUInt8*, tZyUInt32 length) override { received += length; }
    void dataWritten(tZyUInt32 w) override { written = static_cast<int>(w); }
    std::atomic<tZyUInt32> received{0};
    std::atomic<int> written{-1};
};

class DataHandler : public JobsTest
{
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        std::filesystem::create_directories(fsRoot() + "/var");
        inService([this] { mHandler.reset(new CZySWDLDataHandler("SWDLDevCtrlDataHandler")); });
    }
    void TearDown() override
    {
        inService(
            [this]
            {
                mFiles.clear();
                mHandler.reset();
            });
        JobsTest::TearDown();
    }
    std::string fsRoot() { return world().fsRoot("local"); }
    CAnsweredFile* file(std::string const& name)
    {
        mFiles.emplace_back(new CAnsweredFile(mHandler.get(), "/var/", name));
        return mFiles.back().get();
    }
    bool answered(CAnsweredFile* f, int n)
    {
        return fwtest::waitUntil([f, n] { return f->count.load() >= n; });
    }

    std::unique_ptr<CZySWDLDataHandler> mHandler;
    std::vector<std::unique_ptr<CAnsweredFile>> mFiles;
};

TEST_F(DataHandler, OpenOfAMissingFileAnswersSizeZeroAndNoHandle)
{
    CAnsweredFile* const f = file("missing.bin");
    inService([f] { f->openRequest(); });
    ASSERT_TRUE(answered(f, 1));
    std::vector<SAnswer> const a = f->answers();
    EXPECT_EQ(2, a[0].kind);
    EXPECT_EQ(0u, a[0].size);
    EXPECT_EQ(-1, a[0].handle);
    EXPECT_EQ(3u, f->getOwnerField());
    // The trace and the system-log line.
    EXPECT_EQ(2, slog("FileDataOperation: Error opening file /var/missing.bin"));
}

TEST_F(DataHandler, ReadsInPiecesAndTheShortOneCloses)
{
    std::ofstream(fsRoot() + "/var/ten.bin", std::ios::binary) << "0123456789";
    CAnsweredFile* const f = file("ten.bin");
    CReceiver receiver;
    inService([f] { f->openRequest(); });
    ASSERT_TRUE(answered(f, 1));
    EXPECT_EQ(10u, f->answers()[0].size);
    for (int i = 0; i < 3; ++i)
    {
        // Each read goes out with the handle the last answer gave.
        inService([f, &receiver] { f->readRequest(&receiver, 4); });
        ASSERT_TRUE(answered(f, 2 + i));
    }
    std::vector<SAnswer> const a = f->answers();
    ASSERT_EQ(4u, a.size());
    EXPECT_EQ("0123", a[1].bytes);
    EXPECT_GE(a[1].handle, 0);
    EXPECT_EQ("4567", a[2].bytes);
    EXPECT_EQ(a[1].handle, a[2].handle);
    EXPECT_EQ("89", a[3].bytes);
    EXPECT_EQ(-1, a[3].handle);
    EXPECT_EQ(10u, receiver.received.load());
}

TEST_F(DataHandler, WriteOfNoBufferLeavesAnEmptyFile)
{
    std::string const path = fsRoot() + "/var/out.bin";
    std::ofstream(path, std::ios::binary) << "old content";
    CAnsweredFile* const f = file("out.bin");
    CReceiver receiver;
    inService([f, &receiver] { f->writeRequest(&receiver, nullptr, 0); });
    ASSERT_TRUE(answered(f, 1));
    EXPECT_EQ(0, f->answers()[0].kind);
    EXPECT_EQ(0u, f->answers()[0].size);
    EXPECT_EQ(0, receiver.written.load());
    EXPECT_EQ(0u, std::filesystem::file_size(path));
    EXPECT_EQ(0, slog("FileDataOperation: Error"));

    // A new file is private to its owner.
    CAnsweredFile* const fresh = file("fresh.bin");
    static tZyUInt8 const payload[] = {'a', 'b', 'c'};
    inService([fresh, &receiver] { fresh->writeRequest(&receiver, payload, 3); });
    ASSERT_TRUE(answered(fresh, 1));
    EXPECT_EQ(3, receiver.written.load());
    std::string const freshPath = fsRoot() + "/var/fresh.bin";
    EXPECT_EQ(3u, std::filesystem::file_size(freshPath));
    EXPECT_EQ(0600u, static_cast<unsigned>(std::filesystem::status(freshPath).permissions()) & 0777u);
}

TEST_F(DataHandler, AnUnknownKindCountsAsAWrite)
{
    CAnsweredFile* const f = file("slow.bin");
    CReceiver receiver;
    // The read of a missing file retries ten times: its answer comes after
    // the one sent here with the same request number.
    CZySWDLFileAccessHelper::setRetryPauseMs(50);
    inService(
        [this, f, &receiver]
        {
            f->readRequest(&receiver, 4);
            CZySWDLDataHandlerEventData data{};
            data.type = 4;
            data.dataObject = f;
            data.handle = -1;
            data.written = 7;
            data.ticket = mHandler->getTicket(f);
            data.sourceState = CZySWDLDataHandlerEventData::NO_SOURCE_STATE;
            CZySWDLDataHandlerEvent::create(data)->send();
        });
    ASSERT_TRUE(answered(f, 1));
    EXPECT_EQ(0, f->answers()[0].kind);
    EXPECT_EQ(7, receiver.written.load());
    ASSERT_TRUE(answered(f, 2));
    EXPECT_EQ(1, f->answers()[1].kind);
    EXPECT_EQ(0u, f->answers()[1].size);
}

TEST_F(DataHandler, AReadForADeletedObjectDeliversNothing)
{
    std::ofstream(fsRoot() + "/var/gone.bin", std::ios::binary) << "0123456789";
    CReceiver receiver;
    inService(
        [this, &receiver]
        {
            CAnsweredFile* const f = file("gone.bin");
            f->readRequest(&receiver, 4);
            // Deleted while its read is queued, as the master may do.
            mFiles.clear();
        });
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("for deleted data object") == 1; }));
    EXPECT_EQ(0u, receiver.received.load());
}
} // namespace
