#ifndef MODEL_ZYCHILDPROCESSCONTROLLER_HPP
#define MODEL_ZYCHILDPROCESSCONTROLLER_HPP

// A child process of a multi-process application after its start-up: it
// answers the root's control messages, joining its threads in the order the
// root asks for and reporting its thread list.
#include <runtime/ZyThreadInfo.hpp>

#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}
class CZyAbortTimer;
class CZyProcessContextBlock;
class CZyThreadController;

class CZyChildProcessController
{
public:
    // abortTimeoutMs > 0 arms the abort timer when the shutdown begins.
    CZyChildProcessController(CZyProcessContextBlock const& block, CZyThreadController& threads,
                              unsigned int numThreads, ZyTimer::SZyTimerServer& server, int processIndex,
                              char const* processName, CZyAbortTimer& abortTimer, int abortTimeoutMs);
    ~CZyChildProcessController();

    // Until command 9 or an error; 0 after an orderly end.
    int execute();
    int reply(int error, int rcvid, int status, void const* data, int size);

private:
    CZyChildProcessController(CZyChildProcessController const&) = delete;
    CZyChildProcessController& operator=(CZyChildProcessController const&) = delete;

    int threadInfo(std::uint16_t contextId, int rcvid);
    void joinAll();

    CZyProcessContextBlock const& mBlock;
    CZyThreadController& mThreads;
    unsigned char* mpRecords; // wire form
    unsigned int mCapacity;
    ZyTimer::SZyTimerServer& mServer;
    int mProcessIndex;
    char const* mpProcessName;
    CZyAbortTimer& mAbortTimer;
    int mAbortTimeoutMs;
};

#endif
