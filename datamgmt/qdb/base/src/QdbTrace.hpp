#ifndef QDB_SRC_QDBTRACE_HPP
#define QDB_SRC_QDBTRACE_HPP

// The trace points of the server connection's classes: one scope per class,
// one point per operation; a message is formatted only when its level is on.
#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <tapclient/ZyTraceScope.hpp>

namespace QdbTrace
{
template <class F> void message(CZyTraceScopeDef const& point, F&& send)
{
    if (point.isFlagSet(ZyTraceLevel::MESSAGE))
    {
        send(CZyTraceScope(point));
    }
}

template <class F> void warning(CZyTraceScopeDef const& point, F&& send)
{
    if (point.isFlagSet(ZyTraceLevel::WARNING))
    {
        send(CZyTraceScope(point));
    }
}

template <class F> void error(CZyTraceScopeDef const& point, F&& send)
{
    if (point.isFlagSet(ZyTraceLevel::ERROR))
    {
        send(CZyTraceScope(point));
    }
}

// The role named first in every message.
inline CZyString role()
{
    return CDmsExtendedTraceInfoWriter::getRole();
}
} // namespace QdbTrace

#endif
