#ifndef TRANSPORT_ZYDSIIPCRECEIVERTHREAD_HPP
#define TRANSPORT_ZYDSIIPCRECEIVERTHREAD_HPP

// The receiver of the inter-processor IPC device: reads one segment at a
// time from the descriptor the sender thread opened (or opens the device
// itself while no channel number is known), joins the segments of each
// client party and dispatches whole messages by command.
#include <transport/ZyDSIReceiverThread.hpp>

#include <atomic>

class CZyDSIIPCReceiverThread : public CZyDSIReceiverBaseThread
{
public:
    CZyDSIIPCReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                            CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config);
    ~CZyDSIIPCReceiverThread() override;

    void run() override;
    // Any thread: the loop ends within one read (1000 ms).
    void stop() override;

    // One whole message (header with the total length, then its body).
    void dispatch(_SZyDSIMessage const& header, unsigned char const* body, unsigned length);

    static std::atomic<CZyDSIIPCReceiverThread*> sInstance;

private:
    std::atomic<bool> mStop;
};

class CZyDSIChildForwarder;
class CZyProcessContextBlock;

// The IPC receiver of the root process of a multi-process application.
class CZyDSIIPCRootReceiverThread : public CZyDSIIPCReceiverThread
{
public:
    CZyDSIIPCRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, CZyProcessContextBlock& block,
                                CZyComponentRegistry const& registry, CZyBinarySemaphore* startSemaphore,
                                ZyApplication::SZyDSIConfig const& config);
    ~CZyDSIIPCRootReceiverThread() override;

    int establishMPIPCConnection(int processIndex, _SZyDSIMessage const& message, SIPCChannelInfo& ipc) override;

private:
    CZyDSIChildForwarder& mForwarder;
};

#endif
