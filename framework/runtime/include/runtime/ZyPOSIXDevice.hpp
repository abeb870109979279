#ifndef RUNTIME_ZYPOSIXDEVICE_HPP
#define RUNTIME_ZYPOSIXDEVICE_HPP

// A device path served for a component. Its own server thread receives the
// clients' messages and turns each into an event for the thread that
// created the device, where the handler is called; the client stays blocked
// until the component answers through the reply operations, from any thread
// and at any later time.
//
// Reply results: 0 or a positive byte count on success; NO_REQUEST (-1) no
// such request of that open, NO_OPEN (-2) no such open, KERNEL_FAILED (-3)
// the kernel call failed (its error is the last error), CLOSED (-4) the open
// was closed meanwhile (a client thread still waiting got EBADF at the close).
// Destroy a device in the thread that created it.
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyPOSIXDeviceHandler.hpp>
#include <runtime/ZyPOSIXDeviceTable.hpp>
#include <runtime/ZyPOSIXInterface.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

class CZyPOSIXDeviceEvent;

class CZyPOSIXDevice : public IZyEventConsumer
{
public:
    enum Result
    {
        NO_REQUEST = -1,
        NO_OPEN = -2,
        KERNEL_FAILED = -3,
        CLOSED = -4
    };

    enum Kind
    {
        KIND_OPEN = 0,
        KIND_READ = 1,
        KIND_WRITE = 2,
        KIND_DEVCTL = 3
    };

    enum Flags
    {
        FLAG_CLOSED = 1,
        FLAG_UNBLOCK_REPORTED = 2
    };

    struct Key
    {
        std::uint32_t openId;
        std::int32_t receiveId;
        std::uint32_t serial;
    };

    struct IORequest
    {
        std::uint32_t openId;
        std::int32_t receiveId;
        std::uint32_t serial;
        void* eventStorage; // room for the close or unblock event; null once used
        std::uint32_t replyCapacity;
        std::uint32_t bytesWritten;
        std::uint32_t inputSize;
        std::uint32_t bytesRead;
        std::uint32_t flags;
        std::uint32_t kind;
        std::uint32_t devctlCommand;
        std::int32_t messageOffset;
    };

    typedef ZyPOSIXDevice::TZyTable<IORequest> tRequestTable;

    // mode: permission bits. The calling framework thread is the one in
    // which the handler runs; threadName names the server thread.
    CZyPOSIXDevice(char const* path, mode_t mode, CZyPOSIXDeviceHandler& handler, char const* threadName);
    ~CZyPOSIXDevice() override;
    CZyPOSIXDevice(CZyPOSIXDevice const&) = delete;
    CZyPOSIXDevice& operator=(CZyPOSIXDevice const&) = delete;

    // Whether the path is served (false after an attach failure).
    bool isReady() const { return mServerContextId != 32767; }
    std::uint32_t getDeviceId() const { return mDeviceId; }
    unsigned short getServerContextId() const { return mServerContextId; }
    CZyPOSIXInterface& getInterface() { return mInterface; }

    int readReply(ZyPOSIXDevice::SZyRequestID const& id, void const* data, std::uint32_t size);
    int readReply(ZyPOSIXDevice::SZyRequestID const& id);
    int readReply(ZyPOSIXDevice::SZyRequestID const& id, int error);
    int writeToClient(ZyPOSIXDevice::SZyRequestID const& id, void const* data, std::uint32_t size);
    int readFromClient(ZyPOSIXDevice::SZyRequestID const& id, void* buffer, std::uint32_t size);
    int writeReply(ZyPOSIXDevice::SZyRequestID const& id, void* buffer, std::uint32_t size);
    int writeReply(ZyPOSIXDevice::SZyRequestID const& id);
    int writeReply(ZyPOSIXDevice::SZyRequestID const& id, int error);
    int devCtlReply(ZyPOSIXDevice::SZyRequestID const& id, void const* data, std::uint32_t size, int status);
    int devCtlReply(ZyPOSIXDevice::SZyRequestID const& id);
    int devCtlReply(ZyPOSIXDevice::SZyRequestID const& id, int error);
    int errorReply(ZyPOSIXDevice::SZyRequestID const& id, int error);

    // Fires the armed notifications of the conditions in info.
    void ionotify(ZyPOSIXDevice::SZyIONotifyRequestInfo const& info);

    // In the device's thread, for every device event.
    void processEvent(CZyPOSIXDeviceEvent const& event);

    // How the client's data is read (the platform's message read); tests put
    // a failing one in. Returns the one it replaces; null restores the default.
    typedef long (*tClientRead)(int receiveId, void* buffer, std::size_t size, std::size_t offset);
    static tClientRead setClientReadForTest(tClientRead read);

private:
    struct SServerThreadStart;

    static int connectOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra);
    static int ioClose(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb);
    static int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioDevCtl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioUnblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb);
    static int ioNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb);
    static CZyPOSIXDevice* fromOCB(plat_iofunc_ocb_t* ocb);
    static CZyPOSIXInterface::SZyCallbacks const& callbacks();

    static int queueTransfer(plat_resmgr_context_t* ctp, plat_iofunc_ocb_t* ocb, int verified, std::uint32_t xtype,
                             std::int32_t nbytes, bool isRead);
    // A request row for the message in ctp and its event; an errno on failure.
    int queueRequest(plat_resmgr_context_t* ctp, IORequest row, std::uint32_t reason,
                     ZyPOSIXDevice::SZyIORequestInfo info);
    // Lock held. Index of the request, or a negative result.
    int find(ZyPOSIXDevice::SZyRequestID const& id, std::uint32_t& index) const;
    // Lock held: find, with the last error cleared on a failed lookup; a
    // completing reply drops a closed request.
    int lookup(ZyPOSIXDevice::SZyRequestID const& id, std::uint32_t& index, bool completing);
    // Lock held, or the row taken: more of the client's data behind what was
    // read; < 0 on failure.
    long readClientData(IORequest& row, void* buffer, std::uint32_t size);
    // Lock held: frees the row's storage and removes it.
    void drop(std::uint32_t index);
    // Takes a request's row out of the table for its final reply: nothing
    // else can answer its client then, and the reply, which wakes the client,
    // runs without the lock that the client's next request needs.
    int takeRequest(ZyPOSIXDevice::SZyRequestID const& id, IORequest& row);
    // After the final reply: the attribute times and the last error.
    int finish(int result, int error, bool modified, bool accessed);

    CZyCriticalSection mLock;
    unsigned short mServerContextId;
    std::uint32_t mDeviceId;
    std::uint32_t mRequestCounter;
    CZyPOSIXDeviceHandler* mpHandler;
    tRequestTable mRequests;
    CZyPOSIXInterface mInterface;
    // The second in which finish last set the attribute's modification and
    // access times; within it they stay as they are.
    std::atomic<std::time_t> mModifiedAt;
    std::atomic<std::time_t> mAccessedAt;
};

#endif
