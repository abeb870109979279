/*
 * Carries blocks both ways between one client and the server inside shared memory. Blocks come
 * from a pool in the object itself, and two queues pass them on as offsets, since each process may
 * map the object at another address. One mutex guards the pool and both queues; push and take
 * sleep on a trigger outside that mutex and test the queue again after each wake-up.
 */
#include <communication/BlockShmemClientIo.hpp>
#include <communication/Logging.h>

namespace communication
{

BlockShmemClientIo::BlockShmemClientIo()
    : m_mutex(Mutex::RecursiveShared, "BlockShmemClientIo"), m_clientTrigger(Trigger::ProcessShared{}),
      m_secondTrigger(Trigger::ProcessShared{}), m_blocks(m_storage, kBlockCount, kBlockSize)
{
}

void* BlockShmemClientIo::allocate()
{
    MutexLocker lock(m_mutex);
    return m_blocks.allocate();
}

void BlockShmemClientIo::release(void* block)
{
    MutexLocker lock(m_mutex);
    m_blocks.release(block);
}

// Accepts only the exact start of a block. The offset counts from this object, not from the
// storage: the third block gives the storage's own offset plus 2 * kBlockSize.
bool BlockShmemClientIo::offsetOf(const void* block, uint32_t& offset) const
{
    const uint8_t* const at = static_cast<const uint8_t*>(block);
    if (at < m_storage || at >= m_storage + sizeof m_storage || (at - m_storage) % kBlockSize != 0)
    {
        return false;
    }
    offset = static_cast<uint32_t>(at - reinterpret_cast<const uint8_t*>(this));
    return true;
}

void* BlockShmemClientIo::blockAt(uint32_t offset)
{
    const uint32_t first = static_cast<uint32_t>(m_storage - reinterpret_cast<const uint8_t*>(this));
    // The offset was written by the other process: it must name a block.
    if (offset < first || offset >= first + sizeof m_storage || (offset - first) % kBlockSize != 0)
    {
        COMM_ERROR("[communication::BlockShmemClientIo] ERROR: bad block offset %lu", (unsigned long)offset);
        return nullptr;
    }
    return reinterpret_cast<uint8_t*>(this) + offset;
}

// Blocks while the queue is full. False means that the block is foreign or the queue is damaged,
// never that it is full.
bool BlockShmemClientIo::push(Queue& queue, void* block, Trigger& wakeOnPush, const char* label)
{
    uint32_t offset = 0;
    if (!offsetOf(block, offset))
    {
        COMM_ERROR("[communication::BlockShmemClientIo] ERROR: 0x%p is no block of this connection", block);
        return false;
    }
    for (;;)
    {
        {
            MutexLocker lock(m_mutex);
            if (queue.push(offset))
            {
                wakeOnPush.wake(label, __LINE__);
                return true;
            }
            if (!queue.full())
            {
                return false; // damaged queue: already reported
            }
            // The receiver may be asleep: let it drain the queue.
            if (&wakeOnPush != &m_secondTrigger)
            {
                wakeOnPush.wake(label, __LINE__);
            }
        }
        // Waits without the mutex, as the receiver needs it to make room. A post that comes before
        // the wait is counted and not lost.
        m_secondTrigger.wait(label, __LINE__);
    }
}

// The second trigger has two uses: the server sleeps on it for new blocks, and senders of both
// directions sleep on it for room.
bool BlockShmemClientIo::pushForServer(void* block, const char* label)
{
    return push(m_toServer, block, m_secondTrigger, label);
}

bool BlockShmemClientIo::pushForClient(void* block, const char* label)
{
    return push(m_toClient, block, m_clientTrigger, label);
}

void* BlockShmemClientIo::take(Queue& queue, Trigger& waitOn, bool remove, const char* label)
{
    for (;;)
    {
        {
            MutexLocker lock(m_mutex);
            if (!queue.empty())
            {
                uint32_t offset = 0;
                if (remove)
                {
                    const uint32_t* popped = queue.pop();
                    if (!popped)
                    {
                        return nullptr;
                    }
                    // Copied under the mutex, since a later push may overwrite the popped element.
                    offset = *popped;
                    m_secondTrigger.wake(label, __LINE__); // room for a waiting sender
                }
                else
                {
                    const auto run = queue.iterator1();
                    if (run.first == run.second)
                    {
                        return nullptr;
                    }
                    offset = *run.first;
                }
                void* const block = blockAt(offset);
                // A bad offset that was only looked at stays at the front, so trying again would
                // loop forever; null is returned instead.
                if (block || !remove)
                {
                    return block;
                }
                continue; // a bad offset is dropped; the next one counts
            }
            // An empty queue is normal and leads to the wait; a damaged one ends the call.
            if (!queue.check(__LINE__))
            {
                return nullptr;
            }
        }
        waitOn.wait(label, __LINE__);
    }
}

void* BlockShmemClientIo::takeForServer(bool remove, const char* label)
{
    return take(m_toServer, m_secondTrigger, remove, label);
}

void* BlockShmemClientIo::takeForClient(bool remove, const char* label)
{
    return take(m_toClient, m_clientTrigger, remove, label);
}

uint32_t BlockShmemClientIo::queuedForServer()
{
    MutexLocker lock(m_mutex);
    return m_toServer.size();
}

uint32_t BlockShmemClientIo::queuedForClient()
{
    MutexLocker lock(m_mutex);
    return m_toClient.size();
}

uint32_t BlockShmemClientIo::blocksInUse()
{
    MutexLocker lock(m_mutex);
    return m_blocks.count();
}

} // namespace communication
