// The resource-manager attachment of a component device.
#include <runtime/ZyPOSIXInterface.hpp>

#include <corekit/ZyMemory.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <time.h>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_posixdevice_CZyPosixInterface_general(
    "sys_orvex_comm_posixdevice_CZyPosixInterface", "general");

namespace
{
CZyTraceScope interfaceTrace()
{
    return CZyTraceScope(gsTraceServerScopeDef_sys_orvex_comm_posixdevice_CZyPosixInterface_general);
}

constexpr int kBusyAttempts = 20;
constexpr unsigned int kBusyPauseMs = 10;

void pauseMs(unsigned int ms)
{
    struct timespec t = {0, static_cast<long>(ms) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}
} // namespace

CZyPOSIXInterface::CZyPOSIXInterface(char const* path, mode_t mode, SZyCallbacks const& callbacks, void* user)
    : mpDispatch(nullptr), mpContext(nullptr), mpUser(user), mNextOpenId(0), mAttachId(-1), mpOCBs(nullptr)
{
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &mConnectFuncs, PLAT_RESMGR_IO_NFUNCS, &mIOFuncs);
    mConnectFuncs.open = callbacks.open;
    mIOFuncs.close_ocb = callbacks.close;
    mIOFuncs.read = callbacks.read;
    mIOFuncs.write = callbacks.write;
    mIOFuncs.devctl = callbacks.devctl;
    mIOFuncs.unblock = callbacks.unblock;
    mIOFuncs.notify = callbacks.notify;

    std::memset(&mOCBFuncs, 0, sizeof mOCBFuncs);
    mOCBFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    mOCBFuncs.ocb_calloc = &ocbCalloc;
    mOCBFuncs.ocb_free = &ocbFree;
    std::memset(&mMount, 0, sizeof mMount);
    mMount.funcs = &mOCBFuncs;

    plat_iofunc_attr_init(&mAttr.attr, PLAT_S_IFNAM | (mode & 07777), nullptr, nullptr);
    mAttr.attr.mount = &mMount;
    mAttr.owner = this;
    for (plat_iofunc_notify_t& list : mNotify)
    {
        list.cnt = INT_MAX;
        list.list = nullptr;
    }

    char const* const shown = path != nullptr ? path : "";
    mpDispatch = plat_dispatch_create();
    if (mpDispatch == nullptr)
    {
        interfaceTrace().sendFormattedError("Creating dispatch handle for '%s' failed: ", shown);
        cleanUp();
        return;
    }
    if (!attach(path))
    {
        interfaceTrace().sendFormattedError("Attaching the path '%s' failed: errno=%d", shown, errno);
        cleanUp();
        return;
    }
    mpContext.store(plat_dispatch_context_alloc(mpDispatch));
    if (mpContext.load() == nullptr)
    {
        interfaceTrace().sendFormattedError("Allocating dispatch context failed: errno=%d", errno);
        cleanUp();
    }
}

CZyPOSIXInterface::~CZyPOSIXInterface()
{
    cleanUp();
    for (plat_iofunc_notify_t& list : mNotify)
    {
        while (list.list != nullptr)
        {
            plat_iofunc_notify_event_t* const next = list.list->next;
            std::free(list.list);
            list.list = next;
        }
    }
}

bool CZyPOSIXInterface::attach(char const* path)
{
    // A busy path is tried again a few times: its former owner may be on
    // its way out. Here a path held by another live server is EEXIST.
    int failures = 0;
    for (;;)
    {
        mAttachId = plat_resmgr_attach(mpDispatch, nullptr, path, PLAT_FTYPE_ANY, PLAT_RESMGR_FLAG_SELF, &mConnectFuncs,
                                       &mIOFuncs, &mAttr.attr);
        if (mAttachId >= 0)
        {
            return true;
        }
        int const error = errno;
        ++failures;
        if ((error == EBUSY || error == EEXIST) && failures < kBusyAttempts)
        {
            interfaceTrace().sendFormattedError(
                "Attaching the path '%s' failed due to EBUSY, will sleep a bit and try again.", path);
            pauseMs(kBusyPauseMs);
            errno = error;
            continue;
        }
        if (error == EINTR)
        {
            continue;
        }
        errno = error;
        return false;
    }
}

bool CZyPOSIXInterface::dispatch()
{
    plat_dispatch_context_t* const context = mpContext.load();
    if (context == nullptr)
    {
        return false;
    }
    plat_dispatch_context_t* const ctp = plat_dispatch_block(context);
    if (ctp == nullptr)
    {
        return false;
    }
    if (ctp != context)
    {
        mpContext.store(ctp);
    }
    return plat_dispatch_handler(ctp) == 0;
}

void CZyPOSIXInterface::unblock()
{
    plat_dispatch_context_t* const context = mpContext.load();
    if (context != nullptr)
    {
        plat_dispatch_unblock(context);
    }
}

void CZyPOSIXInterface::cleanUp()
{
    if (mAttachId >= 0)
    {
        plat_resmgr_detach(mpDispatch, mAttachId, PLAT_RESMGR_DETACH_ALL);
        mAttachId = -1;
    }
    plat_dispatch_context_t* const context = mpContext.exchange(nullptr);
    if (context != nullptr)
    {
        plat_dispatch_context_free(context);
    }
    if (mpDispatch != nullptr)
    {
        plat_dispatch_destroy(mpDispatch);
        mpDispatch = nullptr;
    }
    // The clients still open get no close any more.
    while (mpOCBs != nullptr)
    {
        ocbFree(&mpOCBs->ocb);
    }
}

void CZyPOSIXInterface::triggerIONotifications(int index)
{
    if (index >= 0 && index < 3)
    {
        plat_iofunc_notify_trigger(mNotify, 1, index);
    }
}

void CZyPOSIXInterface::updateTime(bool modified, bool accessed)
{
    if (!modified && !accessed)
    {
        return;
    }
    if (modified)
    {
        mAttr.attr.flags |= PLAT_IOFUNC_ATTR_MTIME;
    }
    if (accessed)
    {
        mAttr.attr.flags |= PLAT_IOFUNC_ATTR_ATIME | PLAT_IOFUNC_ATTR_CTIME;
    }
    plat_iofunc_time_update(&mAttr.attr);
}

int CZyPOSIXInterface::getChannel() const
{
    return mpDispatch != nullptr ? plat_dispatch_chid(mpDispatch) : -1;
}

CZyPOSIXInterface* CZyPOSIXInterface::fromAttribute(plat_iofunc_attr_t* attr)
{
    return attr != nullptr ? reinterpret_cast<SZyAttr*>(attr)->owner : nullptr;
}

plat_iofunc_ocb_t* CZyPOSIXInterface::ocbCalloc(plat_resmgr_context_t*, plat_iofunc_attr_t* attr)
{
    CZyPOSIXInterface* const self = fromAttribute(attr);
    SZyOCB* const ocb = static_cast<SZyOCB*>(ZyMemory::alloc(sizeof(SZyOCB)));
    if (ocb == nullptr || self == nullptr)
    {
        ZyMemory::release(ocb);
        return nullptr;
    }
    std::memset(ocb, 0, sizeof *ocb);
    ocb->openId = self->mNextOpenId;
    ocb->pOwner = self;
    ocb->pNext = self->mpOCBs;
    if (self->mpOCBs != nullptr)
    {
        self->mpOCBs->pPrev = ocb;
    }
    self->mpOCBs = ocb;
    return &ocb->ocb;
}

void CZyPOSIXInterface::ocbFree(plat_iofunc_ocb_t* ocb)
{
    SZyOCB* const own = reinterpret_cast<SZyOCB*>(ocb);
    CZyPOSIXInterface* const self = own != nullptr ? own->pOwner : nullptr;
    if (self != nullptr)
    {
        if (own->pPrev != nullptr)
        {
            own->pPrev->pNext = own->pNext;
        }
        else
        {
            self->mpOCBs = own->pNext;
        }
        if (own->pNext != nullptr)
        {
            own->pNext->pPrev = own->pPrev;
        }
    }
    ZyMemory::release(ocb);
}
