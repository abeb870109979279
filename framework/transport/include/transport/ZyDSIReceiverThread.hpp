#ifndef TRANSPORT_ZYDSIRECEIVERTHREAD_HPP
#define TRANSPORT_ZYDSIRECEIVERTHREAD_HPP

// The receivers: the shared handlers (data messages to the target thread,
// the server side of connect requests, disconnects, client detaches) and
// "DSIReceive", which serves the process's master channel. It answers every
// message at once, data messages before they are read.
#include <transport/ZyDSIBaseThread.hpp>

#include <model/ZyComponentRegistry.hpp>

#include <runtime/ZyRunnable.hpp>
#include <runtime/ZySystemConfig.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

#include <atomic>
#include <cstdint>

struct plat_msg_info;

class CZyDSIReceiverBaseThread : public CZyDSIBaseThread, public IZyRunnable
{
public:
    CZyDSIReceiverBaseThread(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                             CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config);
    ~CZyDSIReceiverBaseThread() override;

    // Messages whose payload could not be read (process-wide).
    static std::uint32_t getDeserializationErrorCount();

    virtual int establishMPConnection(int processIndex, _SZyDSIMessage const& message, _SDSIConnectRequestInfo& info);

protected:
    // The received message is in the buffer; info is its sender.
    void handleDataRequest(_SZyDSIMessage const& message, bool isResponse, struct plat_msg_info const& info);
    void handleConnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info, int length);
    void handleDisconnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info);
    void handleClientDetachNotification(std::uint32_t notificationId);
    // Detaches, clears the notifications and tells the stub; the caller
    // holds the export lock and erases the record.
    void dropExport(tExport const& record);

    CZyComponentRegistry mRegistry;
    ZySystemConfig::SZyThreadConfig mThreads;
    CZyBinarySemaphore* mpStartSemaphore;
    bool mTCP;
};

class CZyDSIReceiverThread : public CZyDSIReceiverBaseThread
{
public:
    CZyDSIReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, std::int32_t masterChannel,
                         std::int32_t subChannel, CZyComponentRegistry const& registry,
                         CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config, bool tcpInUse);
    ~CZyDSIReceiverThread() override;

    void run() override;
    void stop() override;

    void handlePulse(int code, std::uint32_t value);
    void handleServerAvailableNotification(std::uint32_t id);
    void handleServerDisconnectNotification(std::uint32_t id);
    void fillExportTable() {}
    void registerExportComponents() {}
    void unRegisterExportComponents();

protected:
    bool mRegistered;
    std::atomic<bool> mStop;
    int mMasterChannel;
};

// The channel receiver of a single-process application.
class CZyDSISingleReceiverThread : public CZyDSIReceiverThread
{
public:
    CZyDSISingleReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, std::int32_t masterChannel,
                               std::int32_t subChannel, CZyComponentRegistry const& registry,
                               CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config,
                               bool tcpInUse);
    ~CZyDSISingleReceiverThread() override;
};

#endif
