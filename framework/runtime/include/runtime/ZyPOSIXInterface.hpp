#ifndef RUNTIME_ZYPOSIXINTERFACE_HPP
#define RUNTIME_ZYPOSIXINTERFACE_HPP

// The resource-manager attachment of one component device: dispatch handle
// and context, function tables, mount and attribute records, notify lists.
#include <plat/iofunc.h>

#include <atomic>
#include <cstdint>
#include <sys/types.h>

class CZyPOSIXInterface
{
public:
    // The standard OCB followed by the id of the open it stands for; the
    // interface keeps its live OCBs linked to free them at its end.
    struct SZyOCB
    {
        plat_iofunc_ocb_t ocb;
        std::uint32_t openId;
        CZyPOSIXInterface* pOwner;
        SZyOCB* pPrev;
        SZyOCB* pNext;
    };

    struct SZyCallbacks
    {
        int (*open)(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra);
        int (*close)(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb);
        int (*read)(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb);
        int (*write)(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb);
        int (*devctl)(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb);
        int (*unblock)(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb);
        int (*notify)(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb);
    };

    // Attaches path; success shows as isReady(). Failures are traced.
    CZyPOSIXInterface(char const* path, mode_t mode, SZyCallbacks const& callbacks, void* user);
    ~CZyPOSIXInterface();
    CZyPOSIXInterface(CZyPOSIXInterface const&) = delete;
    CZyPOSIXInterface& operator=(CZyPOSIXInterface const&) = delete;

    bool isReady() const { return mpContext.load() != nullptr; }
    // Blocks for one message and handles it; false when nothing was handled.
    bool dispatch();
    // Makes a thread blocked in dispatch() return.
    void unblock();
    void cleanUp();
    // 0 input, 1 output, 2 out-of-band.
    void triggerIONotifications(int index);
    void updateTime(bool modified, bool accessed);

    void* getUser() const { return mpUser; }
    plat_iofunc_notify_t* getNotifyLists() { return mNotify; }
    plat_iofunc_attr_t& getAttribute() { return mAttr.attr; }
    int getChannel() const;
    std::uint32_t getNextOpenId() const { return mNextOpenId; }
    void advanceOpenId() { ++mNextOpenId; }

    // The interface of an OCB's or a handle's attribute.
    static CZyPOSIXInterface* fromAttribute(plat_iofunc_attr_t* attr);

private:
    struct SZyAttr
    {
        plat_iofunc_attr_t attr; // first: the handle and the OCBs point here
        CZyPOSIXInterface* owner;
    };
    bool attach(char const* path);
    static plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t* attr);
    static void ocbFree(plat_iofunc_ocb_t* ocb);

    plat_resmgr_connect_funcs_t mConnectFuncs;
    plat_resmgr_io_funcs_t mIOFuncs;
    plat_iofunc_funcs_t mOCBFuncs;
    plat_iofunc_mount_t mMount;
    plat_dispatch_t* mpDispatch;
    // Read by unblock() from other threads.
    std::atomic<plat_dispatch_context_t*> mpContext;
    SZyAttr mAttr;
    void* mpUser;
    std::uint32_t mNextOpenId;
    plat_iofunc_notify_t mNotify[3];
    int mAttachId;
    SZyOCB* mpOCBs; // open when the dispatch handle ends
};

#endif
