#include "PersTestKit.hpp"

#include <persistency/IntfGate.hpp>
#include <persistency/PersClient.hpp>

#include <gtest/gtest.h>

namespace
{
// A process waiting for store-signal answers.
struct CSignalWaiter
{
    void answered(CPersClient* client, bool success) { calls.push_back(std::make_pair(client, success)); }
    ProcessCallBack callback() { return ProcessCallBack(this, &CSignalWaiter::answered); }
    std::vector<std::pair<CPersClient*, bool>> calls;
};

CPersClient signalClient(int sessions)
{
    CPersClient c(persKey("Sig", "If"), 0);
    for (int s = 0; s < sessions; ++s)
        c.addSession(256 + s);
    return c;
}
} // namespace

TEST(IntfGateSignals, SignalOnlyForSentSlotsAndInvalidateForgetsThem)
{
    CIntfGate gate;
    CSignalWaiter waiter;
    CPersClient client = signalClient(1);
    CIoSlotMask const mask = CIoSlotMask().setSlot(2).setSlot(6);
    EXPECT_FALSE(gate.sendStore2Client(&client, mask, 1, waiter.callback(), 5));
    EXPECT_EQ(0, gate.pendingSignalAnswers(&waiter));
    client.sentMask = CIoSlotMask().setSlot(6).setSlot(8);
    // eStoreInvalidate takes the mask's slots out of the sent ones, signalled or not.
    EXPECT_TRUE(gate.sendStore2Client(&client, mask, 2, waiter.callback(), 5));
    EXPECT_EQ(CIoSlotMask().setSlot(8), client.sentMask);
    EXPECT_EQ(1, gate.pendingSignalAnswers(&waiter));
    EXPECT_FALSE(gate.sendStore2Client(&client, mask, 2, waiter.callback(), 6));
    EXPECT_EQ(CIoSlotMask().setSlot(8), client.sentMask);
    gate.dropSignalAnswers(&waiter);
    EXPECT_EQ(0, gate.pendingSignalAnswers(&waiter));
}

TEST(IntfGateSignals, CallbackOnTheLastAnswerOfACurrentCounter)
{
    struct SCase
    {
        char const* name;
        int signalCounter;
        std::vector<int> answers;
        std::size_t callsAfter; // answers until the callback
    } const cases[] = {
        {"three sessions, three answers", 100, {100, 100, 100}, 3},
        {"an older answer does not count", 100, {99, 100, 100, 100}, 4},
        {"2047 older does not count", 2047, {0, 2047, 2047, 2047}, 4},
        {"newer answers count, 2048 ahead too", 100, {101, 2148, 100}, 3},
        {"more than 2047 behind is a wrap and counts", 4000, {100, 4000, 4000}, 3},
    };
    for (SCase const& c : cases)
    {
        CIntfGate gate;
        CSignalWaiter waiter;
        CPersClient client = signalClient(3);
        client.sentMask = CIoSlotMask().setSlot(2);
        ASSERT_TRUE(gate.sendStore2Client(&client, client.sentMask, 1, waiter.callback(), c.signalCounter)) << c.name;
        std::size_t answeredAt = 0;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
        {
            gate.store2ClientResponse(&client, c.answers[i]);
            if (!waiter.calls.empty() && answeredAt == 0)
                answeredAt = i + 1;
        }
        EXPECT_EQ(c.callsAfter, answeredAt) << c.name;
        ASSERT_EQ(1u, waiter.calls.size()) << c.name;
        EXPECT_EQ(&client, waiter.calls[0].first);
        EXPECT_TRUE(waiter.calls[0].second);
        EXPECT_EQ(0, gate.pendingSignalAnswers(&waiter)) << c.name;
        // Complete: a late answer finds nothing.
        gate.store2ClientResponse(&client, c.signalCounter);
        EXPECT_EQ(1u, waiter.calls.size()) << c.name;
    }
}

TEST(IntfGateSignals, EachSignalledSessionAnswersOnce)
{
    struct SCase
    {
        char const* name;
        std::vector<int> sessions; // of the answers, in order
        std::size_t callsAfter;    // answers until the callback, 0 for none
    } const cases[] = {
        {"each of the two", {256, 257}, 2},
        {"one session twice, then the other", {256, 256, 257}, 3},
        {"one session twice only", {256, 256}, 0},
        {"a session not signalled", {300, 256}, 0},
    };
    for (SCase const& c : cases)
    {
        CIntfGate gate;
        CSignalWaiter waiter;
        CPersClient client = signalClient(2);
        client.sentMask = CIoSlotMask().setSlot(2);
        ASSERT_TRUE(gate.sendStore2Client(&client, client.sentMask, 1, waiter.callback(), 40)) << c.name;
        std::size_t answeredAt = 0;
        for (std::size_t i = 0; i < c.sessions.size(); ++i)
        {
            gate.store2ClientResponse(&client, 40, c.sessions[i]);
            if (!waiter.calls.empty() && answeredAt == 0)
                answeredAt = i + 1;
        }
        EXPECT_EQ(c.callsAfter, answeredAt) << c.name;
        EXPECT_EQ(c.callsAfter == 0 ? 1 : 0, gate.pendingSignalAnswers(&waiter)) << c.name;
    }
}

TEST(IntfGateSignals, AStoreAnswerThatWasNotWrittenFailsTheSignal)
{
    // The failed answer comes first: the last one does not make it a success.
    CIntfGate gate;
    CSignalWaiter waiter;
    CPersClient client = signalClient(2);
    client.sentMask = CIoSlotMask().setSlot(2);
    ASSERT_TRUE(gate.sendStore2Client(&client, client.sentMask, 1, waiter.callback(), 40));
    gate.store2ClientResponse(&client, 40, 256, false);
    EXPECT_TRUE(waiter.calls.empty());
    gate.store2ClientResponse(&client, 40, 257, true);
    ASSERT_EQ(1u, waiter.calls.size());
    EXPECT_EQ(&client, waiter.calls[0].first);
    EXPECT_FALSE(waiter.calls[0].second);
}

TEST(IntfGateSignals, AnswerOfAnotherClientOrADroppedWaiterCallsNothing)
{
    CIntfGate gate;
    CSignalWaiter waiter;
    CPersClient client = signalClient(1);
    CPersClient other = signalClient(1);
    client.sentMask = CIoSlotMask().setSlot(2);
    ASSERT_TRUE(gate.sendStore2Client(&client, client.sentMask, 1, waiter.callback(), 9));
    gate.store2ClientResponse(&other, 9);
    EXPECT_TRUE(waiter.calls.empty());
    gate.dropSignalAnswers(&waiter);
    gate.store2ClientResponse(&client, 9);
    EXPECT_TRUE(waiter.calls.empty());
}

TEST(IntfGateData, SendWithoutSessionsStillMarksTheSlotsSent)
{
    CIntfGate gate;
    CPersClient client = signalClient(0);
    gate.sendData2Client(DSYSPersistency::tPacks(), &client, CIoSlotMask(), 1, -1, false);
    EXPECT_TRUE(client.sentMask.isEmpty());
    gate.sendData2Client(DSYSPersistency::tPacks(), &client, CIoSlotMask().setSlot(4), 1, -1, false);
    EXPECT_EQ(CIoSlotMask().setSlot(4), client.sentMask);
}

TEST(IntfGateData, AdminStateDrivesTheLifeCycleState)
{
    struct SCase
    {
        int state;
        int before;
        int after;
    } const cases[] = {
        {1, CIntfGate::ONOFF_UNLOADED, CIntfGate::ONOFF_EARLY_READ_ONLY},
        {2, CIntfGate::ONOFF_UNLOADED, CIntfGate::ONOFF_READ_ONLY},
        {3, CIntfGate::ONOFF_UNLOADED, CIntfGate::ONOFF_FULLY_OPERABLE},
        {4, CIntfGate::ONOFF_FULLY_OPERABLE, CIntfGate::ONOFF_STANDBY},
        {4, CIntfGate::ONOFF_SAVE_PERSISTENCY, CIntfGate::ONOFF_SAVE_PERSISTENCY},
        {0, CIntfGate::ONOFF_READ_ONLY, CIntfGate::ONOFF_READ_ONLY},
    };
    for (SCase const& c : cases)
    {
        CIntfGate gate;
        gate.setOnOffState(c.before);
        gate.setState(c.state);
        EXPECT_EQ(c.state, gate.getState());
        EXPECT_EQ(c.after, gate.onOffState()) << c.state << " from " << c.before;
    }
    EXPECT_EQ(std::string("SavePersistency"), CIntfGate::onOffStateName(CIntfGate::ONOFF_SAVE_PERSISTENCY).getBuffer());
    EXPECT_EQ(std::string("StartupFailed"), CIntfGate::onOffStateName(CIntfGate::ONOFF_STARTUP_FAILED).getBuffer());
}
