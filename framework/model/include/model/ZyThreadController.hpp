#ifndef MODEL_ZYTHREADCONTROLLER_HPP
#define MODEL_ZYTHREADCONTROLLER_HPP

// The framework threads of a process, joined at shutdown in a fixed order.
// 32767 in a slot: no such thread runs.
#include <corekit/ZyVector.hpp>

#include <cstdint>

class CZyThreadController
{
public:
    CZyThreadController(unsigned int capacity, std::uint16_t watchdog, std::uint16_t localReceiver,
                        std::uint16_t localSender, std::uint16_t trace, std::uint16_t dsiReceiver,
                        std::uint16_t dsiSender, std::uint16_t tcpReceiver);
    // Joins what is left: service threads, trace, local sender, local
    // receiver, watchdog, service-interface sender, receiver, TCP receiver.
    ~CZyThreadController();

    // 65535 and 32767 are refused.
    bool addServiceThread(std::uint16_t contextId);
    // The slot is 32767 afterwards, whether the join worked or not.
    bool join(std::uint16_t& slot);
    // Last added first; the list is emptied.
    bool joinServiceThreads();
    bool joinTraceThread() { return join(mTrace); }
    bool joinLocalSenderThread() { return join(mLocalSender); }
    bool joinLocalReceiverThread() { return join(mLocalReceiver); }
    bool joinWatchdogThread() { return join(mWatchdog); }
    bool joinDSISenderThread() { return join(mDSISender); }
    bool joinDSIReceiverThread();
    bool joinTCPIPDSIReceiverThread();

    unsigned int getServiceThreadCount() const { return static_cast<unsigned int>(mServiceThreads.size()); }

private:
    CZyThreadController(CZyThreadController const&) = delete;
    CZyThreadController& operator=(CZyThreadController const&) = delete;

    TZyVector<std::uint16_t> mServiceThreads;
    std::uint16_t mWatchdog;
    std::uint16_t mLocalReceiver;
    std::uint16_t mLocalSender;
    std::uint16_t mTrace;
    std::uint16_t mDSIReceiver;
    std::uint16_t mDSISender;
    std::uint16_t mTCPReceiver;
};

#endif
