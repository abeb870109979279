// The service-interface serialisers of the plain service events, over the
// transport's wire streams (built with them).
#include <model/ZyComponentRegistry.hpp>

#include <transport/ZyDSIOStream.hpp>

#include <corekit/ZyAssert.hpp>

void ZyComponentEvents::serializeServiceRequestEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event)
{
    CZyServiceRequestEvent const* const e = runtime_cast<CZyServiceRequestEvent>(const_cast<CZyIPCEvent*>(&event));
    if (ZY_ASSERT(e != nullptr))
    {
        e->writeToStream(stream, false);
    }
}

void ZyComponentEvents::serializeServiceResponseEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event)
{
    CZyServiceResponseEvent const* const e = runtime_cast<CZyServiceResponseEvent>(const_cast<CZyIPCEvent*>(&event));
    if (ZY_ASSERT(e != nullptr))
    {
        e->writeToStream(stream, false);
    }
}
