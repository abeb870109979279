// most-server-host --netmgmt: the MOST adapter that the network management's
// EnhancedTestability part asks for at network readiness, so that with
// configuration position 72 the MHP tests run on a device-model client of
// the host's own server. It follows the network's on and off (NAL events 4
// and 5) as the sub-system base tells its adapter.
#pragma once

#include <most/GNalTypes.hpp>
#include <most/ZyMOSTAdapter.hpp>

namespace mostserverhost
{
class CHostMHPAdapter : public IGNalEventConsumer
{
public:
    // Made in the MOST thread, where the server runs.
    CHostMHPAdapter();
    ~CHostMHPAdapter() override;
    CHostMHPAdapter(CHostMHPAdapter const&) = delete;
    CHostMHPAdapter& operator=(CHostMHPAdapter const&) = delete;

    CZyMOSTAdapter& adapter() { return mAdapter; }
    void processEvent(CGNalEvent const& event) override;

private:
    CZyMOSTAdapter mAdapter;
};
} // namespace mostserverhost
