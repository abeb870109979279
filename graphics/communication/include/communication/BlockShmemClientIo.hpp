// One connection of a block queue, in its own shared object: 64 blocks of
// 2048 bytes and a queue of them in each direction. Blocks travel as offsets
// from the connection block's start, so that each process adds its own
// mapping address.
#pragma once

#include <communication/IPCCircularAllocator.hpp>
#include <communication/Mutex.hpp>
#include <communication/StaticQueue.hpp>
#include <communication/Trigger.hpp>

#include <cstdint>

namespace communication
{

class BlockShmemClientIo
{
public:
    static constexpr uint32_t kBlockSize = 2048;
    static constexpr uint32_t kBlockCount = 64;
    static constexpr uint32_t kQueueSize = 64;

    // Built in place by the process that created the object.
    BlockShmemClientIo();
    BlockShmemClientIo(const BlockShmemClientIo&) = delete;
    BlockShmemClientIo& operator=(const BlockShmemClientIo&) = delete;

    // A free block, null when all are taken.
    void* allocate();
    void release(void* block);

    // Queues a block towards the server; waits while that queue is full.
    bool pushForServer(void* block, const char* label);
    // Queues a block towards the client; waits while that queue is full.
    bool pushForClient(void* block, const char* label);
    // The oldest block towards the server (or the client), removed when
    // remove is set; waits while there is none.
    void* takeForServer(bool remove, const char* label);
    void* takeForClient(bool remove, const char* label);

    // Blocks queued in each direction (for diagnostics and tests).
    uint32_t queuedForServer();
    uint32_t queuedForClient();
    uint32_t blocksInUse();

private:
    using Queue = StaticQueue<uint32_t, kQueueSize, false>;

    void* take(Queue& queue, Trigger& waitOn, bool remove, const char* label);
    bool push(Queue& queue, void* block, Trigger& wakeOnPush, const char* label);
    // The block at offset, null when the offset is not one of a block.
    void* blockAt(uint32_t offset);
    bool offsetOf(const void* block, uint32_t& offset) const;

    Mutex m_mutex;
    Trigger m_clientTrigger; // blocks queued for the client
    // Room in a queue, or work for the server: posted after every pop and
    // after every push of the client. Waiters re-check after each wake.
    Trigger m_secondTrigger;
    Queue m_toClient;
    Queue m_toServer;
    IPCCircularAllocator m_blocks;
    alignas(8) uint8_t m_storage[kBlockCount * kBlockSize];
};

} // namespace communication
