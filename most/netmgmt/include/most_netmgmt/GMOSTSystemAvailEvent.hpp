#ifndef MOST_NETMGMT_GMOSTSYSTEMAVAILEVENT_HPP
#define MOST_NETMGMT_GMOSTSYSTEMAVAILEVENT_HPP

// The result of one system-availability cycle (da x 16 + fa: 0x00, 0x10,
// 0x11 or 0x20) as an internal event of the MOST thread.
#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyTypes.hpp>

class CGMOSTSystemAvailEvent : public TZyTypedEvent<CGMOSTSystemAvailEvent>
{
public:
    // Created as from no component: it reaches every listener of its class
    // in the thread, whichever component the listener belongs to.
    explicit CGMOSTSystemAvailEvent(tZyUInt32 result) : mResult(result) { mCreatorComponentIndex = 0xFFFFu; }

    tZyUInt32 getResult() const { return mResult; }

    static CZyClassID const sClassID;

private:
    tZyUInt32 mResult;
};

typedef IZyTypedEventConsumer<CGMOSTSystemAvailEvent> IGMOSTSystemAvailEventConsumer;

#endif
