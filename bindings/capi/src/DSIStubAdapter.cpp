/*
 * Gives stub adapters an empty default deinit(), compares and hashes client ids by mParty, and
 * answers the interface version from a stored value.
 */
#include <capi/DSIStubAdapter.hpp>

namespace CommonAPI
{
namespace DSI
{
StubAdapter::~StubAdapter() {}

void StubAdapter::deinit() {}

ClientId UnkownClientId;

ClientId::ClientId()
{
    mParty.low = 0u;
    mParty.high = 0u;
}

bool ClientId::operator==(CommonAPI::ClientId& other)
{
    ClientId const* const dsi = dynamic_cast<ClientId const*>(&other);
    // An id of another class fails the cast and is unequal.
    return dsi != nullptr && dsi->mParty.low == mParty.low && dsi->mParty.high == mParty.high;
}

std::size_t ClientId::hashCode()
{
    // Ids differing only in high share a hash but stay unequal.
    return mParty.low;
}

void StaticInterfaceVersionAttribute::getValue(CallStatus& callStatus, Version& value) const
{
    callStatus = CallStatus::SUCCESS;
    value = mVersion;
}

std::future<CallStatus> StaticInterfaceVersionAttribute::getValueAsync(AttributeAsyncCallback callback)
{
    if (callback)
        callback(CallStatus::SUCCESS, mVersion);
    // The future is ready on return, after the callback has run.
    std::promise<CallStatus> done;
    done.set_value(CallStatus::SUCCESS);
    return done.get_future();
}
} // namespace DSI
} // namespace CommonAPI
