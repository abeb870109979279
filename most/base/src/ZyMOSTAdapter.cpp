#include <most/ZyMOSTAdapter.hpp>

#include <interfaces/ZyMOSTDeviceStub.hpp>

CZyMOSTAdapter::CZyMOSTAdapter(char const* clientName) : mClient(new CZyMOSTClientImpl(clientName)) {}

CZyMOSTAdapter::CZyMOSTAdapter(char const* clientName, SWithDeviceStub)
    : mClient(new CZyMOSTClientImpl(clientName)), mDeviceStub(new CZyMOSTDeviceStub)
{
}

CZyMOSTAdapter::~CZyMOSTAdapter() = default;
