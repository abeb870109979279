// The plain-event ping-pong that framework benchmarks use as their baseline:
// a ball event bounced between two registered players of two event threads.
#pragma once

#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

namespace fwbench
{
class CBall;
class IBallConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CBall const& ball) = 0;
};

class CBall : public CZyInternalEvent
{
public:
    void* castToPtr(CZyClassID const& id) override { return id == sClassID ? this : CZyInternalEvent::castToPtr(id); }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, sClassID, &deliverFunc);
    }
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        static_cast<IBallConsumer&>(consumer).processEvent(static_cast<CBall const&>(event));
    }
    static inline CZyClassID const sClassID{"CBall"};
};

// Returns every ball to its peer; the serving side stops after the rally.
class CPlayer : public IBallConsumer
{
public:
    void processEvent(CBall const&) override
    {
        if (remaining > 0 && --remaining == 0)
        {
            done->unlock();
            return;
        }
        (new CBall)->send(peer);
    }
    unsigned short peer = 32767;
    long remaining = 0; // counted only by the player that serves
    CZyBinarySemaphore* done = nullptr;
};
} // namespace fwbench
