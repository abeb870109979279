/*
 * Sends events through a dispatcher thread and checks who receives them, in which order, and when
 * events are destroyed. The delivery cases form a table: each lambda runs in one event thread and
 * appends to a log shared with its recorders, which is then compared with the expected entries.
 * Sending only queues an event, so a case has to drain the current dispatcher while its recorders
 * are still alive. The later tests cover refused registrations, the eight-byte event info and
 * runtime casts; the last two need no event thread.
 */
#include "EventTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyByteStream.hpp>

#include <cstring>
#include <memory>

using evtest::CNoteEvent;
using evtest::componentRef;
using evtest::CPlainNoteEvent;
using evtest::CRecorder;
using fwtest::FrameworkTest;

// The single definition of the ID declared in the class. Both test event types deliver under it,
// and castToPtr() compares against it.
CZyClassID const CNoteEvent::sClassID("CNoteEvent");

namespace
{
typedef std::vector<std::string> Log;

// Delivers what is queued for the calling thread, so it only works in a thread that has a
// dispatcher. Without it the log would be compared before the deliveries.
void drain()
{
    CZyDispatcher::current()->dispatchInternalEvents();
}

// A note of component 3, then a plain note, both delivered.
void sendFromComponent3AndPlain()
{
    // Set before the note is built and sent, so that it counts as created by component 3. The
    // plain note keeps index 0 whatever is set here.
    CZyComponentReferenceSingleton::setComponentReference(componentRef(3));
    CNoteEvent* const fromComponent = new CNoteEvent("from3");
    CPlainNoteEvent* const plain = new CPlainNoteEvent("plain");
    fromComponent->send();
    plain->send();
    drain();
}

// One row of the table. The log is compared as a whole, so a missing, extra or reordered entry
// fails the row.
struct SDeliveryCase
{
    char const* name;
    std::function<void(Log&)> run; // in an event thread
    Log expected;
};
} // namespace

// All rows run in the same event thread, so what one leaves behind could reach the next. Recorders
// drop their registrations when destroyed. A changed component reference is not put back, but the
// later rows build consumers and events under the same one, so the filter still matches.
TEST_F(FrameworkTest, DeliveryCases)
{
    unsigned short const a = startEventThread("EvA");
    std::vector<SDeliveryCase> const cases = {
        {"registration order A, B",
         [](Log& log)
         {
             CRecorder ra("A", log), rb("B", log);
             CNoteEvent::addListener(ra);
             CNoteEvent::addListener(rb);
             (new CNoteEvent("e"))->send();
             drain();
             CNoteEvent::removeListener(ra);
             CNoteEvent::removeListener(rb);
         },
         {"A:e", "B:e"}},
        {"duplicate registration refused",
         [](Log& log)
         {
             CRecorder ra("A", log);
             log.push_back(CNoteEvent::addListener(ra) ? "first" : "refused");
             // The second call returns false and adds nothing: the event below is logged once, not
             // twice.
             log.push_back(CNoteEvent::addListener(ra) ? "second" : "refused");
             (new CNoteEvent("e"))->send();
             drain();
         },
         {"first", "refused", "A:e"}},
        {"component filter 3/3, 3/0xFFFF, 3/4, plain event to all",
         [](Log& log)
         {
             // A consumer takes its component when it is built, so the reference changes before
             // each recorder. By the time of the three addListener() calls it is 4 for all of
             // them, yet c3 still counts as component 3. The note from component 3 reaches c3
             // (equal) and cFFFF (0xFFFF accepts it), but not c4. The plain note, with index 0,
             // reaches all three.
             CZyComponentReferenceSingleton::setComponentReference(componentRef(3));
             CRecorder c3("c3", log);
             CZyComponentReferenceSingleton::setComponentReference(componentRef(0xFFFF));
             CRecorder cf("cFFFF", log);
             CZyComponentReferenceSingleton::setComponentReference(componentRef(4));
             CRecorder c4("c4", log);
             CNoteEvent::addListener(c3);
             CNoteEvent::addListener(cf);
             CNoteEvent::addListener(c4);
             sendFromComponent3AndPlain();
         },
         {"c3:from3", "cFFFF:from3", "c3:plain", "cFFFF:plain", "c4:plain"}},
        {"a single consumer is filtered like several",
         [](Log& log)
         {
             // With one registered consumer the filter must still apply: c4 does not get the note
             // from component 3, only the plain one.
             CZyComponentReferenceSingleton::setComponentReference(componentRef(4));
             CRecorder c4("c4", log);
             CNoteEvent::addListener(c4);
             sendFromComponent3AndPlain();
         },
         {"c4:plain"}},
        {"targeted event reaches an unregistered consumer",
         [](Log& log)
         {
             CRecorder ra("A", log), rb("B", log);
             CNoteEvent::addListener(rb);
             CNoteEvent* const e = new CNoteEvent("t");
             // A target replaces the list of listeners: ra gets the event without being
             // registered, and rb gets nothing although it is.
             e->setTargetConsumer(&ra);
             e->send();
             drain();
         },
         {"A:t"}},
        {"65535 is the creator's thread",
         [](Log& log)
         {
             CRecorder ra("A", log);
             CNoteEvent::addListener(ra);
             // 65535 stands for the thread that created the event, here the running one, so the
             // drain below finds it.
             log.push_back((new CNoteEvent("e"))->send(65535, false) ? "queued" : "lost");
             drain();
         },
         {"queued", "A:e"}},
        {"no dispatcher: deleted and false",
         [](Log& log)
         {
             int destroyed = 0;
             // No dispatcher runs under context 7. send() then deletes the event itself before
             // returning false, so the caller must not touch or delete it afterwards.
             log.push_back((new CNoteEvent("e", &destroyed))->send(7) ? "queued" : "false");
             log.push_back("destroyed " + std::to_string(destroyed));
         },
         {"false", "destroyed 1"}},
        {"consumer destruction deletes exactly its queued events",
         [](Log& log)
         {
             // Counts the destroyed events through a pointer each event holds, so it has to
             // outlive them.
             int destroyed = 0;
             std::unique_ptr<CRecorder> ra(new CRecorder("A", log));
             CRecorder rb("B", log);
             for (char const* note : {"a1", "a2"})
             {
                 CNoteEvent* const e = new CNoteEvent(note, &destroyed);
                 e->setTargetConsumer(ra.get());
                 e->send();
             }
             CNoteEvent* const e = new CNoteEvent("b1", &destroyed);
             e->setTargetConsumer(&rb);
             e->send();
             log.push_back("pending " + std::to_string(ra->getPendingCount()));
             // Destroying the consumer takes a1 and a2 out of the queue and deletes them, giving
             // 2. The event for rb stays queued, is delivered by the drain and brings the count to
             // 3.
             ra.reset();
             log.push_back("destroyed " + std::to_string(destroyed));
             drain();
             log.push_back("destroyed " + std::to_string(destroyed));
         },
         {"pending 2", "destroyed 2", "B:b1", "destroyed 3"}},
        {"a handler that removes and deletes a later consumer of the same delivery",
         [](Log& log)
         {
             CRecorder ra("A", log);
             CRecorder* rb = new CRecorder("B", log);
             CNoteEvent::addListener(ra);
             CNoteEvent::addListener(*rb);
             // A registered first, so its handler runs before B's turn in the same delivery. The
             // dispatcher must notice that B is gone instead of calling a deleted consumer, hence
             // no "B:e" in the log.
             ra.onEvent = [&rb](CNoteEvent const&)
             {
                 // The handler runs again for "f". The pointer is captured by reference and
                 // cleared, so B is not deleted twice.
                 if (rb != nullptr)
                 {
                     CNoteEvent::removeListener(*rb);
                     delete rb;
                     rb = nullptr;
                 }
             };
             (new CNoteEvent("e"))->send();
             drain();
             (new CNoteEvent("f"))->send();
             drain();
         },
         {"A:e", "A:f"}},
        {"a destroyed registered consumer leaves its registrations",
         [](Log& log)
         {
             CRecorder ra("A", log);
             CNoteEvent::addListener(ra);
             {
                 // This recorder goes out of scope while still registered. The next event must
                 // reach A alone.
                 CRecorder rb("B", log);
                 CNoteEvent::addListener(rb);
                 log.push_back(rb.isRegistered() ? "registered" : "not registered");
             }
             (new CNoteEvent("e"))->send();
             drain();
             CNoteEvent::removeListener(ra);
             log.push_back(ra.isRegistered() ? "registered" : "not registered");
         },
         {"registered", "A:e", "not registered"}},
    };
    for (SDeliveryCase const& c : cases)
    {
        Log log;
        // The log is captured by reference and read right after, which relies on runIn() returning
        // only once the case has run.
        runIn(a, [&] { c.run(log); });
        EXPECT_EQ(c.expected, log) << c.name;
    }
}

// Registration is refused in both ways: first from a thread without a dispatcher, then from a
// thread that has one but is not the thread the consumer was built in.
TEST_F(FrameworkTest, RegistrationNeedsADispatcherOfTheConsumersThread)
{
    Log log;
    CRecorder outside("X", log); // built in the root, which has no dispatcher
    EXPECT_FALSE(CNoteEvent::addListener(outside));
    unsigned short const a = startEventThread("EvA");
    // Starts as true, so the check also fails if the lambda never ran.
    bool added = true;
    runIn(a, [&] { added = CNoteEvent::addListener(outside); });
    EXPECT_FALSE(added);
    // Each of the two refusals leaves a line in the system log.
    EXPECT_GE(fwtest::countSlog(world(), "failed in CZyEvent"), 2);
}

TEST(EventInfo, StreamsAsSequenceNumberThenCreatorContextId)
{
    CPlainNoteEvent event("x");
    event.setCreatorContextID(0x0102);
    CZyByteStream out;
    event.writeEventInfo(out);
    // Two 32-bit fields, each with its lowest byte first. The creator 0x0102 therefore ends up as
    // 02 01 00 00.
    ASSERT_EQ(8u, out.getLength());
    std::uint32_t const seq = event.getSequenceNumber();
    unsigned char const expected[8] = {static_cast<unsigned char>(seq),
                                       static_cast<unsigned char>(seq >> 8),
                                       static_cast<unsigned char>(seq >> 16),
                                       static_cast<unsigned char>(seq >> 24),
                                       0x02,
                                       0x01,
                                       0x00,
                                       0x00};
    EXPECT_EQ(0, std::memcmp(expected, out.getData(), 8));

    // The same layout in the other direction: 0x2A is sequence number 42, followed by creator 5.
    // Reading replaces the number the event got when it was built.
    unsigned char const wire[8] = {0x2A, 0, 0, 0, 0x05, 0, 0, 0};
    CZyByteStream in;
    in.doWrite(wire, 8);
    CPlainNoteEvent read("y");
    read.readEventInfo(in);
    EXPECT_EQ(42u, read.getSequenceNumber());
    EXPECT_EQ(5u, read.getCreatorContextID());
}

TEST(EventCast, RuntimeCastFollowsTheClassChain)
{
    CNoteEvent event("x");
    CZyEvent* base = &event;
    // The cast asks the object's castToPtr(), which compares its own ID and then passes the
    // question to its base class. A class outside that chain, such as CZyIPCEvent, gives null, and
    // so does a null pointer.
    EXPECT_EQ(&event, runtime_cast<CNoteEvent>(base));
    EXPECT_NE(nullptr, runtime_cast<CZyInternalEvent>(base));
    EXPECT_NE(nullptr, runtime_cast<CZyEvent>(base));
    EXPECT_EQ(nullptr, runtime_cast<CZyIPCEvent>(base));
    EXPECT_EQ(nullptr, runtime_cast<CNoteEvent>(static_cast<CZyEvent*>(nullptr)));
    std::uint32_t const before = event.getSequenceNumber();
    CNoteEvent next("y");
    // Building an event gives it a sequence number of its own, without sending it.
    EXPECT_NE(before, next.getSequenceNumber());
}
