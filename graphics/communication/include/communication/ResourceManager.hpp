// The message device "/dev/NAME": a message channel between one server and
// up to 32 client connections. A client's write is one message to the
// server, the server's write one message to one client, and a client's close
// a disconnect notice. A pulse on the client's channel tells it that a
// message is there.
#pragma once

#include <communication/CRef.hpp>
#include <communication/CircularAllocator.hpp>
#include <communication/GuardedPtr.hpp>
#include <communication/GuardedStaticArray.hpp>
#include <communication/Mutex.hpp>
#include <communication/StaticQueue.hpp>
#include <communication/StaticThread.hpp>
#include <communication/Trigger.hpp>
#include <communication/Watchdog.hpp>

#include <plat/iofunc.h>
#include <plat/threadpool.h>

#include <atomic>
#include <cstdint>

namespace communication
{

class alignas(4096) ResourceManager : public Watchdog::Listener
{
public:
    static constexpr uint32_t kHeader = 0x123A4BCDu;
    static constexpr uint32_t kMaxMessage = 2048;
    static constexpr uint32_t kMaxConnections = 32;
    static constexpr uint32_t kMessages = 1040;
    static constexpr uint32_t kQueueSize = 64;
    static constexpr uint32_t kOcbSize = 48;
    static constexpr int kDefaultPulsePriority = 10;
    // The client commands (devctl); the connect command's size field says 4
    // while 8 bytes travel each way.
    static constexpr int kConnectCommand = static_cast<int>(0xC0040501u);
    static constexpr int kReleaseCommand = static_cast<int>(0xC0040502u);
    static constexpr uint32_t kConnectBytes = 8;
    static constexpr uint32_t kReleaseBytes = 4;

    enum IoState
    {
        RSMGR_OK = 0,
        RSMGR_DISCONNECTED = 2
    };

    struct Message
    {
        uint64_t id;
        uint32_t offset; // bytes already delivered
        uint32_t size;
        uint8_t data[kMaxMessage];
        uint8_t kind; // 1 data, 0 disconnect notice
    };

    struct ConnectionEntry
    {
        uint64_t id;
        uint32_t spare;
        int32_t channelConnection; // -1 until the client's connect command
        StaticQueue<GuardedPtr<Message>, kQueueSize, false> sendQueue;
        GuardedStaticArray<GuardedPtr<Message>, kQueueSize, false> m_releaseQueue;
    };

    // The device's attribute record, which leads the handlers to the manager.
    struct Attr
    {
        plat_iofunc_attr_t base;
        ResourceManager* manager;
    };

    struct Ocb
    {
        plat_iofunc_ocb_t base;
        Ocb* next;
        Ocb* prev;
        ResourceManager* manager;
        uint64_t id;
    };

    static CRef<ResourceManager> create(const char* name);

    explicit ResourceManager(const char* name);
    ~ResourceManager() override;
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    bool setup();
    bool start();
    bool startMultiThreaded();
    void stop();

    // The next message of any connection; a disconnect notice sets state to
    // RSMGR_DISCONNECTED and gives 0 bytes.
    int read(uint64_t& id, void* buffer, uint32_t size, IoState& state);
    // One message to one connection: the bytes taken (at most 2048), 0 when
    // there is no such connection or no room.
    int write(uint64_t id, const void* data, uint32_t size);

    ConnectionEntry* getEntry(uint64_t id);
    int getEntryIndex(uint64_t id);
    bool isOpen(uint64_t id);
    static CRef<char, true> getName(const char* name);

    void timeoutOccured(Watchdog& watchdog) override;

    const char* path() const { return m_path; }
    // Messages of the pool in use.
    uint32_t messagesInUse();
    uint32_t connectionCount();
    // Messages of connection id read in full and waiting for its release.
    uint32_t releaseCount(uint64_t id);

    static int ioReadHandler(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioWriteHandler(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioCtlHandler(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb);
    static int connectionCloseHandler(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb);
    static plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t* attr);
    static void ocbFree(plat_iofunc_ocb_t* ocb);

private:
    static void* receiveThread(void* self);
    static ResourceManager* managerOf(plat_resmgr_context_t* ctp, plat_iofunc_ocb_t* ocb, const char* handler,
                                      int nullLine, int headerLine);
    void releaseMessage(Message* message);
    void noteClient(plat_resmgr_context_t* ctp);

    uint32_t m_header;
    const char* m_name;
    GuardedStaticArray<ConnectionEntry*, kMaxConnections, false> m_connectionMap;
    CircularAllocator m_messagePool;
    CircularAllocator m_connectionPool;
    Mutex m_mutex;
    StaticQueue<GuardedPtr<Message>, kQueueSize, false> m_receiveQueue;
    Trigger m_readTrigger;
    CircularAllocator m_ocbPool;
    Thread m_receiveThread;
    plat_thread_pool_t* m_threadPool;
    plat_dispatch_t* m_dispatch;
    plat_resmgr_attr_t m_resmgrAttr;
    plat_resmgr_connect_funcs_t m_connectFuncs;
    plat_resmgr_io_funcs_t m_ioFuncs;
    plat_iofunc_funcs_t m_ocbFuncs;
    plat_iofunc_mount_t m_mount;
    Attr m_attr;
    int m_attachId;
    int m_pulsePriority;
    char m_path[256];
    char m_clientName[64];
    Ocb* m_ocbs;
    int m_selfConnection;
    std::atomic<bool> m_stopping;
};

} // namespace communication
