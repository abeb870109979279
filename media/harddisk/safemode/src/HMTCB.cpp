#include <hddmgr_safemode/HMTCB.hpp>

#include <plat/neutrino.h>

#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIServer.hpp>

HMTCB::HMTCB(bool ownThread)
{
    if (ownThread)
        setOwnThread();
}

int HMTCB::postEvent(intptr_t a, intptr_t b, intptr_t c)
{
    return mTarget ? mTarget->postEvent(a, b, c) : 0;
}

int HMTCB::sendEvent(intptr_t a, intptr_t b, intptr_t c)
{
    return mTarget ? mTarget->sendEvent(a, b, c) : 0;
}

void HMTCB::addDSIParty(CDSIServer& server, IHMTCBEventTarget* target)
{
    mParties.insert(mParties.begin(), SParty{&server, PARTY_SERVER});
    mTarget = target;
}

void HMTCB::addDSIParty(CDSIClient& client, IHMTCBEventTarget* target)
{
    mParties.insert(mParties.begin(), SParty{&client, PARTY_CLIENT});
    mTarget = target;
}

bool HMTCB::attachDSIParties(CDSIConnection& connection)
{
    bool all = true;
    for (const SParty& p : mParties)
    {
        const bool added = p.kind == PARTY_SERVER ? connection.add(*static_cast<CDSIServer*>(p.party))
                                                  : connection.add(*static_cast<CDSIClient*>(p.party));
        all = all && added;
    }
    return all;
}

void HMTCB::setOwnThread()
{
    mOwner = plat_thread_self();
}

int HMTCB::isOwnThread() const
{
    if (mOwner < 0)
        return NO_OWNER;
    return mOwner == plat_thread_self() ? OWN_THREAD : OTHER_THREAD;
}
