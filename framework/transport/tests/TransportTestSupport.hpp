#ifndef TRANSPORT_TESTS_TRANSPORTTESTSUPPORT_HPP
#define TRANSPORT_TESTS_TRANSPORTTESTSUPPORT_HPP

// Shared pieces of the transport tests: a pair of channels whose receiving
// threads keep every segment that arrives, and byte helpers.
#include <transport/ZyDSIMessage.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <sbclient/SBClient.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace transport_test
{
typedef std::vector<std::uint8_t> tBytes;

struct Segment
{
    int channel; // 0 master, 1 sub
    tBytes bytes;
};

// Two channels of this process (master and sub) with a receiving thread
// each; every message is kept and replied at once.
class SegmentCapture
{
public:
    SegmentCapture()
    {
        for (int i = 0; i < 2; ++i)
        {
            mChid[i] = plat_channel_create(0);
            ZyChannelAccess::attach(mCoid[i], mChid[i], 0, 0u);
        }
        for (int i = 0; i < 2; ++i)
            mThread[i] = std::thread([this, i] { run(i); });
    }
    ~SegmentCapture()
    {
        for (int i = 0; i < 2; ++i)
        {
            // Code 1 ends the receiving thread.
            ZyChannelAccess::sendPulse(mCoid[i], 1, 0);
            mThread[i].join();
            plat_connect_detach(mCoid[i]);
            plat_channel_destroy(mChid[i]);
        }
    }
    int master() const { return mCoid[0]; }
    int sub() const { return mCoid[1]; }

    // Everything received so far, in order, and cleared.
    std::vector<Segment> take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<Segment> out;
        out.swap(mSegments);
        return out;
    }

    SegmentCapture(SegmentCapture const&) = delete;
    SegmentCapture& operator=(SegmentCapture const&) = delete;

private:
    void run(int which)
    {
        std::vector<std::uint8_t> buffer(70000);
        for (;;)
        {
            _msg_info info;
            int const rcvid = ZyChannelAccess::receiveMessageOrPulse(mChid[which], buffer.data(),
                                                                     static_cast<int>(buffer.size()), -1, &info);
            if (rcvid == 0)
            {
                struct plat_pulse p;
                std::memcpy(&p, buffer.data(), sizeof p);
                if (p.code == 1)
                    return;
                continue;
            }
            if (rcvid < 0)
                return;
            {
                std::lock_guard<std::mutex> guard(mLock);
                mSegments.push_back(Segment{which, tBytes(buffer.begin(), buffer.begin() + info.msglen)});
            }
            ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        }
    }

    int mChid[2];
    int mCoid[2];
    std::thread mThread[2];
    std::mutex mLock;
    std::vector<Segment> mSegments;
};

inline std::uint32_t u32At(tBytes const& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

using fwtest::startNameregistry;

// The multicore console device of this test process: a file under a fresh
// MULTICORE_PATH, set before the console's first use, which keeps the path
// for the process. Every test that reads the device takes it from here.
inline std::string const& consoleDevicePath()
{
    static std::string const path = []
    {
        char dir[] = "/tmp/fw_transport_mcXXXXXX";
        std::string const root = ::mkdtemp(dir) != nullptr ? dir : "/tmp";
        ::mkdir((root + "/navi").c_str(), 0755);
        std::ofstream(root + "/navi/M").flush();
        ::setenv("MULTICORE_PATH", root.c_str(), 1);
        return root + "/navi/M";
    }();
    return path;
}

inline SPartyID makeParty(std::uint32_t high, std::uint32_t low)
{
    return DSI::party(high, low);
}
} // namespace transport_test

#endif
