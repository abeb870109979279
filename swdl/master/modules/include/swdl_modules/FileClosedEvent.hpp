#ifndef SWDL_MODULES_FILECLOSEDEVENT_HPP
#define SWDL_MODULES_FILECLOSEDEVENT_HPP

// A temporary file of a module was closed on the file writer: posted from
// the writer's thread, delivered in the thread that owns the writer to the
// consumers of its class.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyTypes.hpp>

class CFileClosedEvent;

struct CFileClosedEventData
{
    tZyUInt16 moduleId;
    // 0, or the errno of the first open or write of the file that failed:
    // the file does not hold the module's whole data.
    int failure;
};

class IFileClosedEventConsumer : public IZyEventConsumer
{
public:
    virtual void processFileClosedEvent(CFileClosedEvent const& event) = 0;
};

class CFileClosedEvent : public CZyInternalEvent
{
public:
    explicit CFileClosedEvent(CFileClosedEventData const& data) : mData(data) {}

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    CFileClosedEventData const& getData() const { return mData; }

    static bool addListener(IFileClosedEventConsumer& consumer);
    static bool removeListener(IFileClosedEventConsumer const& consumer);

    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);

    CFileClosedEventData mData;
};

#endif
