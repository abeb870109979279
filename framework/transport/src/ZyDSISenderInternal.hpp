#ifndef TRANSPORT_ZYDSISENDERINTERNAL_HPP
#define TRANSPORT_ZYDSISENDERINTERNAL_HPP

// What the sender thread's sources share; hidden, so the library exports
// nothing more than before.
#include <transport/ZyDSISenderThread.hpp>

#include <tapclient/ZyTraceScope.hpp>

#pragma GCC visibility push(hidden)
namespace ZyDSISender
{
typedef CZyDSICommunicationData tData;

inline int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}

inline int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}
constexpr unsigned int RETRY_MS = 100u;

extern CZyTraceScope const sGlobal;
extern CZyTraceScope const sBuildup;
extern CZyTraceScope const sRegister;
extern CZyTraceScope const sDelay;
} // namespace ZyDSISender
#pragma GCC visibility pop

#endif
