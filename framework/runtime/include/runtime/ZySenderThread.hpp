#ifndef RUNTIME_ZYSENDERTHREAD_HPP
#define RUNTIME_ZYSENDERTHREAD_HPP

// The event transport between the processes of one application, sending
// side: the dispatcher of every thread that lives in another process. A
// component or proxy event for such a thread is written into this process's
// transfer area and handed to the receiver thread of the target process
// (a transfer request on its allocation channel, then the chunk exchange on
// its synchronisation channel). A process is connected on its first event,
// which may start it; one that failed is never tried again. Once a process
// is connected and nothing waits in this thread's queue, the posting thread
// makes the transfer itself, under the dispatcher's delivery lock: the
// event then needs no hand-off to this thread.
#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZySystemConfig.hpp>
#include <runtime/ZyThread.hpp>

#include <model/ZyComponentEvent.hpp>
#include <model/ZyProxyEvent.hpp>

#include <cstdint>
#include <vector>

class CZyProcessContextBlock;

class CZySenderThread : public CZyEventSchedulerThread,
                        public IZyComponentConsumer,
                        public IZyProxyConsumer,
                        public IZyDirectDelivery
{
public:
    struct ConnectionInfo
    {
        int allocationConnection;
        int syncConnection;
        int state; // 0 not yet tried, 1 connected, -1 failed
    };

    CZySenderThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyProcessContextBlock& contextBlock,
                    ZySystemConfig::SZyThreadConfig const& threads, int processIndex,
                    ZySystemConfig::SZySerializationConfig const& serialization);
    ~CZySenderThread() override;

    void processEvent(CZyComponentEvent const& event) override;
    void processEvent(CZyProxyEvent const& event) override;
    void clearConsumer(void*) override {}
    bool deliverDirect(CZyEvent& event) override;

    // Transfer requests and their control messages.
    enum ECommand
    {
        CMD_QUIT = 6,
        CMD_TRANSFER = 7,
        CMD_CHUNK = 8,
        CMD_LAST_CHUNK = 9
    };
    static constexpr std::uint32_t DENIED = 1u;

private:
    // Under the delivery lock; the watchdog (if any) is suspended around
    // the transfer request.
    void sendEvent(CZyIPCEvent const& event, CZyWDog* watchdog);
    // The index of the other process that runs the event's target, or -1.
    int targetProcess(CZyIPCEvent const& event) const;
    bool connect(int processIndex);
    ZySystemConfig::SZySerializationEntry const* findSerializer(char const* className) const;

    CZyProcessContextBlock& mContextBlock;
    std::vector<ConnectionInfo> mConnections;
    void* mpTransferArea;
    unsigned int mTransferAreaSize;
    ZySystemConfig::SZyThreadConfig mThreads;
    int mProcessIndex;
    ZySystemConfig::SZySerializationConfig mSerialization;
};

#endif
