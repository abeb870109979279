// The writer's two queues, its discard modes and the loss report.
#include "CaptureStream.hpp"

#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

extern "C" int plat__spin_us(int us);

namespace
{
struct Ignore : CZyTracePackager::IZyCallback
{
    void operator()(const CZyTraceMessageData&) override {}
};

CZyTraceMessageData text(unsigned n)
{
    CZyTraceMessageData m(17, 0x40, 8);
    m.writeUInt32(n);
    m.finish();
    return m;
}

CZyTraceMessageData control(unsigned pid)
{
    CZyTraceMessageData m(22, 0, 6);
    m.writeUInt32(pid);
    m.writeUInt16(0);
    m.finish();
    return m;
}

std::string lossText(const Frame& f)
{
    // ms, pid, 0, 0, then the text
    return f.body.size() > 16 ? std::string(reinterpret_cast<const char*>(f.body.data()) + 16) : "";
}

uint32_t first32(const Frame& f)
{
    return f.body.size() >= 4 ? f.body[0] | f.body[1] << 8 | f.body[2] << 16 | f.body[3] << 24 : 0xFFFFFFFF;
}

// A writer whose thread runs, writing into out.
struct SRunningWriter
{
    // Stopped before what it writes to goes.
    Ignore ignore;
    CaptureStream out;
    CZyTracePackager packager{ignore};
    CZyTraceWriter writer{packager};
    SRunningWriter()
    {
        packager.setInputStream(out);
        writer.start();
    }
};

// Queues records while no stream is set, then connects and collects
// `frames` frames.
std::vector<Frame> run(CZyTraceWriter::EDiscardMode mode, const std::vector<CZyTraceMessageData>& records,
                       size_t frames)
{
    Ignore ignore;
    CZyTracePackager packager(ignore);
    CZyTraceWriter writer(packager, 3, mode);
    writer.start();
    for (const CZyTraceMessageData& r : records)
    {
        writer.sendMessage(r);
    }
    CaptureStream out;
    packager.setInputStream(out);
    std::vector<Frame> got;
    for (int i = 0; i < 300 && got.size() < frames; ++i)
    {
        out.waitWritten(out.written().size() + 1, 10);
        got = splitFrames(out.written());
    }
    // Nothing beyond what was expected arrives.
    out.waitWritten(out.written().size() + 1, 100);
    got = splitFrames(out.written());
    writer.stop();
    writer.join();
    return got;
}
} // namespace

TEST(TraceWriter, RecordKindsThatAreLimited)
{
    struct Case
    {
        unsigned kind;
        unsigned value;
        bool trace;
    };
    const Case cases[] = {{17, 0, true},  {38, 0, true},  {40, 0, true},  {24, 3, true},  {41, 3, true},
                          {24, 0, false}, {41, 0, false}, {22, 0, false}, {0, 0, false},  {20, 4, false},
                          {47, 0, false}, {48, 0, true},  {255, 0, true}, {23, 0, false}, {30, 0, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.trace, CZyTraceWriter::isTraceRecord(static_cast<unsigned char>(c.kind),
                                                         static_cast<unsigned char>(c.value)))
            << c.kind << "/" << c.value;
    }
}

TEST(TraceWriter, OldestGiveWayAndTheLossIsReportedFirst)
{
    std::vector<CZyTraceMessageData> records;
    for (unsigned i = 1; i <= 5; ++i)
    {
        records.push_back(text(i));
    }
    std::vector<Frame> got = run(CZyTraceWriter::DISCARD_OLDEST, records, 4);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(17, got[0].kind);
    EXPECT_EQ(0x20, got[0].value);
    EXPECT_EQ("2 trace messages lost!", lossText(got[0]));
    EXPECT_EQ(3u, first32(got[1]));
    EXPECT_EQ(4u, first32(got[2]));
    EXPECT_EQ(5u, first32(got[3]));
}

TEST(TraceWriter, NewestDroppedAndTheLossIsReportedAfterTheQueued)
{
    std::vector<CZyTraceMessageData> records;
    for (unsigned i = 1; i <= 5; ++i)
    {
        records.push_back(text(i));
    }
    std::vector<Frame> got = run(CZyTraceWriter::DISCARD_NEWEST, records, 4);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(1u, first32(got[0]));
    EXPECT_EQ(2u, first32(got[1]));
    EXPECT_EQ(3u, first32(got[2]));
    EXPECT_EQ("2 trace messages lost!", lossText(got[3]));
}

TEST(TraceWriter, ControlRecordsUnderTheirCapAreKeptAndGoFirst)
{
    std::vector<CZyTraceMessageData> records;
    for (unsigned i = 1; i <= 3; ++i)
    {
        records.push_back(text(i));
    }
    for (unsigned pid = 100; pid < 105; ++pid)
    {
        records.push_back(control(pid));
    }
    std::vector<Frame> got = run(CZyTraceWriter::DISCARD_OLDEST, records, 8);
    ASSERT_EQ(8u, got.size());
    for (unsigned i = 0; i < 5; ++i)
    {
        EXPECT_EQ(22, got[i].kind);
        EXPECT_EQ(100 + i, first32(got[i]));
    }
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(17, got[5 + i].kind);
        EXPECT_EQ(1 + i, first32(got[5 + i]));
    }
}

TEST(TraceWriter, ControlRecordsBeyondTheirCapAreLostAndCounted)
{
    // Answers for a tool that takes nothing: the cap's worth wait, those
    // beyond are counted in the loss record.
    const unsigned cap = CZyTraceWriter::kMaxControlRecords;
    std::vector<CZyTraceMessageData> records;
    for (unsigned pid = 0; pid < cap + 3; ++pid)
    {
        records.push_back(control(pid));
    }
    std::vector<Frame> got = run(CZyTraceWriter::DISCARD_OLDEST, records, cap + 1);
    ASSERT_EQ(cap + 1, got.size());
    EXPECT_EQ("3 trace messages lost!", lossText(got[0]));
    for (unsigned i = 0; i < cap; ++i)
    {
        ASSERT_EQ(i, first32(got[1 + i])) << "frame " << 1 + i;
    }
}

TEST(TraceWriter, NothingLeavesBeforeTheThreadStarts)
{
    Ignore ignore;
    CZyTracePackager packager(ignore);
    CZyTraceWriter writer(packager, 10);
    CaptureStream out;
    packager.setInputStream(out);
    writer.sendMessage(text(1));
    writer.sendMessage(control(7));
    EXPECT_FALSE(out.waitWritten(1, 100));
    EXPECT_EQ(2u, writer.queued());
    writer.start();
    EXPECT_TRUE(out.waitWritten(13 + 15, 3000));
    std::vector<Frame> got = splitFrames(out.written());
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(22, got[0].kind);
    EXPECT_EQ(17, got[1].kind);
}

TEST(TraceWriter, QueuedRecordsLeaveInOrderInFewWrites)
{
    // 600 records waiting for the tool: each write carries up to a batch
    // of them, control records first, every frame whole and in order.
    Ignore ignore;
    CZyTracePackager packager(ignore);
    CZyTraceWriter writer(packager);
    writer.start();
    const unsigned n = 600;
    for (unsigned i = 0; i < n; ++i)
    {
        writer.sendMessage(text(i));
    }
    writer.sendMessage(control(42));
    CaptureStream out;
    packager.setInputStream(out);
    // A text frame: 4 header and 4 body bytes in the frame's 5.
    const size_t textFrame = 4 + 4 + CZyTracePackager::sFrameOverhead;
    ASSERT_TRUE(out.waitWritten(n * textFrame + 15, 5000));
    std::vector<Frame> got = splitFrames(out.written());
    writer.stop();
    writer.join();
    ASSERT_EQ(n + 1, got.size());
    EXPECT_EQ(22, got[0].kind);
    EXPECT_EQ(42u, first32(got[0]));
    for (unsigned i = 0; i < n; ++i)
    {
        ASSERT_EQ(i, first32(got[1 + i])) << "frame " << 1 + i;
    }
    const size_t batches = (n + 1 + CZyTraceWriter::sBatchRecords - 1) / CZyTraceWriter::sBatchRecords;
    EXPECT_EQ(batches, out.writes());
}

TEST(TraceWriter, AHeldWakeUpWakesTheWriterWhenItsScopeEnds)
{
    SRunningWriter running;
    CZyTraceWriter& writer = running.writer;
    CaptureStream& out = running.out;
    // Let the thread go to sleep for records first.
    writer.sendMessage(text(1));
    ASSERT_TRUE(out.waitWritten(13, 3000));
    for (int i = 0; i < 300 && !writer.idle(); ++i)
    {
        out.waitWritten(1000000, 10);
    }
    ASSERT_TRUE(writer.idle());
    {
        CZyTraceWriter::CZyLaterWakeUp later;
        writer.sendMessage(text(2));
        EXPECT_FALSE(out.waitWritten(2 * 13, 100)) << "woken before the scope ended";
        EXPECT_EQ(1u, writer.queued());
    }
    EXPECT_TRUE(out.waitWritten(2 * 13, 3000));
    std::vector<Frame> got = splitFrames(out.written());
    writer.stop();
    writer.join();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(2u, first32(got[1]));
}

TEST(TraceWriter, RecordsAStreamDidNotTakeAreCountedLost)
{
    // The stream takes two whole frames and part of the third, then
    // nothing: two records of process 7 are forwarded, three lost.
    struct CShortStream : CaptureStream
    {
        unsigned int doWrite(const void* source, unsigned int count) override
        {
            const unsigned int n = count < mRoom ? count : mRoom;
            mRoom -= n;
            return n == 0 ? 0 : CaptureStream::doWrite(source, n);
        }
        unsigned int mRoom = 2 * 13 + 5;
    };
    Ignore ignore;
    CZyTracePackager packager(ignore);
    CZyTraceWriter writer(packager);
    writer.start();
    for (unsigned i = 0; i < 5; ++i)
    {
        writer.sendMessage(text(i), 7);
    }
    CShortStream out;
    packager.setInputStream(out);
    ASSERT_TRUE(out.waitWritten(2 * 13 + 5, 3000));
    std::vector<CZyTraceWriter::SCounts> got;
    for (int i = 0; i < 300; ++i)
    {
        got = writer.counts({7});
        if (got[0].forwarded + got[0].lost == 5)
        {
            break;
        }
        out.waitWritten(1000000, 10);
    }
    writer.stop();
    writer.join();
    EXPECT_EQ(5u, got[0].received);
    EXPECT_EQ(2u, got[0].forwarded);
    EXPECT_EQ(3u, got[0].lost);
    EXPECT_EQ(2u, splitFrames(out.written()).size());
}

TEST(TraceWriter, CountsPerProcessInBothDiscardModes)
{
    // Process 7 sends 4 trace records and a control record, process 9 two
    // trace records and one the limiter refused, into a queue of 3; the
    // stream comes afterwards. Oldest first loses 7's first three records
    // (9's come last), newest first 7's fourth and both of 9's.
    struct Case
    {
        CZyTraceWriter::EDiscardMode mode;
        CZyTraceWriter::SCounts seven, nine;
    };
    const Case cases[] = {{CZyTraceWriter::DISCARD_OLDEST, {4, 1, 3}, {3, 2, 1}},
                          {CZyTraceWriter::DISCARD_NEWEST, {4, 3, 1}, {3, 0, 3}}};
    for (const Case& c : cases)
    {
        Ignore ignore;
        CZyTracePackager packager(ignore);
        CZyTraceWriter writer(packager, 3, c.mode);
        writer.start();
        for (unsigned i = 1; i <= 4; ++i)
        {
            writer.sendMessage(text(i), 7);
        }
        writer.sendMessage(control(7), 7);
        writer.sendMessage(text(5), 9);
        writer.sendMessage(text(6), 9);
        writer.countRefused(9);
        CaptureStream out;
        packager.setInputStream(out);
        // 3 kept trace records, the control record and the loss record.
        for (int i = 0; i < 300 && splitFrames(out.written()).size() < 5; ++i)
        {
            out.waitWritten(out.written().size() + 1, 10);
        }
        writer.stop();
        writer.join();
        const std::vector<CZyTraceWriter::SCounts> got = writer.counts({7, 9, 11});
        ASSERT_EQ(3u, got.size());
        const CZyTraceWriter::SCounts* want[] = {&c.seven, &c.nine};
        for (int p = 0; p < 2; ++p)
        {
            EXPECT_EQ(want[p]->received, got[p].received) << c.mode << " " << p;
            EXPECT_EQ(want[p]->forwarded, got[p].forwarded) << c.mode << " " << p;
            EXPECT_EQ(want[p]->lost, got[p].lost) << c.mode << " " << p;
        }
        EXPECT_EQ(0u, got[2].received + got[2].forwarded + got[2].lost);
        writer.forget(7);
        EXPECT_EQ(0u, writer.counts({7})[0].received);
    }
}

TEST(TraceWriter, RecordsOfProducersThatPauseAreAllWrittenInTheirOrder)
{
    // Producers pause now and then, so that the writer goes back to waiting
    // for records (spinning first or sleeping at once) and is set going
    // again while it spins, while it is about to sleep, or asleep: no
    // record may stay behind, and each producer's records keep their order.
    const unsigned producers = 4;
    const unsigned each = 3000;
    for (int spin : {0, 1000})
    {
        const int before = plat__spin_us(spin);
        SRunningWriter running;
        CZyTraceWriter& writer = running.writer;
        CaptureStream& out = running.out;
        std::vector<std::thread> threads;
        for (unsigned p = 0; p < producers; ++p)
        {
            threads.emplace_back(
                [&writer, p, each]
                {
                    std::mt19937 random(p);
                    for (unsigned i = 0; i < each; ++i)
                    {
                        writer.sendMessage(text(p << 16 | i));
                        if (random() % 64 == 0)
                        {
                            const auto until =
                                std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 2000);
                            while (std::chrono::steady_clock::now() < until)
                            {
                            }
                        }
                    }
                });
        }
        for (std::thread& t : threads)
        {
            t.join();
        }
        const size_t textFrame = 4 + 4 + CZyTracePackager::sFrameOverhead;
        EXPECT_TRUE(out.waitWritten(producers * each * textFrame, 10000)) << "spin " << spin;
        writer.stop();
        writer.join();
        plat__spin_us(before);
        const std::vector<Frame> got = splitFrames(out.written());
        ASSERT_EQ(producers * each, got.size()) << "spin " << spin;
        std::vector<unsigned> next(producers, 0);
        for (const Frame& f : got)
        {
            const unsigned p = first32(f) >> 16;
            ASSERT_LT(p, producers);
            ASSERT_EQ(next[p], first32(f) & 0xFFFF) << "producer " << p << " spin " << spin;
            ++next[p];
        }
    }
}

namespace
{
// A tool link slower than the producer: each write takes a while.
class CSlowStream : public CaptureStream
{
public:
    unsigned int doWrite(const void* source, unsigned int count) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return CaptureStream::doWrite(source, count);
    }
};

// The count of "N trace messages lost!", or -1 for another frame.
long lostIn(const Frame& f)
{
    const std::string t = lossText(f);
    const size_t end = t.find(" trace messages lost!");
    return f.kind == 17 && f.value == 0x20 && end != std::string::npos ? std::stol(t.substr(0, end)) : -1;
}
} // namespace

TEST(TraceWriter, RecordsGoOnLeavingWhileAFullQueueKeepsLosingSome)
{
    // A producer far faster than the link fills the queue of three again
    // before each write is done. Each report of a loss must come with
    // the records queued after it, and every record is forwarded or
    // counted in a report.
    for (const CZyTraceWriter::EDiscardMode mode : {CZyTraceWriter::DISCARD_OLDEST, CZyTraceWriter::DISCARD_NEWEST})
    {
        Ignore ignore;
        CSlowStream out;
        CZyTracePackager packager(ignore);
        CZyTraceWriter writer(packager, 3, mode);
        packager.setInputStream(out);
        writer.start();
        unsigned sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until)
        {
            writer.sendMessage(text(++sent));
        }
        unsigned forwarded = 0;
        unsigned reports = 0;
        unsigned long reported = 0;
        for (int i = 0; i < 500 && forwarded + reported != sent; ++i)
        {
            out.waitWritten(out.written().size() + 1, 10);
            forwarded = 0;
            reports = 0;
            reported = 0;
            for (const Frame& f : splitFrames(out.written()))
            {
                const long n = lostIn(f);
                forwarded += n < 0 ? 1 : 0;
                reports += n < 0 ? 0 : 1;
                reported += n < 0 ? 0 : static_cast<unsigned long>(n);
            }
        }
        writer.stop();
        writer.join();
        EXPECT_EQ(sent, forwarded + reported) << "mode " << mode;
        EXPECT_GT(reports, 10u) << "mode " << mode << ": the queue was hardly full";
        EXPECT_GE(forwarded, reports) << "mode " << mode;
    }
}
