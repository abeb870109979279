#ifndef RUNTIME_ZYRECEIVERTHREAD_HPP
#define RUNTIME_ZYRECEIVERTHREAD_HPP

// The event transport between the processes of one application, receiving
// side: takes one transfer at a time on the process's allocation channel,
// reads the event from the sender's transfer area and sends it on to its
// target thread here. Only the application's processes are served.
#include <runtime/ZyRunnable.hpp>
#include <runtime/ZySystemConfig.hpp>

#include <atomic>

class CZyProcessContextBlock;

class CZyReceiverThread : public IZyRunnable
{
public:
    CZyReceiverThread(CZyProcessContextBlock& contextBlock,
                      ZySystemConfig::SZyDeserializationConfig const& deserialization);
    ~CZyReceiverThread() override;

    void run() override;
    // Any thread: ends the loop with the quit message.
    void stop() override;
    // True in the thread that runs a receiver loop.
    static bool inReceiverThread();

private:
    void handleTransfer(int rcvid, int pid, std::uint32_t processIndex, std::uint32_t id);

    CZyProcessContextBlock& mContextBlock;
    std::atomic<bool> mStop;
    int mAllocationChannel;
    int mSyncChannel;
    ZySystemConfig::SZyDeserializationConfig mDeserialization;
};

#endif
