// The guarded containers, run as tables of operation sequences; their
// stopping checks as death tests.
#include "CommTest.hpp"

#include <communication/Buffer.hpp>
#include <communication/CRef.hpp>
#include <communication/GuardVar.hpp>
#include <communication/GuardedPtr.hpp>
#include <communication/GuardedStaticArray.hpp>
#include <communication/StaticArray.hpp>
#include <communication/StaticQueue.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using communication::GuardedPtr;
using communication::GuardedStaticArray;
using communication::StaticQueue;

namespace
{

// Runs the fixed-size containers and pointer wrappers through normal use, then overwrites their
// guard words to see the damage noticed. The objects are viewed as arrays of 32-bit words, so a
// test can alter a border or an index that has no public access. A damaged queue logs and refuses,
// so it is tested in this process; a damaged array, guarded pointer or guard variable ends the
// process and is tested in a child. The number in a logged prefix tells which check spoke, which
// is why the tests compare it exactly.
class ContainerTest : public commtest::CommTest
{
};

// The 32-bit words of an object, for the tests that damage one.
template <typename T> uint32_t* words(T& object)
{
    return reinterpret_cast<uint32_t*>(&object);
}
template <typename T> size_t wordCount(const T& object)
{
    return sizeof object / sizeof(uint32_t);
}

typedef StaticQueue<unsigned, 4> Queue4;

// Empties the queue it is given, so checks of indices or size have to come first. Each value is
// copied out before the next pop, and the loop ends on the null pointer, so a stored 0 does not
// end it.
std::vector<unsigned> drain(Queue4& queue)
{
    std::vector<unsigned> out;
    while (unsigned* v = queue.pop())
    {
        out.push_back(*v);
    }
    return out;
}

TEST_F(ContainerTest, QueueOfSixtyFourTakesSixtyFourAndPopsThemInOrder)
{
    // No slot is given up to tell full from empty: a capacity of 64 really holds 64.
    StaticQueue<unsigned, 64> queue;
    for (unsigned i = 0; i < 64; ++i)
    {
        ASSERT_TRUE(queue.push(100 + i)) << i;
    }
    EXPECT_TRUE(queue.full());
    EXPECT_FALSE(queue.push(999));
    for (unsigned i = 0; i < 64; ++i)
    {
        unsigned* v = queue.pop();
        ASSERT_NE(nullptr, v) << i;
        EXPECT_EQ(100 + i, *v);
    }
    EXPECT_EQ(nullptr, queue.pop());
    EXPECT_TRUE(lines("StaticQueue").empty()) << "a full queue refuses without a report";
}

// One step of a queue sequence: "+v" pushes v, "-" pops, "rv" removes v.
struct QueueCase
{
    const char* name;
    std::vector<std::string> steps;
    std::vector<unsigned> held; // popped at the end, in order
    // Begin and end are equal both in an empty queue and in a full one, so the cases check the
    // size as well.
    uint32_t begin;             // before the final pops
    uint32_t end;
    // The values from begin up to end or to the end of the storage, whichever comes first; a
    // wrapped queue has the rest at the front.
    std::vector<unsigned> firstRun; // iterator1 before the final pops
};

TEST_F(ContainerTest, QueueSequences)
{
    // Traced for the removal across the wrap: 9, 9, 1 fill slots 0 to 2, two pops move begin to 2,
    // and 2, 1, 3 go to slots 3, 0 and 1. Removing 1 packs 2 and 3 into slots 2 and 3, and end
    // wraps to 0.
    const QueueCase cases[] = {
        {"last pop resets the indices", {"+1", "+2", "-", "-"}, {}, 0, 0, {}},
        {"next push after a reset writes slot 0", {"+1", "+2", "-", "-", "+3"}, {3}, 0, 1, {3}},
        {"remove keeps the order", {"+1", "+2", "+1", "+3", "r1"}, {2, 3}, 0, 2, {2, 3}},
        {"remove across the wrap", {"+9", "+9", "+1", "-", "-", "+2", "+1", "+3", "r1"}, {2, 3}, 2, 0, {2, 3}},
        {"remove of all empties", {"+5", "+5", "r5"}, {}, 0, 0, {}},
        {"remove of nothing keeps a full queue", {"+1", "+2", "+3", "+4", "r7"}, {1, 2, 3, 4}, 0, 0, {1, 2, 3, 4}},
        {"first run of a wrapped queue", {"+1", "+2", "+3", "-", "-", "+4", "+5"}, {3, 4, 5}, 2, 1, {3, 4}},
        {"first run of a full wrapped queue", {"+1", "+2", "-", "+3", "+4", "+5"}, {2, 3, 4, 5}, 1, 1, {2, 3, 4}},
    };
    for (const QueueCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Queue4 queue;
        for (const std::string& step : c.steps)
        {
            // The step "-" has no digits and yields 0, which is not used.
            const unsigned v = step.size() > 1 ? static_cast<unsigned>(atoi(step.c_str() + 1)) : 0;
            if (step[0] == '+')
            {
                EXPECT_TRUE(queue.push(v)) << step;
            }
            else if (step[0] == '-')
            {
                EXPECT_NE(nullptr, queue.pop()) << step;
            }
            else
            {
                // Removal also reports true when nothing matched, as with "r7" on 1 to 4; false is
                // left for a damaged queue.
                EXPECT_TRUE(queue.remove(v)) << step;
            }
        }
        EXPECT_EQ(c.begin, queue.begin());
        EXPECT_EQ(c.end, queue.end());
        const auto run = queue.iterator1();
        EXPECT_EQ(c.firstRun, std::vector<unsigned>(run.first, run.second));
        EXPECT_EQ(c.held.size(), queue.size());
        EXPECT_EQ(c.held, drain(queue));
    }
    EXPECT_TRUE(lines("StaticQueue").empty());
}

TEST_F(ContainerTest, DamagedQueueRefusesWithTheLineNumberAndGoesOn)
{
    struct Case
    {
        const char* name;
        // Counted from 0 at the front; with back set it is subtracted from the word count, so 1 is
        // the last word.
        size_t word; // from the front, or from the back when negative
        bool back;
        const char* op;
        const char* line;
    } const cases[] = {
        {"first border, push", 0, false, "push", "[communication::StaticQueue:185] ERROR: @ 0x"},
        {"last border, pop", 1, true, "pop", "[communication::StaticQueue:235] ERROR: @ 0x"},
        {"last border, remove", 1, true, "remove", "[communication::StaticQueue:192] ERROR: @ 0x"},
        {"end index, push", 3, true, "push", "[communication::StaticQueue:185] ERROR: @ 0x"},
        {"begin index, pop", 4, true, "pop", "[communication::StaticQueue:235] ERROR: @ 0x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t from = logSize();
        // One queue per case, holding a single 7, so begin is 0 and end is 1. The value 77 is out
        // of range for either index with four slots.
        Queue4 queue;
        ASSERT_TRUE(queue.push(7));
        uint32_t* w = words(queue);
        uint32_t& target = c.back ? w[wordCount(queue) - c.word] : w[c.word];
        const uint32_t kept = target;
        target = 77;
        if (!strcmp(c.op, "push"))
        {
            EXPECT_FALSE(queue.push(8));
        }
        else if (!strcmp(c.op, "pop"))
        {
            EXPECT_EQ(nullptr, queue.pop());
        }
        else
        {
            EXPECT_FALSE(queue.remove(7));
        }
        const auto logged = lines(c.line, from);
        ASSERT_EQ(1u, logged.size());
        EXPECT_NE(std::string::npos, logged[0].find("border0 = ")) << logged[0];
        // Nothing may have been changed by the refused call. Restoring the one word is therefore
        // enough to get the 7 back.
        target = kept; // repaired, the queue works again and holds what it held
        EXPECT_EQ(std::vector<unsigned>{7}, drain(queue));
    }
}

TEST_F(ContainerTest, FullQueuePushIsCheckedWithItsOwnLine)
{
    Queue4 queue;
    for (unsigned i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(queue.push(i));
    }
    // A full queue normally refuses without a log line, so the border has to be checked on that
    // path too; the number 178 sets it apart from the 185 of a push with room.
    words(queue)[0] = 3;
    EXPECT_FALSE(queue.push(9));
    EXPECT_EQ(1u, lines("[communication::StaticQueue:178] ERROR").size());
}

typedef GuardedStaticArray<int, 4> Array4;

// Copies the elements without changing the array, unlike drain.
std::vector<int> contents(Array4& array)
{
    const auto range = array.iterator();
    return std::vector<int>(range.first, range.second);
}

TEST_F(ContainerTest, ArrayPushAndRemove)
{
    Array4 array("m_table");
    EXPECT_EQ(1u, lines("[communication::GuardedStaticArray] created m_table@0x").size());
    for (int v : {10, 20, 30, 40})
    {
        EXPECT_TRUE(array.pushIfPossible(v));
    }
    EXPECT_FALSE(array.pushIfPossible(50));
    // The colon matters: the creation line has a bracket after the class name and is not matched.
    EXPECT_TRUE(lines("GuardedStaticArray:").empty()) << "a full array refuses silently";

    // The position comes from at(), as removeAt takes an address inside the array and not an
    // index. The elements behind it move down, so 30 is at index 1 afterwards.
    EXPECT_TRUE(array.removeAt(array.at(1)));
    EXPECT_EQ((std::vector<int>{10, 30, 40}), contents(array));
    EXPECT_TRUE(array.removeAt(array.at(2)));
    EXPECT_EQ((std::vector<int>{10, 30}), contents(array));
    // Index 2 is within the capacity of 4 but not below the size of 2.
    EXPECT_EQ(nullptr, array.at(2));
}

TEST_F(ContainerTest, RemoveAtRefusesForeignPositions)
{
    struct Case
    {
        const char* name;
        std::ptrdiff_t bytes; // from the first element
        // For the pointer between two elements, 5 bytes give 5 / 4 = 1. That index would be in
        // range, so the refusal rests on the odd offset alone.
        const char* index;    // as logged
    } const cases[] = {
        {"at size", 3 * sizeof(int), "3"},
        {"past capacity", 9 * sizeof(int), "9"},
        {"before the start", -static_cast<std::ptrdiff_t>(sizeof(int)), "-1"},
        {"off an element boundary", sizeof(int) + 1, "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t from = logSize();
        Array4 array;
        for (int v : {1, 2, 3})
        {
            ASSERT_TRUE(array.pushIfPossible(v));
        }
        const int* first = array.at(0);
        // Goes through char pointers so that the distance is counted in bytes and may fall between
        // elements.
        const int* position = reinterpret_cast<const int*>(reinterpret_cast<const char*>(first) + c.bytes);
        EXPECT_FALSE(array.removeAt(position));
        EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(array));
        const auto logged = lines("[communication::GuardedStaticArray::removeAt] ERROR: ", from);
        ASSERT_EQ(1u, logged.size());
        EXPECT_NE(std::string::npos, logged[0].find(std::string(" out of range : ") + c.index + " !< 3")) << logged[0];
    }
}

TEST_F(ContainerTest, DamagedArrayStops)
{
    struct Case
    {
        const char* name;
        bool back;
        // Size and capacity are stored at both ends: capacity outermost, size next to it. From the
        // back, 1 is the last word.
        size_t word;
    } const cases[] = {
        {"first capacity", false, 0}, {"first size", false, 1}, {"second size", true, 2}, {"second capacity", true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Array4 array;
        ASSERT_TRUE(array.pushIfPossible(5));
        uint32_t* w = words(array);
        uint32_t& target = c.back ? w[wordCount(array) - c.word] : w[c.word];
        const uint32_t kept = target;
        EXPECT_STOPS_WITH(
            {
                target = 9;
                array.pushIfPossible(6);
            },
            "[communication::GuardedStaticArray:275] ERROR: @ 0x");
        EXPECT_EQ(kept, target) << "only the child damaged it";
    }
}

struct Node
{
    int value;
};

TEST_F(ContainerTest, GuardedPointerChecksItsGuards)
{
    Node node{4};
    GuardedPtr<Node> empty;
    GuardedPtr<Node> pointer(&node);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(pointer);
    EXPECT_EQ(4, pointer->value);
    empty = pointer;
    EXPECT_EQ(&node, empty.get());
    EXPECT_TRUE(empty == pointer);
    EXPECT_TRUE(lines("GuardedPtr").empty());
}

TEST_F(ContainerTest, GuardedPointerWithADamagedGuardStops)
{
    Node node{4};
    GuardedPtr<Node> pointer(&node);
    // The guard words are the first and the last word holding the guard value.
    uint32_t* w = words(pointer);
    // The scan keeps the last match, so the test does not depend on the size of the pointer or on
    // padding between the guards.
    size_t last = 0;
    for (size_t i = 0; i < wordCount(pointer); ++i)
    {
        if (w[i] == GuardedPtr<Node>::kGuard)
        {
            last = i;
        }
    }
    ASSERT_EQ(GuardedPtr<Node>::kGuard, w[0]);
    // Without two distinct guard words the cases below would damage the same one.
    ASSERT_GT(last, 0u);
    // The damage is done in the child, so the next case starts from whole guards. In the messages
    // the first word is the upper bound and the last one the lower.
    EXPECT_STOPS_WITH(
        {
            w[0] = 0;
            (void)static_cast<bool>(pointer);
        },
        "[communication::GuardedPtr:76] ERROR: pointer is corrupted, upper bound is bad");
    EXPECT_STOPS_WITH(
        {
            w[last] = 0;
            (void)pointer->value;
        },
        "[communication::GuardedPtr:173] ERROR: pointer is corrupted, lower bound is bad");
    EXPECT_STOPS_WITH(
        {
            w[last] = 1;
            pointer = GuardedPtr<Node>();
        },
        "[communication::GuardedPtr:148] ERROR: pointer is corrupted, lower bound is bad");
}

TEST_F(ContainerTest, GuardVarMismatchStops)
{
    communication::GuardVar guard(0x1234);
    // A matching value passes without a stop, and the file name and line given by the caller
    // become the prefix of the log line on a mismatch.
    guard.check("here.cpp", 12, 0x1234);
    // The message prints decimals: 0x1234 is 4660 and 0x4321 is 17185.
    EXPECT_STOPS_WITH(guard.check("here.cpp", 17, 0x4321), "ERROR: guard var corruption detected: 4660 != 17185");
    const auto logged = lines("[here.cpp:17] pid=");
    ASSERT_EQ(1u, logged.size());
    EXPECT_THAT(logged[0], ::testing::MatchesRegex(R"(\[here\.cpp:17\] pid=[0-9]+, tid=[0-9]+, ERROR: .*)"));
}

TEST_F(ContainerTest, StaticTextIsTerminatedInsideItsBuffer)
{
    communication::StaticArray<char, 8> text("device");
    EXPECT_STREQ("device", text.c_str());
    // Text that is too long is cut and not dropped: false reports the loss, while 7 characters and
    // the terminator fill the 8 bytes.
    EXPECT_FALSE(text.assign("/dev/far-too-long"));
    EXPECT_STREQ("/dev/fa", text.c_str());
    EXPECT_EQ(7u, text.size());
    communication::StaticArray<unsigned char[3], 2> palette;
    EXPECT_EQ(0u, palette.size());
}

// Reports its destruction through a counter that belongs to the test, so the count can still be
// read after the object is gone.
struct Counted
{
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
};

TEST_F(ContainerTest, CRefDeletesWithTheLastReference)
{
    int deaths = 0;
    communication::CRef<Counted> first(new Counted(&deaths));
    {
        communication::CRef<Counted> second(first);
        EXPECT_EQ(2u, first.useCount());
        // Lowers the count from 2 to 1 and leaves second empty. Its destructor at the end of the
        // block must not lower the count again, which the useCount check after the block confirms.
        second.release();
        EXPECT_FALSE(second);
        EXPECT_EQ(0, deaths);
    }
    EXPECT_EQ(1u, first.useCount());
    first.release();
    EXPECT_EQ(1, deaths);
    // Releasing an empty reference does nothing; a second deletion would raise the counter to 2.
    first.release();
    EXPECT_EQ(1, deaths);
}

} // namespace
