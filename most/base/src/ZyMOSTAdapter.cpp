#include <most/ZyMOSTAdapter.hpp>

CZyMOSTAdapter::CZyMOSTAdapter(char const* clientName) : mClient(new CZyMOSTClientImpl(clientName)) {}

CZyMOSTAdapter::~CZyMOSTAdapter() = default;
