// The outcome of a remount job for the device control component: an
// internal event delivered in the thread of its registered consumer.
#pragma once

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CGRemountEvent;

class IGRemountEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CGRemountEvent const& event) = 0;
};

class CGRemountEvent : public CZyInternalEvent
{
public:
    enum Status : tZyUInt32
    {
        REMOUNTED = 1,
        FAILED = 2
    };

    CGRemountEvent(tZyUInt32 status, CZyString const& path, tZyUInt8 readOnly)
        : mStatus(status), mPath(path), mReadOnly(readOnly)
    {
    }

    // Sends an outcome from the calling thread.
    static void post(tZyUInt32 status, CZyString const& path, tZyUInt8 readOnly);

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    static bool addListener(IGRemountEventConsumer& consumer);
    static bool removeListener(IGRemountEventConsumer const& consumer);

    tZyUInt32 mStatus;
    CZyString mPath;
    tZyUInt8 mReadOnly;
    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
};
