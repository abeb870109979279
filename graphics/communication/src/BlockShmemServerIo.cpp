/*
 * Keeps the server's shared list of connections. A client takes a slot, and its commits queue the
 * slot's id as work; selectId hands the ids to the server, which maps a client's block at its
 * first use. A removed connection is only noted by the client and freed later by the server, which
 * has to unmap its own view first. The mutex is recursive, so callers may hold it around several
 * calls.
 */
#include <communication/BlockShmemClient.hpp>
#include <communication/BlockShmemServerIo.hpp>
#include <communication/Logging.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace communication
{

BlockShmemServerIo::BlockShmemServerIo()
    : m_mutex(Mutex::RecursiveShared, "BlockShmemServerIo"), m_serverTrigger(Trigger::ProcessShared{}), m_slots(),
      m_work(), m_closing{}, m_closingCount(0), m_connections(), m_name{}
{
    // After the slots were built: the pool writes its links into them. The
    // header lives in shared memory and is never destroyed.
    m_slots.setup(m_connections, kConnections, sizeof(Connection));
}

// An id is the byte offset of a slot in the array: slot 2 has id 2 * sizeof(Connection), and an id
// between two slots is refused.
BlockShmemServerIo::Connection* BlockShmemServerIo::slot(uint32_t id)
{
    // Ids come from shared memory: only a slot's own offset names one.
    if (id % sizeof(Connection) != 0 || id / sizeof(Connection) >= kConnections)
    {
        COMM_ERROR("[communication::BlockShmemServerIo] ERROR: bad connection id %lu", (unsigned long)id);
        return nullptr;
    }
    return &m_connections[id / sizeof(Connection)];
}

bool BlockShmemServerIo::addConnection(BlockShmemClient& client)
{
    MutexLocker lock(m_mutex);
    void* const taken = m_slots.allocate();
    if (!taken)
    {
        COMM_ERROR("[communication::BlockShmemServerIo:%d] ERROR: can not allocate connection", 72);
        return false;
    }
    Connection* const connection = static_cast<Connection*>(taken);
    connection->shm.clear();
    // A null address marks a block the server has not mapped yet; getClientAddress fills it in.
    connection->address = nullptr;
    const uint32_t id =
        static_cast<uint32_t>(reinterpret_cast<uint8_t*>(connection) - reinterpret_cast<uint8_t*>(m_connections));
    client.setId(id);
    COMM_LOG("[communication::BlockShmemServerIo] PID=%lu, TID=%lu: open connection %lu", (unsigned long)getpid(),
             (unsigned long)gettid(), (unsigned long)id);
    return true;
}

void BlockShmemServerIo::removeConnection(uint32_t id)
{
    MutexLocker lock(m_mutex);
    // Work still queued is dropped, or selectId could return an id whose slot is free or already
    // belongs to another client.
    m_work.remove(id);
    for (uint32_t i = 0; i < m_closingCount && i < kClosing; ++i)
    {
        if (m_closing[i] == id)
        {
            return; // a slot is returned once
        }
    }
    if (m_closingCount >= kClosing)
    {
        COMM_ERROR("[communication::removeConnection:%d] ERROR: can not remove connection %lu", 96, (unsigned long)id);
        return;
    }
    m_closing[m_closingCount++] = id;
}

BlockShmemClientIo* BlockShmemServerIo::getClientAddress(uint32_t id)
{
    MutexLocker lock(m_mutex);
    Connection* const connection = slot(id);
    if (!connection)
    {
        return nullptr;
    }
    // Mapped once, then reused until the slot is released.
    if (connection->address)
    {
        return connection->address;
    }
    if (!connection->shm.open(m_name, id + 1, sizeof(BlockShmemClientIo)))
    {
        // Saved at once, since later calls may change errno.
        const int err = errno;
        COMM_ERROR("[communication::getClientAddress:%d] ERROR: can not add connection %d:%s", 48, err, strerror(err));
        return nullptr;
    }
    void* const data = connection->shm.data();
    // Client and server may come in either order; whoever created the object constructs the block,
    // the other takes it as it is.
    connection->address =
        connection->shm.created() ? new (data) BlockShmemClientIo() : static_cast<BlockShmemClientIo*>(data);
    return connection->address;
}

// The callers hold the mutex. The address is cleared so that a slot is not taken for an open one
// after its release.
void BlockShmemServerIo::releaseSlot(uint32_t id)
{
    Connection* const connection = slot(id);
    if (!connection)
    {
        return;
    }
    COMM_LOG("[communication::BlockShmemServerIo] release connection %lu", (unsigned long)id);
    // The block is not destroyed: the client may still map it; the last
    // closer of the object unlinks it.
    if (connection->address)
    {
        connection->shm.close();
        connection->address = nullptr;
    }
    m_slots.release(connection);
}

void BlockShmemServerIo::removeAllClosingConnections()
{
    MutexLocker lock(m_mutex);
    // The count lies in shared memory, so it is limited to the array's size before it is used.
    const uint32_t count = m_closingCount < kClosing ? m_closingCount : kClosing;
    for (uint32_t i = 0; i < count; ++i)
    {
        releaseSlot(m_closing[i]);
    }
    m_closingCount = 0;
}

void BlockShmemServerIo::removeAllOpenConnections()
{
    MutexLocker lock(m_mutex);
    for (uint32_t i = 0; i < kConnections; ++i)
    {
        if (m_connections[i].address)
        {
            releaseSlot(static_cast<uint32_t>(i * sizeof(Connection)));
        }
    }
}

bool BlockShmemServerIo::commit(uint32_t id, const char* label)
{
    MutexLocker lock(m_mutex);
    const bool queued = m_work.push(id);
    if (!queued)
    {
        COMM_ERROR("[communication::BlockShmemServerIo] ERROR: can not queue work of connection %lu",
                   (unsigned long)id);
    }
    // Wakes the server even when the queue refused the id, so that it drains a full queue.
    m_serverTrigger.wake(label, __LINE__);
    return queued;
}

// Blocks until an id is queued. The queue is tested before each wait, so one wake-up can cover
// several commits: after three commits, three calls each find an id without sleeping.
uint32_t BlockShmemServerIo::selectId()
{
    for (;;)
    {
        {
            MutexLocker lock(m_mutex);
            // Runs before the pop, so slots of closed clients become free each time the server
            // looks for work.
            removeAllClosingConnections();
            const uint32_t* id = m_work.pop();
            if (id)
            {
                // The id is copied before the lock is released; the popped element itself may be
                // overwritten by the next commit.
                return *id;
            }
        }
        m_serverTrigger.wait("BlockShmemServer::selectId", __LINE__);
    }
}

void BlockShmemServerIo::setName(const char* name)
{
    MutexLocker lock(m_mutex);
    // A null name leaves the text empty, which is how the server's close marks the header.
    memset(m_name, 0, sizeof m_name);
    if (name)
    {
        snprintf(m_name, sizeof m_name, "%.*s", static_cast<int>(kMaxName), name);
    }
}

void BlockShmemServerIo::wakeServer(const char* label)
{
    MutexLocker lock(m_mutex);
    m_serverTrigger.wake(label, __LINE__);
}

} // namespace communication
