/*
 * Hands a lost connection to the registry core and numbers connections from 1 through an atomic
 * counter, so concurrent constructors get different numbers.
 */
#include "ConnectionContext.hpp"

#include "Nameregistry.hpp"

#include <atomic>

namespace
{
std::atomic<std::uint32_t> gNextConnectionNumber{1};
}

void ConnectionContext::handleClosed(ConnectionInfo& info, bool registryLink)
{
    Nameregistry::instance().connectionClosed(info, registryLink);
}

ConnectionInfo::ConnectionInfo(std::shared_ptr<ConnectionContext> context)
    : mContext(std::move(context)), mNumber(gNextConnectionNumber.fetch_add(1))
{
}

ConnectionInfo::~ConnectionInfo() = default;
