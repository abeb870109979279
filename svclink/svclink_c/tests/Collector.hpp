// A client's channel pair with a thread that records and answers every
// message that arrives on it.
#pragma once

#include <svclink_c/DSI.h>

#include <plat/neutrino.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sctest
{
struct Got
{
    std::uint32_t command;
    DSIEventInfo info;
    std::int32_t value;
};

// One client's channel pair and a thread that takes what arrives on it.
class Collector
{
public:
    Collector()
    {
        DSIChannelCreate(&own);
        mThread = std::thread([this] { loop(); });
    }
    ~Collector()
    {
        mStop = true;
        mThread.join();
        DSIChannelDestroy(&own);
    }
    std::vector<Got> take()
    {
        // whatever is sent arrives before the sender's call returns
        std::lock_guard<std::mutex> g(mLock);
        std::vector<Got> out;
        out.swap(mGot);
        return out;
    }
    DSIChannel own{-1, -1};

private:
    void loop()
    {
        while (!mStop)
        {
            DSIStream s;
            DSIOpen(&s);
            struct plat_msg_info mi;
            const int rcvid = DSITimedReceive(&s, &own, &mi, 50);
            if (rcvid > 0)
            {
                Got g{DSIStreamMsgHeader(&s)->command, {}, -1};
                DSIRead(&s, &g.info, 16, 4);
                DSIRead(&s, &g.value, 4, 4);
                {
                    std::lock_guard<std::mutex> l(mLock);
                    mGot.push_back(g);
                }
                plat_msg_reply(rcvid, 0, nullptr, 0);
            }
            DSIClose(&s);
        }
    }
    std::atomic<bool> mStop{false};
    std::mutex mLock;
    std::vector<Got> mGot;
    std::thread mThread;
};

} // namespace sctest
