#include <most/ZyMOSTComponent.hpp>

char const* const CZyMOSTComponent::CLIENT_NAME = "MOSTComponent";

// The bases in order: the component, then the adapter with the client and the
// stub; they go in reverse, the stub before the client.
CZyMOSTComponent::CZyMOSTComponent() : CZyComponent(), CZyMOSTAdapter(CLIENT_NAME, SWithDeviceStub()) {}

CZyMOSTComponent::~CZyMOSTComponent() = default;
