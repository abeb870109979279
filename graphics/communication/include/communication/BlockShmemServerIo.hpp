// The header of a block-queue server, in the shared object "/" + server
// name: the slots of up to 32 connections, the ids of connections with
// committed work and the ids of connections that closed.
#pragma once

#include <communication/BlockShmemClientIo.hpp>
#include <communication/IPCCircularAllocator.hpp>
#include <communication/Mutex.hpp>
#include <communication/SharedMem.hpp>
#include <communication/StaticQueue.hpp>
#include <communication/Trigger.hpp>

#include <cstdint>

namespace communication
{

class BlockShmemClient;

class BlockShmemServerIo
{
public:
    static constexpr uint32_t kConnections = 32;
    static constexpr uint32_t kWorkQueue = 2048;
    static constexpr uint32_t kClosing = 32;
    static constexpr uint32_t kNameSize = 64;
    static constexpr uint32_t kMaxName = 56;

    // One connection slot; its id is the slot's byte offset in the slot area.
    struct Connection
    {
        SharedMem shm;               // the server's view of the connection object
        BlockShmemClientIo* address; // as the server mapped it; null until then
    };

    // Built in place by the process that created the object.
    BlockShmemServerIo();
    BlockShmemServerIo(const BlockShmemServerIo&) = delete;
    BlockShmemServerIo& operator=(const BlockShmemServerIo&) = delete;

    bool addConnection(BlockShmemClient& client);
    void removeConnection(uint32_t id);
    // The connection block of id as the server maps it, null on failure.
    BlockShmemClientIo* getClientAddress(uint32_t id);
    void removeAllClosingConnections();
    void removeAllOpenConnections();

    // Queues id as having work and wakes the server.
    bool commit(uint32_t id, const char* label);
    // The next id with work (after releasing the closing ones); waits while
    // there is none.
    uint32_t selectId();

    void setName(const char* name);
    // The server's name; empty while no server is open.
    const char* name() const { return m_name; }
    bool isClosed() const { return m_name[0] == '\0'; }
    // Wakes the server (after a close of a client).
    void wakeServer(const char* label);
    Mutex& mutex() { return m_mutex; }

    uint32_t closingCount() const { return m_closingCount; }
    uint32_t connectionCount() const { return m_slots.count(); }

private:
    Connection* slot(uint32_t id);
    void releaseSlot(uint32_t id);

    Mutex m_mutex;
    Trigger m_serverTrigger;
    IPCCircularAllocator m_slots;
    StaticQueue<uint32_t, kWorkQueue, false> m_work;
    uint32_t m_closing[kClosing];
    uint32_t m_closingCount;
    Connection m_connections[kConnections];
    char m_name[kNameSize];
};

} // namespace communication
