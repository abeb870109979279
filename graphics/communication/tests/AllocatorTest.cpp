// The buffer, the slot pools and the guarded pages.
#include "CommTest.hpp"
#include "Shared.hpp"

#include <communication/Buffer.hpp>
#include <communication/CircularAllocator.hpp>
#include <communication/GuardedAllocator.hpp>
#include <communication/IPCCircularAllocator.hpp>

#include <plat/shm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using communication::Buffer;
using communication::CircularAllocator;
using communication::GuardedAllocator;
using communication::IPCCircularAllocator;

namespace
{

// Exercises growing byte buffers, fixed-slot pools and page-guarded blocks, checking both the
// memory handed out and the exact wording of the logged errors. Two outcomes are kept apart: a
// request that cannot be met returns null or false and the test goes on, while misuse found by
// CircularAllocator or GuardedAllocator ends the process with SIGSEGV and is therefore provoked in
// a child. The pool used across processes takes a third way: it logs the damage and gives up its
// free list. File-level globals feed the allocation hook and the signal handler, whose fixed
// signatures leave no room for test state.
class AllocatorTest : public commtest::CommTest
{
protected:
    // The allocation functions are set through a static call, so they would outlast the test that
    // installed them. Resetting them here also covers a test body that a failed ASSERT left early.
    ~AllocatorTest() override { Buffer::setAllocator(nullptr, nullptr); }
};

// Number of coming calls to failingAllocate that return null; it counts itself down, so setting it
// to 1 fails exactly the next allocation.
int g_failAllocations = 0;

// Falls through to malloc once the countdown is at zero, which is why it is installed together
// with plain free.
void* failingAllocate(size_t size)
{
    if (g_failAllocations > 0)
    {
        --g_failAllocations;
        return nullptr;
    }
    return malloc(size);
}

TEST_F(AllocatorTest, BufferGrowsAndKeepsItsBytes)
{
    Buffer buffer(4);
    ASSERT_TRUE(buffer.append("abcd", 4));
    // The buffer is full here (4 of 4), yet asking for no further room succeeds; the next append
    // is what has to grow it.
    EXPECT_TRUE(buffer.reserve(0));
    ASSERT_TRUE(buffer.append("efgh", 4));
    EXPECT_EQ(8u, buffer.length());
    EXPECT_EQ(0, memcmp("abcdefgh", buffer.data(), 8));
    // The capacity may shrink to the filled length but not below: with 8 bytes held, 7 is refused
    // and changes nothing, while 8 is accepted.
    EXPECT_FALSE(buffer.setCapacity(7)) << "below the filled length";
    EXPECT_EQ(8u, buffer.length());
    EXPECT_TRUE(buffer.setCapacity(8));
    EXPECT_TRUE(buffer.setCapacity(64));
    EXPECT_EQ(64u, buffer.capacity());
    EXPECT_EQ(0, memcmp("abcdefgh", buffer.data(), 8));
    buffer.release();
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0u, buffer.length());
}

// With 6 of the 8 bytes filled, reserve(2) just fits and reserve(3) would need a ninth byte.
// Storage handed in by the caller cannot be replaced by a larger block, so growing requests fail
// and the first six bytes stay put.
TEST_F(AllocatorTest, ExternalBufferKeepsItsStorage)
{
    unsigned char storage[8] = {};
    Buffer buffer(sizeof storage, storage);
    ASSERT_TRUE(buffer.append("123456", 6));
    EXPECT_TRUE(buffer.reserve(2));
    EXPECT_FALSE(buffer.reserve(3));
    EXPECT_FALSE(buffer.setCapacity(16));
    EXPECT_FALSE(buffer.append("789", 3));
    EXPECT_EQ(storage, buffer.data());
    EXPECT_EQ(8u, buffer.capacity());
    EXPECT_EQ(0, memcmp("123456", storage, 6));
    buffer.release();
    EXPECT_EQ(storage, buffer.data()) << "an external buffer is left as it is";
}

TEST_F(AllocatorTest, FailedAllocationLogsAndKeepsTheOldStorage)
{
    // Installed before the first buffer exists, so that its memory comes from and goes back to the
    // same pair of functions.
    Buffer::setAllocator(failingAllocate, free);
    Buffer buffer(4);
    ASSERT_TRUE(buffer.append("wxyz", 4));
    uint8_t* before = buffer.data();
    struct Case
    {
        const char* name;
        bool reserve;
        // Counts extra bytes for reserve but the total for setCapacity. With 4 bytes filled,
        // reserve(100) therefore asks for 104, while setCapacity(200) asks for 200; the two log
        // lines checked after the loop show the difference.
        uint32_t size;
    } const cases[] = {{"reserve", true, 100}, {"setCapacity", false, 200}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Armed again in each round, because the failed call uses the countdown up.
        g_failAllocations = 1;
        EXPECT_FALSE(c.reserve ? buffer.reserve(c.size) : buffer.setCapacity(c.size));
        EXPECT_EQ(before, buffer.data());
        EXPECT_EQ(4u, buffer.capacity());
        EXPECT_EQ(0, memcmp("wxyz", buffer.data(), 4));
    }
    EXPECT_EQ(1u, lines("[communication::Buffer::reserve] ERROR: can not allocate 104 bytes of memory").size());
    EXPECT_EQ(1u, lines("[communication::Buffer::reserve] ERROR: can not allocate 200 bytes of memory").size());
    // A constructor has no result to return, so a failed first allocation shows as null data and a
    // capacity of 0 instead of the requested 16.
    g_failAllocations = 1;
    Buffer none(16);
    EXPECT_EQ(nullptr, none.data());
    EXPECT_EQ(0u, none.capacity());
}

TEST_F(AllocatorTest, PoolOfTwoRunsOutAndRecovers)
{
    CircularAllocator pool("pool2", 2, 24);
    EXPECT_EQ(1u, lines("[communication::CircularAllocator] created pid=" + std::to_string(getpid())).size());
    void* a = pool.allocate();
    void* b = pool.allocate();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    // Filling both slots to the last usable byte proves that usableSize() leaves the guards out:
    // if it reached into one, the releases further down would stop the process.
    memset(a, 0xA5, pool.usableSize());
    memset(b, 0x5A, pool.usableSize());
    // An exhausted pool is an ordinary refusal: null and one log line, no stop.
    EXPECT_EQ(nullptr, pool.allocate());
    const auto logged = lines("[communication::CircularAllocator::allocate:202] ERROR: out of memory, name = pool2@");
    ASSERT_EQ(1u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("count = 2, max = 2, capacity = 2")) << logged[0];
    pool.release(a);
    EXPECT_EQ(1u, pool.count());
    // Slot b is still held, so the slot just released is the one that is free and has to come
    // back. It was filled with 0xA5 before, which gives the check for a cleared slot its meaning.
    void* c = pool.allocate();
    EXPECT_EQ(a, c);
    EXPECT_TRUE(pool.isEmpty(c)) << "a released slot comes back cleared";
    pool.release(b);
    pool.release(c);
    // Releasing null must not touch the count, which is already 0 here and would wrap around if it
    // were lowered again.
    pool.release(nullptr);
    EXPECT_EQ(0u, pool.count());
    // The maximum is a high-water mark: it stays at 2 after the count has gone back to 0.
    EXPECT_EQ(2u, pool.maxCount());
}

TEST_F(AllocatorTest, PoolOnExternalStorageHasNoSlotGuards)
{
    // Exactly three slots of 16 bytes with nothing to spare, so guard words around the slots would
    // have no place.
    alignas(8) unsigned char storage[3 * 16];
    CircularAllocator pool("ext", storage, 3, 16);
    std::set<void*> slots;
    for (int i = 0; i < 3; ++i)
    {
        void* slot = pool.allocate();
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(0, (static_cast<unsigned char*>(slot) - storage) % 16);
        // If the pool kept a guard inside the slot, this fill would destroy it and the release
        // below would report it.
        memset(slot, 0xFF, 16); // the whole slot is usable
        slots.insert(slot);
    }
    EXPECT_EQ(3u, slots.size());
    for (void* slot : slots)
    {
        pool.release(slot);
    }
    EXPECT_EQ(0u, pool.count());
    EXPECT_TRUE(lines("CircularAllocator").empty());
}

// Each round builds a pool of its own and damages it inside the death test's child. The parent's
// copy stays intact, which is why the slot can still be released normally afterwards and the count
// returns to 0.
TEST_F(AllocatorTest, DamageFoundByThePoolStops)
{
    struct Case
    {
        const char* name;
        int damage; // 0: pointer one byte off, 1: one byte past the usable size, 2: released twice,
                    // 3: the next free slot's link overwritten
        const char* text;
    } const cases[] = {
        {"pointer off a slot", 0,
         "[communication::CircularAllocator::release:293] ERROR: corrupt allocator or invalid pointer name = guarded@"},
        {"write past the end", 1,
         "[communication::CircularAllocator::release:323] ERROR: high memory overwrite in allocated memory detected "
         "name = guarded@"},
        {"second release", 2,
         "[communication::CircularAllocator::release:309] ERROR: low memory overwrite in allocated memory detected"},
        {"damaged free list", 3,
         "[communication::CircularAllocator::allocate:236] ERROR: corrupt allocator, name = guarded@"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CircularAllocator pool("guarded", 4, 16);
        unsigned char* slot = static_cast<unsigned char*>(pool.allocate());
        ASSERT_NE(nullptr, slot);
        EXPECT_STOPS_WITH(
            {
                if (c.damage == 0)
                {
                    pool.release(slot + 1);
                }
                if (c.damage == 1)
                {
                    // Index usableSize() is the first byte behind the usable part, so a single
                    // byte written there already hits the high guard.
                    slot[pool.usableSize()] = 0;
                    pool.release(slot);
                }
                if (c.damage == 2)
                {
                    pool.release(slot);
                    // The first release is valid and changes the words in front of the slot; the
                    // second one finds the low guard gone.
                    pool.release(slot);
                }
                if (c.damage == 3)
                {
                    // The slot after this one is the head; its link names the one after it.
                    const uint32_t bad = 0x7777;
                    // Slots lie usableSize() + 8 bytes apart: a 4-byte guard on either side of the
                    // usable part. Stepping back 4 bytes gives the start of this slot, and adding
                    // the distance gives the start of the next one, where a free slot keeps its
                    // link.
                    memcpy(slot - 4 + pool.usableSize() + 8, &bad, 4);
                    // The damage shows on taking the head, since its link has to be read to find
                    // the next head.
                    pool.allocate();
                }
            },
            c.text);
        pool.release(slot);
        EXPECT_EQ(0u, pool.count());
    }
}

TEST_F(AllocatorTest, UninitialisedPoolStops)
{
    // Built from a name alone, the pool has no slots. Allocating from it is treated as a misuse
    // that stops the process, unlike the null returned by a pool that has run out.
    CircularAllocator pool("empty");
    EXPECT_STOPS_WITH(pool.allocate(),
                      "[communication::CircularAllocator::allocate:192] ERROR: uninitialized allocator, name = empty@");
}

TEST_F(AllocatorTest, GuardedPagesAroundAnAllocation)
{
    const size_t page = GuardedAllocator::pageSize();
    GuardedAllocator pages("pages");
    struct Case
    {
        size_t size;
        size_t dataPages;
    } const cases[] = {{1, 1}, {page - 4, 1}, {page - 3, 2}, {2 * page - 4, 2}, {2 * page, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        unsigned char* at = static_cast<unsigned char*>(pages.allocate(c.size));
        ASSERT_NE(nullptr, at);
        // The size word starts at a page boundary, which puts the returned address 4 bytes behind
        // it.
        EXPECT_EQ(4u, reinterpret_cast<uintptr_t>(at) % page);
        uint32_t total;
        memcpy(&total, at - 4, 4);
        // The stored total covers the data pages and one guard page on either side: one data page
        // gives 3 pages, or 12288 bytes with 4096-byte pages.
        EXPECT_EQ((c.dataPages + 2) * page, total);
        memset(at, 0x11, c.size);
        EXPECT_TRUE(pages.isValid(at));
        // Going back over the size word and one page reaches the start of the leading guard page,
        // whose first and last words are compared.
        const uint32_t* low = reinterpret_cast<const uint32_t*>(at - 4 - page);
        EXPECT_EQ(GuardedAllocator::kPattern, low[0]);
        EXPECT_EQ(GuardedAllocator::kPattern, low[page / 4 - 1]);
        pages.release(at);
    }
    EXPECT_TRUE(lines("GuardedAllocator").empty());
}

TEST_F(AllocatorTest, ReleasedPagesFault)
{
    GuardedAllocator pages("late");
    // Volatile keeps the compiler from dropping the read in the child, whose value is not used and
    // whose fault is the whole point.
    volatile unsigned char* at = static_cast<unsigned char*>(pages.allocate(100));
    ASSERT_NE(nullptr, at);
    at[0] = 42;
    pages.release(const_cast<unsigned char*>(at));
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            (void)at[0];
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// Handed to the signal handler through globals, as a handler receives nothing but the signal
// number.
unsigned char* g_foreign = nullptr;
size_t g_foreignSize = 0;

// In the dying child: whether the foreign range is still mapped, then the
// default end by the signal.
void reportForeignRange(int)
{
    // mincore writes one byte per page, so the 4 pages of the range fit. It fails if a part of the
    // range is no longer mapped, which is the answer wanted here.
    unsigned char v[8];
    const bool mapped = mincore(g_foreign, g_foreignSize, v) == 0;
    const char* text = mapped ? "foreign range still mapped\n" : "foreign range unmapped\n";
    // Written with write to descriptor 2, because stream output is not allowed in a signal handler
    // and the death test matches standard error.
    if (write(2, text, strlen(text)) < 0)
    {
        // An ordinary exit does not match KilledBySignal, so a report that could not be written
        // fails the test.
        _exit(3);
    }
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
}

TEST_F(AllocatorTest, ForeignPointerStopsWithoutUnmapping)
{
    const size_t page = GuardedAllocator::pageSize();
    // Readable pages around the foreign pointer, with a size word that names
    // them all: only the check can refuse it.
    g_foreignSize = 4 * page;
    g_foreign = static_cast<unsigned char*>(
        mmap(nullptr, g_foreignSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, g_foreign);
    const uint32_t total = static_cast<uint32_t>(g_foreignSize);
    // The word lands 4 bytes before the first case's pointer, where a size word would be. That
    // pointer has the right place in its page, but the page before holds zeros instead of the
    // pattern; the second pointer, 12 bytes into the page, already fails on its position.
    memcpy(g_foreign + page, &total, 4);
    struct Case
    {
        const char* name;
        unsigned char* pointer;
        const char* text;
    } const cases[] = {
        {"no guard page", g_foreign + page + 4, "memory corruption in protected page before 0x"},
        {"not at a page", g_foreign + page + 12, "is not a guarded allocation"},
    };
    GuardedAllocator pages("foreign");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Remembered per case, so that lines logged by the case before are not counted again.
        const size_t from = logSize();
        EXPECT_EXIT(
            {
                signal(SIGSEGV, reportForeignRange);
                pages.release(c.pointer);
            },
            ::testing::KilledBySignal(SIGSEGV),
            ::testing::AllOf(::testing::HasSubstr("foreign range still mapped"),
                             commtest::LoggedSince(this, from, std::string(" ERROR: foreign: "))));
        const auto logged = lines(c.text, from);
        ASSERT_EQ(1u, logged.size());
        EXPECT_EQ(0u, logged[0].find("[communication::GuardedAllocator] pid=")) << logged[0];
    }
    munmap(g_foreign, g_foreignSize);
}

TEST_F(AllocatorTest, SharedPoolServesTwoProcessesAtDifferentAddresses)
{
    // O_EXCL makes the call fail if the name already exists, so the pool starts from a new object.
    const int fd = plat_shm_open("/comm_pool", O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(0, ftruncate(fd, sizeof(commtest::SharedPool)));
    void* at = mmap(nullptr, sizeof(commtest::SharedPool), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, at);
    // Constructed in place inside the mapping, so the allocator's own fields and its slots are
    // both shared with the peer.
    auto* shared = new (at) commtest::SharedPool();
    IPCCircularAllocator& pool = shared->allocator;

    // Slots are compared as offsets into the storage, since the same slot has a different address
    // in the peer.
    std::set<long> offsets;
    for (int i = 0; i < 3; ++i)
    {
        char* slot = static_cast<char*>(pool.allocate());
        ASSERT_NE(nullptr, slot);
        offsets.insert(slot - shared->storage);
    }
    auto peer = world.spawn("local", {plat::test::World::binary("communication_peer"), "pool", "/comm_pool", "6"});
    std::string line;
    ASSERT_TRUE(peer->expect("map ", &line));
    EXPECT_NE(line.substr(4), std::to_string(0)) << line;
    char mine[32];
    snprintf(mine, sizeof mine, "map %p", at);
    EXPECT_NE(std::string(mine), line) << "the peer maps the pool elsewhere";
    // Three slots are taken here and the peer asks for six, nine in all for a pool of eight.
    int none = 0;
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(peer->readLine(line));
        if (line == "none")
        {
            ++none;
            continue;
        }
        ASSERT_EQ(0u, line.rfind("slot ", 0)) << line;
        const long offset = atol(line.c_str() + 5);
        EXPECT_EQ(0, offset % commtest::SharedPool::kSlotSize);
        EXPECT_TRUE(offsets.insert(offset).second) << "slot " << offset << " handed out twice";
    }
    EXPECT_EQ(1, none) << "8 slots: the sixth of the peer is refused";
    EXPECT_EQ(8u, offsets.size());
    EXPECT_EQ(8u, pool.count());
    EXPECT_EQ(1u, lines("[communication::IPCCircularAllocator::allocate] ERROR: out of memory, count = 8, max = 8, "
                        "capacity = 8")
                      .size());
    ASSERT_TRUE(peer->writeLine("release"));
    ASSERT_TRUE(peer->expect("released"));
    // The peer held five slots, so 8 - 5 leaves the three taken here; five more allocations then
    // fit exactly.
    EXPECT_EQ(3u, pool.count());
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NE(nullptr, pool.allocate()) << "the peer's slots are free again here";
    }
    // An object built by placement new needs its destructor called by hand, and before the mapping
    // under it goes away.
    shared->~SharedPool();
    munmap(at, sizeof(commtest::SharedPool));
}

// The pool between two fences.
struct Fenced
{
    unsigned char before[64];
    commtest::SharedPool pool;
    unsigned char after[64];
};

TEST_F(AllocatorTest, SharedPoolWithADamagedLinkForgetsItsFreeSlots)
{
    commtest::SharedPool shared;
    const uint32_t bad = 0x7777; // the first free slot's link: no slot of the pool
    // A free slot keeps its link in its first four bytes, and the first slot of the storage is the
    // head of a new pool.
    memcpy(shared.storage, &bad, 4);
    EXPECT_EQ(static_cast<void*>(shared.storage), shared.allocator.allocate()) << "the head itself is sound";
    EXPECT_EQ(1u, lines("[communication::IPCCircularAllocator::allocate] ERROR: corrupt allocator, count = 1").size());
    // Seven slots were not handed out, but the bad link was the way to them, so the pool now
    // counts as exhausted with a count of 1.
    EXPECT_EQ(nullptr, shared.allocator.allocate());
    EXPECT_EQ(1u, lines("ERROR: out of memory, count = 1, max = 1, capacity = 8").size());
}

TEST_F(AllocatorTest, SharedPoolWritesNothingForAForeignPointer)
{
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE(which);
        const size_t from = logSize();
        auto* fenced = static_cast<Fenced*>(malloc(sizeof(Fenced)));
        memset(fenced->before, 0xEE, sizeof fenced->before);
        memset(fenced->after, 0xEE, sizeof fenced->after);
        new (&fenced->pool) commtest::SharedPool();
        IPCCircularAllocator& pool = fenced->pool.allocator;
        char* held = static_cast<char*>(pool.allocate());
        ASSERT_NE(nullptr, held);
        // One pointer below the storage, one above it and one inside a held slot but not at its
        // start.
        void* const pointers[] = {fenced->before + 8, fenced->after + 8, held + 4};
        // Copied before the release, so a write into the storage shows up as well as one into the
        // fences.
        const std::vector<unsigned char> storage(fenced->pool.storage,
                                                 fenced->pool.storage + sizeof fenced->pool.storage);
        pool.release(pointers[which]);
        EXPECT_EQ(std::vector<unsigned char>(sizeof fenced->before, 0xEE),
                  std::vector<unsigned char>(fenced->before, fenced->before + sizeof fenced->before));
        EXPECT_EQ(std::vector<unsigned char>(sizeof fenced->after, 0xEE),
                  std::vector<unsigned char>(fenced->after, fenced->after + sizeof fenced->after));
        EXPECT_EQ(storage,
                  std::vector<unsigned char>(fenced->pool.storage, fenced->pool.storage + sizeof fenced->pool.storage));
        EXPECT_EQ(1u, lines("[communication::IPCCircularAllocator::release] ERROR: corrupt allocator", from).size());
        EXPECT_EQ(1u, pool.count()) << "a refused release gives nothing back";
        // Seven slots were free before the refused release; giving up the list makes them
        // unreachable.
        EXPECT_EQ(nullptr, pool.allocate()) << "the free list is forgotten";
        pool.release(held); // a good release links its slot again
        EXPECT_EQ(held, pool.allocate());
        // The memory came from malloc, so the pool is destroyed by hand before the block is freed.
        fenced->pool.~SharedPool();
        free(fenced);
    }
}

} // namespace
