#ifndef MODEL_ZYSERVICESTRACE_HPP
#define MODEL_ZYSERVICESTRACE_HPP

// Selective trace of service-interface traffic: a process-wide filter set of
// (component address, call id) entries, changed at run time by the five
// ZyDebug_sitrace_filters_* commands of the trace client.
#include <model/ZyComponentAddress.hpp>
#include <model/ZyServices.hpp>

#include <cstdint>

class CZyComponentRegistry;
class CZyString;

namespace ZyServices
{
// Names components and resolves filters by name; null while unset.
void setUpTracing(CZyComponentRegistry const* registry);

bool addTraceFilterByName(CZyString const& componentName, CZyString const& interfaceName, int callId);
bool removeTraceFilterByName(CZyString const& componentName, CZyString const& interfaceName, int callId);
void addTraceFilter(CZyComponentAddress const& address, int callId);
void removeTraceFilter(CZyComponentAddress const& address, int callId);
void clearTraceFilters();
// Exact entry, (address, -1), (thread, -1, -1), then (65535, -1, -1).
bool isTraced(CZyComponentAddress const& address, int callId);

void traceRequest(std::uint32_t senderReference, CZyComponentAddress const& target, int callId, char const* name,
                  int sequence);
void traceResponse(CZyComponentAddress const& source, int callId, char const* name, int sequence, ResultType result);
void traceNotification(CZyComponentAddress const& source, int callId, char const* name, ResultType result);
} // namespace ZyServices

extern "C"
{
    int ZyDebug_sitrace_filters_add_byName(int);
    int ZyDebug_sitrace_filters_add_byId(int);
    int ZyDebug_sitrace_filters_remove_byName(int);
    int ZyDebug_sitrace_filters_remove_byId(int);
    int ZyDebug_sitrace_filters_remove_all(int);
}

#endif
