/*
 * Serves many clients through one shared header. A server opens the header under its name, waits
 * in select for a connection with committed work, then pops, answers and releases blocks on that
 * connection. The message calls only forward to the connection and accept a null one, so the
 * result of select can be passed on directly.
 */
#include <communication/BlockShmemServer.hpp>
#include <communication/Logging.h>

#include <new>

namespace communication
{

BlockShmemServer::BlockShmemServer() : m_header(nullptr) {}

BlockShmemServer::~BlockShmemServer()
{
    close();
}

bool BlockShmemServer::open(const char* name)
{
    if (m_header)
    {
        return true;
    }
    if (!m_shm.open(name, 0, sizeof(BlockShmemServerIo)))
    {
        COMM_ERROR("[communication::BlockShmemServer:%d] ERROR: can not open shared mem %s", 41, name ? name : "");
        return false;
    }
    // A header that clients built before this server came holds their
    // connections: it is kept.
    void* const data = m_shm.data();
    m_header = m_shm.created() ? new (data) BlockShmemServerIo() : static_cast<BlockShmemServerIo*>(data);
    m_header->setName(name);
    return true;
}

void BlockShmemServer::close()
{
    if (!m_header)
    {
        m_shm.close();
        return;
    }
    {
        MutexLocker lock(m_header->mutex());
        m_header->setName(nullptr);
        // Closing connections go first: releasing one clears its address, so the next call skips
        // it. In the reverse order its slot would be returned to the pool twice.
        m_header->removeAllClosingConnections();
        m_header->removeAllOpenConnections();
    }
    // Dropped after the lock's scope, because unlocking still needs the mapped header.
    m_header = nullptr;
    m_shm.close();
}

uint32_t BlockShmemServer::selectId()
{
    return m_header ? m_header->selectId() : 0;
}

// Sleeps until a client commits, then maps that client's block if needed. Null when the server is
// not open or the block can not be mapped.
BlockShmemClientIo* BlockShmemServer::select()
{
    if (!m_header)
    {
        return nullptr;
    }
    return m_header->getClientAddress(m_header->selectId());
}

void* BlockShmemServer::popMessage(BlockShmemClientIo* connection)
{
    return connection ? connection->takeForServer(true, "BlockShmemServer::popMessage") : nullptr;
}

void* BlockShmemServer::getMessage(BlockShmemClientIo* connection)
{
    return connection ? connection->takeForServer(false, "BlockShmemServer::getMessage") : nullptr;
}

bool BlockShmemServer::pushMessage(BlockShmemClientIo* connection, void* block)
{
    return connection && connection->pushForClient(block, "BlockShmemServer::pushMessage");
}

void* BlockShmemServer::allocateMessage(BlockShmemClientIo* connection)
{
    return connection ? connection->allocate() : nullptr;
}

void BlockShmemServer::releaseMessage(BlockShmemClientIo* connection, void* block)
{
    if (connection)
    {
        connection->release(block);
    }
}

} // namespace communication
