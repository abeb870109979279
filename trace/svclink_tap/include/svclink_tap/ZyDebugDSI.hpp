#ifndef SVCLINK_TAP_ZYDEBUGDSI_HPP
#define SVCLINK_TAP_ZYDEBUGDSI_HPP

// Process-wide filters of service-interface traffic: which messages of which
// interface are dumped (in, out, with payload) and counted. Filled by the
// remote debug commands below, a stored table and an optional text file.
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZyString.hpp>

class IZyTracePersistence;

namespace ZyDebug
{
const tZyUInt32 DSI_FLAG_INPUT = 0x01u;
const tZyUInt32 DSI_FLAG_OUTPUT = 0x02u;
const tZyUInt32 DSI_FLAG_PAYLOAD = 0x04u;
const tZyUInt32 DSI_FLAG_STATISTICS = 0x40u;
const tZyUInt32 DSI_FLAG_MASK = 0x47u;

// Update-id values that stand for a class of update ids.
const tZyUInt32 DSI_UPDATE_ALL = 0xFFFFFFFFu;
const tZyUInt32 DSI_UPDATE_ATTRIBUTES = 0xFFFFFFFEu;
const tZyUInt32 DSI_UPDATE_RESPONSES = 0xBFFFFFFEu;
const tZyUInt32 DSI_UPDATE_REQUESTS = 0x7FFFFFFEu;

struct FilterData
{
    FilterData() : updateId(0), flags(0) {}
    FilterData(tZyUInt32 id, tZyUInt32 f) : updateId(id), flags(f) {}
    bool operator==(FilterData const& other) const { return updateId == other.updateId && flags == other.flags; }

    tZyUInt32 updateId;
    tZyUInt32 flags;
};

IZyOStream& operator<<(IZyOStream& stream, FilterData const& data);
IZyIStream const& operator>>(IZyIStream const& stream, FilterData& data);

// OR of the mode bits of the filters that apply to the interface (a
// "role.service" name) and update id; 0 when none does.
tZyUInt32 getDSITraceFlags(char const* serviceName, tZyUInt32 updateId);
// "Filter added" or "Filter updated".
CZyString addDSIFilter(CZyString const& serviceName, tZyUInt32 updateId, tZyUInt32 flags);
// "Filter erased" or "Filter not found"; an empty name empties the table.
CZyString removeDSIFilter(CZyString const& serviceName, tZyUInt32 updateId);
void dumpDSIFilters();
void printDSIVersion();
// Effective only before the first filter operation of the process.
void setDSITracePersistence(IZyTracePersistence* persistence);
void linkerDoNotRemoveDSITraceClientCallbacks();

extern bool executeDSITraceClientCallbacks;
} // namespace ZyDebug

extern "C"
{
    int ZyDebug_addDSIFilter(int value);
    int ZyDebug_removeDSIFilter(int value);
    int ZyDebug_checkDSIFilter(int value);
    int ZyDebug_removeAllDSIFilters(int value);
    int ZyDebug_dumpDSIFilters(int value);
    int ZyDebug_printDSIVersion(int value);
    int ZyDebug_storeDSIPersistence(int value);
}

#endif
