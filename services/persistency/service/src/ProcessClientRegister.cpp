#include <persistency/IntfGate.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessClientRegister.hpp>

namespace
{
// The first registration of the process's lifetime.
bool sFirstRegisterMarked = false;

CIoSlotMask const kAllSlots(0xFFFFFFFFu, 0xFFFFFFFFu);
} // namespace

CProcessClientRegister::CProcessClientRegister(CZyString const& application, CZyString const& interfaceName,
                                               int sessionId, bool releaseCache)
    : CProcess(kKind), mClient(nullptr), mSessionId(sessionId), mReleaseCache(releaseCache)
{
    setMasks(0u, 0x4FFFFu);
    setTimeout(0u);
    CPersClientList* const clients = CPersServiceImpl::getClientList();
    if (clients != nullptr)
        mClient = clients->findOrCreate(SPersClientKey{application, interfaceName});
    CZyString name;
    name.format("ClientRegister %s/%s with SID 0x%08x, Release Cache: %s", application.getBuffer(),
                interfaceName.getBuffer(), static_cast<unsigned int>(sessionId), releaseCache ? "True" : "False");
    setName(name);
}

void CProcessClientRegister::doStart()
{
    // No key was left for the session: there is nobody to send to.
    if (mClient == nullptr || mSessionId < 0)
    {
        done(false);
        return;
    }
    CPersServiceImpl::stepSignalCounter();
    char const* const app = mClient->applicationName().getBuffer();
    char const* const itf = mClient->interfaceName().getBuffer();
    bool const first = !mClient->hasSessions();
    if (!first)
    {
        if (mClient->hasSession(mSessionId))
        {
            PersTrace::warningLog("PersSrvDBG: ClientRegister: client %s/%s is already registered with sessionId=%d",
                                  app, itf, mSessionId);
            done(true);
            return;
        }
        PersTrace::warningLog("PersSrvDBG: ClientRegister: client %s/%s is already registered", app, itf);
    }
    else if (mClient->takeFirstRegistration() && !sFirstRegisterMarked)
    {
        sFirstRegisterMarked = true;
        CPersServiceImpl::marker("MARKER SystemData::PersistencyFirstRegister");
    }
    CIoSlotMask const& active = CPersServiceImpl::activeSlotMask();
    if (first || mReleaseCache)
    {
        mClient->addSession(mSessionId);
        mClient->releaseCache = mReleaseCache;
        loadMissingSlots(*mClient, active, ProcessCallBack(this, &CProcessClientRegister::onIoRead));
        return;
    }
    mClient->addSession(mSessionId);
    PersTrace::warningLog("PersSrvDBG: ClientRegister: second login AppID %s, IntID %s\n", app, itf);
    CIoSlotMask loaded = mClient->loadedMask();
    loaded.andWith(active);
    sendData(*mClient, loaded, 15u, mSessionId);
    done(true);
}

void CProcessClientRegister::onIoRead(CPersClient* client, bool success)
{
    if (client != mClient)
        return;
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    CIoSlotMask wanted = CPersServiceImpl::activeSlotMask();
    if (gate != nullptr && gate->getState() == 4)
        wanted.forRequest(PersScope::AllWithAdjust, static_cast<tZyUInt8>(gate->getProfile()));
    CIoSlotMask loaded = mClient->loadedMask();
    loaded.andWith(wanted);
    sendData(*mClient, loaded, 2u, mSessionId);
    done(success);
}

CProcessClientUnRegister::CProcessClientUnRegister(int sessionId)
    : CProcess(kKind), mClient(nullptr), mSessionId(sessionId)
{
    setMasks(0u, 0x4FFFFu);
    setTimeout(0u);
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    if (clients != nullptr && sessionId >= 0)
        mClient = clients->findBySession(sessionId);
    CZyString name;
    if (mClient != nullptr)
        name.format("ClientUnRegister %s/%s, SID 0x%08x", mClient->applicationName().getBuffer(),
                    mClient->interfaceName().getBuffer(), static_cast<unsigned int>(sessionId));
    else
        name.format("ClientUnRegister not possible for SID 0x%08x", static_cast<unsigned int>(sessionId));
    setName(name);
}

void CProcessClientUnRegister::doStart()
{
    if (mClient == nullptr)
    {
        done(false);
        return;
    }
    mClient->removeSession(mSessionId);
    if (!mClient->hasSessions())
    {
        mClient->releaseCache = false;
        mClient->sentMask = CIoSlotMask();
        mClient->extraProfileMask = CIoSlotMask();
        CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
        // Data whose write failed stays for the next flush or state change.
        CIoSlotMask released = kAllSlots;
        released.andNot(mClient->unwrittenMask);
        if (gate != nullptr && gate->getState() == 3)
            mClient->releaseSlots(released);
    }
    done(true);
}
