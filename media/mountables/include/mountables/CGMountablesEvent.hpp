// Launcher results for the device control component: an internal event
// holding a copy of a list of entries, delivered in the thread of its
// registered consumer.
#pragma once

#include <mountables/LauncherRecords.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <vector>

class CGMountablesEvent;

class IGMountablesEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CGMountablesEvent const& event) = 0;
};

class CGMountablesEvent : public CZyInternalEvent
{
public:
    explicit CGMountablesEvent(std::vector<mountables::LauncherEventEntry> entries) : mEntries(std::move(entries)) {}

    // Sends a copy of entries from the calling thread.
    static void post(std::vector<mountables::LauncherEventEntry> const& entries);

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    static bool addListener(IGMountablesEventConsumer& consumer);
    static bool removeListener(IGMountablesEventConsumer const& consumer);

    std::vector<mountables::LauncherEventEntry> mEntries;
    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
};
