#include <communication/Logging.h>
#include <communication/ResourceManager.hpp>
#include <communication/ScreenWindowDirIterator.hpp>

#include <plat/neutrino.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace communication
{

namespace
{
// Connection ids of this process: the first is 1.
std::atomic<uint64_t> g_connectionIds{0};

// Attachments of a manager: 20 tries, 100 ms apart.
constexpr int kAttachTries = 20;
constexpr useconds_t kAttachPauseUs = 100000;

int senderTid(const plat_resmgr_context_t* ctp)
{
    return ctp ? ctp->info.tid : -1;
}

int senderPid(const plat_resmgr_context_t* ctp)
{
    return ctp ? ctp->info.pid : -1;
}

// A devctl reply with n bytes of data (n may be 0).
int replyDevctl(plat_resmgr_context_t* ctp, const void* data, uint32_t n)
{
    plat_io_devctl_reply_t reply;
    memset(&reply, 0, sizeof reply);
    reply.nbytes = n;
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], &reply, sizeof reply);
    PLAT_SETIOV(&iov[1], data, n);
    plat_msg_replyv(ctp->rcvid, 0, iov, n ? 2 : 1);
    return PLAT_RESMGR_NOREPLY;
}

// The pool's handlers on the dispatch layer: one context per thread.
void* poolBlock(void* ctp)
{
    return plat_dispatch_block(static_cast<plat_dispatch_context_t*>(ctp));
}
void poolUnblock(void* ctp)
{
    plat_dispatch_unblock(static_cast<plat_dispatch_context_t*>(ctp));
}
int poolHandler(void* ctp)
{
    plat_dispatch_handler(static_cast<plat_dispatch_context_t*>(ctp));
    return 0;
}
void* poolContextAlloc(void* handle)
{
    plat_thread_set_name(plat_thread_self(), "ResourceManager::m_threadPool");
    return plat_dispatch_context_alloc(static_cast<plat_dispatch_t*>(handle));
}
void poolContextFree(void* ctp)
{
    plat_dispatch_context_free(static_cast<plat_dispatch_context_t*>(ctp));
}
} // namespace

CRef<ResourceManager> ResourceManager::create(const char* name)
{
    return CRef<ResourceManager>(new (std::nothrow) ResourceManager(name));
}

ResourceManager::ResourceManager(const char* name)
    : m_header(kHeader), m_name(name ? name : ""), m_connectionMap("m_connectionMap"),
      m_messagePool("message alloc", kMessages, sizeof(Message)),
      m_connectionPool("conn alloc", kMaxConnections, sizeof(ConnectionEntry)),
      m_mutex(Mutex::Recursive, "ResourceManager::rwMutex"), m_receiveQueue(), m_readTrigger("m_readTrigger"),
      m_ocbPool("ocb alloc", kMaxConnections, sizeof(Ocb)), m_threadPool(nullptr),
      m_dispatch(nullptr), m_resmgrAttr{}, m_connectFuncs{}, m_ioFuncs{}, m_ocbFuncs{}, m_mount{}, m_attr{},
      m_attachId(-1), m_pulsePriority(kDefaultPulsePriority), m_path{}, m_clientName{}, m_ocbs(nullptr),
      m_selfConnection(-1), m_stopping(false)
{
    snprintf(m_path, sizeof m_path, "/dev/%s", m_name);
}

ResourceManager::~ResourceManager()
{
    stop();
    m_header = 0;
}

CRef<char, true> ResourceManager::getName(const char* name)
{
    CRef<char, true> text(new (std::nothrow) char[256]);
    if (text)
    {
        snprintf(text.get(), 256, "/dev/%s", name ? name : "");
    }
    return text;
}

bool ResourceManager::setup()
{
    if (m_attachId != -1)
    {
        return true;
    }
    if (!m_dispatch)
    {
        m_dispatch = plat_dispatch_create();
    }
    if (!m_dispatch)
    {
        const int err = errno;
        COMM_ERROR("[communication::ResourceManager::start:%d] ERROR: unable to allocate dispatch handle, pid = %d, "
                   "%d:%s",
                   813, (int)getpid(), err, strerror(err));
        return false;
    }
    m_resmgrAttr.nparts_max = 2;
    m_resmgrAttr.msg_max_size = kMaxMessage;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &m_connectFuncs, PLAT_RESMGR_IO_NFUNCS, &m_ioFuncs);
    m_ioFuncs.read = ioReadHandler;
    m_ioFuncs.write = ioWriteHandler;
    m_ioFuncs.devctl = ioCtlHandler;
    m_ioFuncs.close_ocb = connectionCloseHandler;
    m_ocbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    m_ocbFuncs.ocb_calloc = ocbCalloc;
    m_ocbFuncs.ocb_free = ocbFree;
    m_mount.funcs = &m_ocbFuncs;
    // Owner and group only: any process of the machine could write messages
    // into a world-writable device.
    plat_iofunc_attr_init(&m_attr.base, PLAT_S_IFNAM | 0660, nullptr, nullptr);
    m_attr.base.mount = &m_mount;
    m_attr.manager = this;
    for (int attempt = 0; attempt < kAttachTries; ++attempt)
    {
        m_attachId = plat_resmgr_attach(m_dispatch, &m_resmgrAttr, m_path, PLAT_FTYPE_ANY, 0, &m_connectFuncs,
                                        &m_ioFuncs, &m_attr.base);
        if (m_attachId != -1)
        {
            return true;
        }
        const int err = errno;
        COMM_ERROR("[communication::ResourceManager::start:%d] ERROR: unable to attach name: %d:%s:%s, pid = %d", 880,
                   err, strerror(err), m_path, (int)getpid());
        if (attempt + 1 < kAttachTries)
        {
            usleep(kAttachPauseUs);
        }
    }
    return false;
}

void* ResourceManager::receiveThread(void* self)
{
    // Ended by stop through a pulse: a cancel could land in a handler that
    // holds the manager lock.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ResourceManager* const manager = static_cast<ResourceManager*>(self);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(manager->m_dispatch);
    while (ctp && !manager->m_stopping.load())
    {
        if (plat_dispatch_block(ctp))
        {
            plat_dispatch_handler(ctp);
            continue;
        }
        const int err = errno;
        if (manager->m_stopping.load())
        {
            break;
        }
        COMM_ERROR(
            "[communication::ResourceManager::singleThreadedThread:%d] ERROR: dispatch_block: %d:%s:%s, pid = %d", 980,
            err, strerror(err), manager->m_path, (int)getpid());
        usleep(1000);
    }
    if (ctp)
    {
        plat_dispatch_context_free(ctp);
    }
    return nullptr;
}

bool ResourceManager::start()
{
    if (!setup())
    {
        return false;
    }
    if (m_receiveThread.handle().isValid() || m_threadPool)
    {
        return true;
    }
    m_stopping.store(false);
    if (!m_receiveThread.create(receiveThread, this))
    {
        return false;
    }
    m_receiveThread.setName("RSMGR::receiveThread");
    return true;
}

bool ResourceManager::startMultiThreaded()
{
    if (!setup())
    {
        return false;
    }
    if (m_receiveThread.handle().isValid() || m_threadPool)
    {
        return true;
    }
    m_stopping.store(false);
    int priority = kDefaultPulsePriority;
    if (plat_thread_get_priority(plat_thread_self(), &priority) == 0)
    {
        m_pulsePriority = priority;
    }
    pthread_attr_t threadAttr;
    pthread_attr_init(&threadAttr);
    pthread_attr_setinheritsched(&threadAttr, PTHREAD_INHERIT_SCHED);
    plat_thread_pool_attr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.handle = m_dispatch;
    attr.block_func = poolBlock;
    attr.unblock_func = poolUnblock;
    attr.handler_func = poolHandler;
    attr.context_alloc = poolContextAlloc;
    attr.context_free = poolContextFree;
    attr.attr = &threadAttr;
    attr.lo_water = 2;
    attr.increment = 1;
    attr.hi_water = 4;
    attr.maximum = 32;
    m_threadPool = plat_thread_pool_create(&attr, 0);
    if (!m_threadPool || plat_thread_pool_start(m_threadPool) != 0)
    {
        const int err = errno;
        COMM_ERROR(
            "[communication::ResourceManager::start:%d] ERROR: can not initialize threadpool: %d:%s:%s, pid = %d", 940,
            err, strerror(err), m_path, (int)getpid());
        if (m_threadPool)
        {
            plat_thread_pool_destroy(m_threadPool);
            m_threadPool = nullptr;
        }
        pthread_attr_destroy(&threadAttr);
        return false;
    }
    pthread_attr_destroy(&threadAttr);
    COMM_LOG("[communication::ResourceManager::start:%d] pid = %d, tid = %d, rsmgr 0x%p created %s", 957, (int)getpid(),
             (int)gettid(), static_cast<void*>(this), m_path);
    return true;
}

void ResourceManager::stop()
{
    if (m_attachId != -1)
    {
        m_stopping.store(true);
        if (m_receiveThread.handle().isValid())
        {
            if (m_selfConnection == -1)
            {
                m_selfConnection = plat_message_connect(m_dispatch, 0);
            }
            plat_msg_send_pulse(m_selfConnection, m_pulsePriority, 0, 0);
        }
        COMM_LOG("[communication::ResourceManager::stop:%d] before join", 1007);
        m_receiveThread.join();
        // The pool's threads block on the dispatch handle: they end first.
        if (m_threadPool)
        {
            plat_thread_pool_destroy(m_threadPool);
            m_threadPool = nullptr;
        }
        // The connections end with the device: their clients wake on the
        // last pulse instead of waiting for a server that is gone.
        while (m_ocbs)
        {
            ocbFree(&m_ocbs->base);
        }
        if (plat_resmgr_detach(m_dispatch, m_attachId, 0) != 0)
        {
            const int err = errno;
            COMM_ERROR("[communication::ResourceManager::stop:%d] ERROR: resmgr_detach %d=%s", 1015, err,
                       strerror(err));
        }
        if (m_selfConnection != -1)
        {
            plat_connect_detach(m_selfConnection);
            m_selfConnection = -1;
        }
        if (plat_dispatch_destroy(m_dispatch) != 0)
        {
            const int err = errno;
            COMM_ERROR("[communication::ResourceManager::stop:%d] ERROR: dispatch_destroy %d=%s", 1025, err,
                       strerror(err));
        }
        m_dispatch = nullptr;
        m_attachId = -1;
    }
    if (m_threadPool)
    {
        plat_thread_pool_destroy(m_threadPool);
        m_threadPool = nullptr;
    }
}

void ResourceManager::releaseMessage(Message* message)
{
    if (message)
    {
        m_messagePool.release(message);
    }
}

void ResourceManager::noteClient(plat_resmgr_context_t* ctp)
{
    getPidNameForId(static_cast<uint64_t>(senderPid(ctp)), m_clientName, sizeof m_clientName);
}

ResourceManager::ConnectionEntry* ResourceManager::getEntry(uint64_t id)
{
    MutexLocker lock(m_mutex);
    const int index = getEntryIndex(id);
    return index < 0 ? nullptr : *m_connectionMap.at(static_cast<uint32_t>(index));
}

int ResourceManager::getEntryIndex(uint64_t id)
{
    MutexLocker lock(m_mutex);
    for (uint32_t i = 0; i < m_connectionMap.size(); ++i)
    {
        ConnectionEntry* const* entry = m_connectionMap.at(i);
        if (entry && *entry && (*entry)->id == id)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ResourceManager::isOpen(uint64_t id)
{
    return getEntryIndex(id) >= 0;
}

uint32_t ResourceManager::messagesInUse()
{
    MutexLocker lock(m_mutex);
    return m_messagePool.count();
}

uint32_t ResourceManager::connectionCount()
{
    MutexLocker lock(m_mutex);
    return m_connectionMap.size();
}

uint32_t ResourceManager::releaseCount(uint64_t id)
{
    MutexLocker lock(m_mutex);
    ConnectionEntry* const entry = getEntry(id);
    return entry ? entry->m_releaseQueue.size() : 0;
}

void ResourceManager::timeoutOccured(Watchdog&)
{
    COMM_ERROR("[communication::ResourceManager::timeoutOccured:%d] ERROR pid = %d", 1, (int)getpid());
}

ResourceManager* ResourceManager::managerOf(plat_resmgr_context_t* ctp, plat_iofunc_ocb_t* ocb, const char* handler,
                                            int nullLine, int headerLine)
{
    ResourceManager* const manager = reinterpret_cast<Ocb*>(ocb)->manager;
    if (!manager)
    {
        COMM_ERROR("[communication::ResourceManager::%s:%d] ERROR pid = %d, tid = %d, sender pid = %d, tid = %d NULL "
                   "ResourceManager pointer",
                   handler, nullLine, (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp));
        return nullptr;
    }
    if (manager->m_header != kHeader)
    {
        COMM_ERROR("[communication::ResourceManager::%s:%d] ERROR pid = %d, tid = %d, sender pid = %d, tid = %d "
                   "INVALID ResourceManager header",
                   handler, headerLine, (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp));
        return nullptr;
    }
    return manager;
}

plat_iofunc_ocb_t* ResourceManager::ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t* attr)
{
    ResourceManager* const manager = attr ? reinterpret_cast<Attr*>(attr)->manager : nullptr;
    if (!manager || manager->m_header != kHeader)
    {
        return nullptr;
    }
    MutexLocker lock(manager->m_mutex);
    void* const slot = manager->m_ocbPool.allocate();
    if (!slot)
    {
        return nullptr;
    }
    Ocb* const ocb = static_cast<Ocb*>(memset(slot, 0, sizeof(Ocb)));
    ocb->manager = manager;
    ocb->id = ++g_connectionIds;
    void* const entrySlot = manager->m_connectionPool.allocate();
    if (!entrySlot)
    {
        manager->m_ocbPool.release(ocb);
        return nullptr;
    }
    // Entries are plain records in their pool slots: built here, never destroyed.
    ConnectionEntry* const entry = new (entrySlot) ConnectionEntry();
    entry->id = ocb->id;
    entry->spare = 0;
    entry->channelConnection = -1;
    if (!manager->m_connectionMap.pushIfPossible(entry))
    {
        manager->m_connectionPool.release(entry);
        manager->m_ocbPool.release(ocb);
        COMM_ERROR("[communication::ResourceManager::ocbCalloc:%d] ERROR: cant allocated ocb", 89);
        return nullptr;
    }
    ocb->next = manager->m_ocbs;
    if (manager->m_ocbs)
    {
        manager->m_ocbs->prev = ocb;
    }
    manager->m_ocbs = ocb;
    manager->noteClient(ctp);
    return &ocb->base;
}

void ResourceManager::ocbFree(plat_iofunc_ocb_t* base)
{
    Ocb* const ocb = reinterpret_cast<Ocb*>(base);
    ResourceManager* const manager = ocb ? ocb->manager : nullptr;
    if (!manager || manager->m_header != kHeader)
    {
        return;
    }
    int channelConnection = -1;
    {
        MutexLocker lock(manager->m_mutex);
        if (ocb->prev)
        {
            ocb->prev->next = ocb->next;
        }
        else if (manager->m_ocbs == ocb)
        {
            manager->m_ocbs = ocb->next;
        }
        if (ocb->next)
        {
            ocb->next->prev = ocb->prev;
        }
        const int index = manager->getEntryIndex(ocb->id);
        if (index < 0)
        {
            COMM_ERROR("[communication::ResourceManager::ocbFree:%d] ERROR: can not find ConnectionEntry", 189);
        }
        else
        {
            ConnectionEntry* const* at = manager->m_connectionMap.at(static_cast<uint32_t>(index));
            ConnectionEntry* const entry = *at;
            manager->m_connectionMap.removeAt(at);
            COMM_LOG("[communication::ResourceManager::ocbFree:%d] ENTER current allocated %u at connection=%llu@%p, "
                     "entry index=%d, message count = %lu",
                     139, manager->m_messagePool.count(), (unsigned long long)entry->id, static_cast<void*>(entry),
                     index, (unsigned long)entry->sendQueue.size());
            while (GuardedPtr<Message>* queued = entry->sendQueue.pop())
            {
                manager->releaseMessage(queued->get());
            }
            const auto read = entry->m_releaseQueue.iterator();
            for (GuardedPtr<Message>* it = read.first; it != read.second; ++it)
            {
                manager->releaseMessage(it->get());
            }
            entry->m_releaseQueue.clear();
            channelConnection = entry->channelConnection;
            manager->m_connectionPool.release(entry);
        }
        manager->m_ocbPool.release(ocb);
    }
    if (channelConnection != -1)
    {
        plat_msg_send_pulse(channelConnection, manager->m_pulsePriority + 2, 0, 0);
        plat_connect_detach(channelConnection);
    }
}

int ResourceManager::ioWriteHandler(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    if (!ctp || !msg || !ocb)
    {
        return 0;
    }
    const int verified = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (verified != 0)
    {
        return verified;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    if (msg->nbytes < 0)
    {
        return EINVAL;
    }
    if (msg->nbytes == 0)
    {
        PLAT_IO_SET_WRITE_NBYTES(ctp, 0);
        return 0;
    }
    ResourceManager* const manager = managerOf(ctp, ocb, "ioWriteHandler", 687, 698);
    if (!manager)
    {
        return ENOSYS;
    }
    MutexLocker lock(manager->m_mutex);
    Message* const message = static_cast<Message*>(manager->m_messagePool.allocate());
    if (!message)
    {
        COMM_ERROR("[communication::ResourceManager::ioWriteHandler:%d] cant allocate message\n", 744);
        return EAGAIN; // nothing was taken: the client may try again
    }
    message->id = reinterpret_cast<Ocb*>(ocb)->id;
    message->offset = 0;
    message->size = std::min<uint32_t>(static_cast<uint32_t>(msg->nbytes), kMaxMessage);
    message->kind = 1;
    const long got = plat_resmgr_msgread(ctp, message->data, message->size, PLAT_IO_WRITE_HDR);
    if (got != static_cast<long>(message->size))
    {
        const int err = got < 0 ? errno : EBADMSG;
        COMM_ERROR("[communication::ResourceManagerIterator::ioWriteHandler:%d] ERROR: %d, can not resmgr_msgread\n",
                   720, err);
        manager->releaseMessage(message);
        return err;
    }
    if (!manager->m_receiveQueue.push(GuardedPtr<Message>(message)))
    {
        COMM_ERROR("[communication::ResourceManagerIterator::ioWriteHandler:%d] ERROR: push message\n", 734);
        manager->releaseMessage(message);
        return EAGAIN;
    }
    manager->m_readTrigger.trigger();
    manager->m_attr.base.flags |= PLAT_IOFUNC_ATTR_MTIME | PLAT_IOFUNC_ATTR_CTIME;
    // A longer write is a short one: a caller that loops sends the rest.
    PLAT_IO_SET_WRITE_NBYTES(ctp, message->size);
    return 0;
}

int ResourceManager::ioReadHandler(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    if (!ctp || !msg || !ocb)
    {
        return 0;
    }
    const int verified = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (verified != 0)
    {
        return verified;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    ResourceManager* const manager = managerOf(ctp, ocb, "ioReadHandler", 507, 518);
    if (!manager)
    {
        return ENOSYS;
    }
    uint32_t n = msg->nbytes > 0 ? std::min<uint32_t>(static_cast<uint32_t>(msg->nbytes), kMaxMessage) : 0;
    MutexLocker lock(manager->m_mutex);
    ConnectionEntry* const entry = n > 0 ? manager->getEntry(reinterpret_cast<Ocb*>(ocb)->id) : nullptr;
    Message* message = nullptr;
    bool toPool = false;
    if (entry && !entry->sendQueue.empty())
    {
        const auto run = entry->sendQueue.iterator1();
        message = run.first != run.second ? run.first->get() : nullptr;
    }
    if (message)
    {
        const uint32_t rest = message->size > message->offset ? message->size - message->offset : 0;
        if (n >= rest)
        {
            n = rest;
            entry->sendQueue.pop();
            if (!entry->m_releaseQueue.pushIfPossible(GuardedPtr<Message>(message)))
            {
                // Replied below and then returned at once, so that a client
                // that never waits for a pulse does not drain the pool.
                COMM_ERROR("[communication::ResourceManager::ioReadHandler:%d] ERROR: can not release message 0x%p",
                           587, static_cast<void*>(message));
                toPool = true;
            }
        }
        plat_msg_reply(ctp->rcvid, n, message->data + message->offset, n);
        message->offset += n;
    }
    else
    {
        plat_msg_reply(ctp->rcvid, 0, nullptr, 0);
    }
    if (toPool)
    {
        manager->releaseMessage(message);
    }
    if (msg->nbytes > 0)
    {
        manager->m_attr.base.flags |= PLAT_IOFUNC_ATTR_ATIME;
    }
    return PLAT_RESMGR_NOREPLY;
}

int ResourceManager::ioCtlHandler(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    if (!ctp || !msg || !ocb)
    {
        return 0;
    }
    const int generic = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (generic != PLAT_RESMGR_DEFAULT)
    {
        return generic;
    }
    ResourceManager* const manager = managerOf(ctp, ocb, "ioCtlHandler", 330, 341);
    if (!manager)
    {
        return ENOSYS;
    }
    const uint64_t id = reinterpret_cast<Ocb*>(ocb)->id;
    MutexLocker lock(manager->m_mutex);
    if (msg->dcmd == kConnectCommand)
    {
        int32_t request[2] = {0, 0};
        if (msg->nbytes < kConnectBytes ||
            plat_resmgr_msgread(ctp, request, sizeof request, sizeof(plat_io_devctl_t)) != sizeof request)
        {
            return EINVAL;
        }
        const pid_t pid = request[0];
        const int chid = request[1];
        ConnectionEntry* const entry = manager->getEntry(id);
        if (!entry)
        {
            COMM_ERROR("[communication::ResourceManager::ioCtlHandler:%d] ERROR: cant find connection %llu", 421,
                       (unsigned long long)id);
        }
        else if (pid != senderPid(ctp))
        {
            // Pulses go only to the process that asked for them.
            COMM_ERROR("[communication::ResourceManager::ioCtlHandler:%d] ERROR: cant connect to pid = %lu, channel = "
                       "%d, %d:%s",
                       412, (unsigned long)pid, chid, EPERM, strerror(EPERM));
            return EPERM;
        }
        else
        {
            const int coid = plat_connect_attach(ctp->info.nd, pid, chid, PLAT_NTO_SIDE_CHANNEL, 0);
            if (coid == -1)
            {
                const int err = errno;
                COMM_ERROR("[communication::ResourceManager::ioCtlHandler:%d] ERROR: cant connect to pid = %lu, "
                           "channel = %d, %d:%s",
                           412, (unsigned long)pid, chid, err, strerror(err));
            }
            else
            {
                if (entry->channelConnection != -1)
                {
                    plat_connect_detach(entry->channelConnection);
                }
                entry->channelConnection = coid;
                COMM_LOG("[communication::ResourceManager::ioCtlHandler:%d] connected to pid = %lu, channel = %d, "
                         "connection = %d, id = %llu",
                         403, (unsigned long)pid, chid, coid, (unsigned long long)id);
            }
        }
        const int32_t reply[2] = {static_cast<int32_t>(getpid()), chid};
        return replyDevctl(ctp, reply, sizeof reply);
    }
    if (msg->dcmd == kReleaseCommand)
    {
        ConnectionEntry* const entry = manager->getEntry(id);
        if (!entry)
        {
            manager->noteClient(ctp);
            COMM_ERROR("[communication::ResourceManager::ioCtlHandler:%d] ERROR: pid = %d, tid = %d, sender pid = %d, "
                       "tid = %d, name = %s, can not get connection %llu",
                       373, (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), manager->m_clientName,
                       (unsigned long long)id);
        }
        else
        {
            const auto read = entry->m_releaseQueue.iterator();
            for (GuardedPtr<Message>* it = read.first; it != read.second; ++it)
            {
                manager->releaseMessage(it->get());
            }
            entry->m_releaseQueue.clear();
        }
        return replyDevctl(ctp, nullptr, 0);
    }
    manager->noteClient(ctp);
    COMM_ERROR("[communication::ResourceManager::ioCtlHandler:%d] ERROR pid = %d, tid = %d, sender pid = %d, tid = %d, "
               "name = %s, unknown message %x",
               441, (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), manager->m_clientName,
               static_cast<unsigned>(msg->dcmd));
    return ENOSYS;
}

int ResourceManager::connectionCloseHandler(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    if (!ocb)
    {
        return EINVAL;
    }
    ResourceManager* const manager = reinterpret_cast<Ocb*>(ocb)->manager;
    if (manager && manager->m_header == kHeader)
    {
        MutexLocker lock(manager->m_mutex);
        manager->noteClient(ctp);
        const char* const client = manager->m_clientName;
        COMM_LOG("[communication::ResourceManager::connectionCloseHandler:%d] pid = %d, tid = %d, sender pid = %d, "
                 "tid = %d, name = %s ",
                 277, (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), client);
        Message* const notice = static_cast<Message*>(manager->m_messagePool.allocate());
        if (!notice)
        {
            COMM_ERROR("connectionCloseHandler message for closing (pid = %d, tid = %d, sender pid = %d, tid = %d, "
                       "name = %s) FAILED",
                       (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), client);
        }
        else
        {
            notice->id = reinterpret_cast<Ocb*>(ocb)->id;
            notice->offset = 0;
            notice->size = 0;
            notice->kind = 0;
            if (manager->m_receiveQueue.push(GuardedPtr<Message>(notice)))
            {
                COMM_LOG("ResourceManager::connectionCloseHandler reporting with pid = %d, tid = %d, sender pid = %d, "
                         "tid = %d, name = %s",
                         (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), client);
                manager->m_readTrigger.trigger();
            }
            else
            {
                COMM_ERROR("ResourceManager::connectionCloseHandler reporting with pid = %d, tid = %d, sender pid = "
                           "%d, tid = %d, name = %s FAILED",
                           (int)getpid(), (int)gettid(), senderPid(ctp), senderTid(ctp), client);
                manager->releaseMessage(notice);
            }
        }
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

int ResourceManager::read(uint64_t& id, void* buffer, uint32_t size, IoState& state)
{
    if (!buffer || size == 0)
    {
        return 0;
    }
    m_readTrigger.wait();
    MutexLocker lock(m_mutex);
    GuardedPtr<Message>* const queued = m_receiveQueue.pop();
    if (!queued)
    {
        return 0;
    }
    Message* const message = queued->get();
    id = message->id;
    const uint32_t n = std::min(size, message->size);
    memcpy(buffer, message->data, n);
    if (message->kind == 0)
    {
        state = RSMGR_DISCONNECTED;
        COMM_LOG("RSMGR_DISCONNECTED closing with pid = %d, connection = %llu, buffer=%lu", (int)getpid(),
                 (unsigned long long)id, (unsigned long)n);
    }
    releaseMessage(message);
    return static_cast<int>(n);
}

int ResourceManager::write(uint64_t id, const void* data, uint32_t size)
{
    if (!data && size > 0)
    {
        return 0;
    }
    MutexLocker lock(m_mutex);
    ConnectionEntry* const entry = getEntry(id);
    if (!entry)
    {
        return 0;
    }
    Message* const message = static_cast<Message*>(m_messagePool.allocate());
    if (!message)
    {
        COMM_ERROR("[communication::ResourceManager::write:%d] ERROR: connection: %llu: can not allocate message", 1072,
                   (unsigned long long)id);
        return 0;
    }
    message->id = id;
    message->offset = 0;
    message->size = std::min(size, kMaxMessage);
    message->kind = 1;
    memcpy(message->data, data, message->size);
    if (!entry->sendQueue.push(GuardedPtr<Message>(message)))
    {
        COMM_ERROR("[communication::ResourceManager::write:%d] ERROR: connection: %llu: can not push message", 1084,
                   (unsigned long long)id);
        releaseMessage(message);
        return 0;
    }
    if (entry->channelConnection == -1 ||
        plat_msg_send_pulse(entry->channelConnection, m_pulsePriority + 2, 0, reinterpret_cast<intptr_t>(message)) != 0)
    {
        const int err = entry->channelConnection == -1 ? ENOTCONN : errno;
        COMM_ERROR("[communication::ResourceManager::write:%d] ERROR: cant unlock %d: %d:%s", 1109,
                   entry->channelConnection, err, strerror(err));
    }
    return static_cast<int>(message->size);
}

} // namespace communication
