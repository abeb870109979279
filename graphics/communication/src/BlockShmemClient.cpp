/*
 * Connects a client to a server through two shared memory objects: the server's header, where it
 * takes a connection slot, and a block of its own that carries the messages. A message is
 * allocated in that block, filled, pushed and then announced with commit, which queues the
 * connection's id in the header. Without an open connection the message calls return null or
 * false, or do nothing.
 */
#include <communication/BlockShmemClient.hpp>
#include <communication/Logging.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace communication
{

BlockShmemClient::BlockShmemClient() : m_id(0), m_header(nullptr), m_connection(nullptr) {}

BlockShmemClient::~BlockShmemClient()
{
    close();
}

bool BlockShmemClient::open(const char* serverName)
{
    if (m_connection)
    {
        return true;
    }
    m_connectionShm.close();
    m_serverShm.close();
    m_header = nullptr;
    if (!m_serverShm.open(serverName, 0, sizeof(BlockShmemServerIo)))
    {
        return false;
    }
    void* const server = m_serverShm.data();
    if (!server)
    {
        COMM_ERROR("[communication::BlockShmemClient:%d] ERROR: can not get server shared mem %s", 44, serverName);
        m_serverShm.close();
        return false;
    }
    // Only the creator constructs the header; doing it again would wipe the slots and queues other
    // processes already use.
    m_header = m_serverShm.created() ? new (server) BlockShmemServerIo() : static_cast<BlockShmemServerIo*>(server);
    if (!m_header->addConnection(*this))
    {
        m_header = nullptr;
        m_serverShm.close();
        return false;
    }
    // Named as the server will name it, also while no server runs yet.
    char name[BlockShmemServerIo::kNameSize] = {};
    {
        MutexLocker lock(m_header->mutex());
        snprintf(name, sizeof name, "%.*s", static_cast<int>(BlockShmemServerIo::kMaxName),
                 m_header->isClosed() ? serverName : m_header->name());
    }
    // Number 0 of a name is the header, so connections start at id + 1: the first slot, id 0,
    // opens number 1.
    if (!m_connectionShm.open(name, m_id + 1, sizeof(BlockShmemClientIo)) || !m_connectionShm.data())
    {
        COMM_ERROR("[communication::BlockShmemClient:%d] ERROR: can not create shared mem %s", 61, name);
        // The slot taken above is handed back here. The server frees such slots in selectId, hence
        // the wake-up that follows.
        m_header->removeConnection(m_id);
        m_header->wakeServer("BlockShmemClient::open");
        m_header = nullptr;
        m_serverShm.close();
        return false;
    }
    void* const data = m_connectionShm.data();
    m_connection = m_connectionShm.created() ? new (data) BlockShmemClientIo() : static_cast<BlockShmemClientIo*>(data);
    return true;
}

void BlockShmemClient::close()
{
    if (m_header)
    {
        // The server clears its name and frees slots under this same lock, so the test and the
        // removal can not interleave with its close. The lock ends before the header is unmapped,
        // as unlocking still touches it.
        MutexLocker lock(m_header->mutex());
        if (!m_header->isClosed())
        {
            m_header->removeConnection(m_id);
            m_header->wakeServer("BlockShmemClient::close");
        }
    }
    m_header = nullptr;
    m_connection = nullptr;
    m_connectionShm.close();
    m_serverShm.close();
}

void* BlockShmemClient::allocateMessage()
{
    return m_connection ? m_connection->allocate() : nullptr;
}

void BlockShmemClient::releaseMessage(void* block)
{
    if (m_connection)
    {
        m_connection->release(block);
    }
}

bool BlockShmemClient::pushMessage(void* block)
{
    return m_connection && m_connection->pushForServer(block, "BlockShmemClient::pushMessage");
}

void BlockShmemClient::commit()
{
    if (m_header)
    {
        m_header->commit(m_id, "BlockShmemClient::commit");
    }
}

void* BlockShmemClient::popMessage()
{
    return m_connection ? m_connection->takeForClient(true, "BlockShmemClient::popMessage") : nullptr;
}

void* BlockShmemClient::getMessage()
{
    return m_connection ? m_connection->takeForClient(false, "BlockShmemClient::getMessage") : nullptr;
}

} // namespace communication
