#include <pagemirror/PageMirror.hpp>

#include <catalogue/CodingTreeRoot.hpp>
#include <pagemirror/PageMirrorTrace.hpp>
#include <pagemirror/SysetPageUpd.h>

#include <model/ZyApplication.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace
{
CZyString sPagePath("/sysetpage");
CZyString sPageLockPath("/sysetpage-lock");

TZyVector<SPageMirrorOption>& options()
{
    static TZyVector<SPageMirrorOption> table;
    if (table.size() == 0)
    {
        // "--syset-pagelock" first: it starts with "--syset-page".
        table.reserve(4);
        table.push_back({CZyString("--syset-pagelock"), CZyString(), &CPageMirror::matchOption,
                         &CPageMirror::loadSysetPageLockPath});
        table.push_back(
            {CZyString("--syset-page"), CZyString(), &CPageMirror::matchOption, &CPageMirror::loadSysetPagePath});
        table.push_back({CZyString("--mapPageMirror.DSYSSysetClientGet"), CZyString(), &CPageMirror::matchOption,
                         &CPageMirror::loadSysetClientGetRoleName});
        table.push_back({CZyString("--mapSysetSrv.DSYSSysetProxy"), CZyString(), &CPageMirror::matchOption,
                         &CPageMirror::loadSysetProxyRoleName});
    }
    return table;
}
} // namespace

CZyString const& CPageMirror::getPagePath()
{
    return sPagePath;
}

CZyString const& CPageMirror::getPageLockPath()
{
    return sPageLockPath;
}

bool CPageMirror::matchOption(char const* argument, SPageMirrorOption& option)
{
    char const* const eq = std::strchr(argument, '=');
    if (eq == nullptr)
    {
        return false; // the option needs a value
    }
    std::size_t const nameLength = static_cast<std::size_t>(eq - argument);
    if (nameLength != option.name.getSize() || std::strncmp(argument, option.name.getBuffer(), nameLength) != 0)
    {
        return false;
    }
    option.value = CZyString(eq + 1);
    return true;
}

bool CPageMirror::loadSysetPageLockPath(CZyString const& value)
{
    NSyset::traceDebug("CPageMirror::loadSysetPageLockPath '%s' ", value.getBuffer());
    sPageLockPath = value;
    return true;
}

bool CPageMirror::loadSysetPagePath(CZyString const& value)
{
    NSyset::traceDebug("CPageMirror::loadSysetPagePath '%s' ", value.getBuffer());
    sPagePath = value;
    return true;
}

bool CPageMirror::loadSysetClientGetRoleName(CZyString const& value)
{
    NSyset::traceDebug("CPageMirror::loadSysetClientGetRoleName '%s' ", value.getBuffer());
    return true;
}

bool CPageMirror::loadSysetProxyRoleName(CZyString const& value)
{
    NSyset::traceDebug("CPageMirror::loadSysetProxyRoleName '%s' ", value.getBuffer());
    return true;
}

bool CPageMirror::parseCommandLine()
{
    TZyVector<SPageMirrorOption>& table = options();
    int const argc = ZyCommandLineOptions::getARGC();
    for (int i = 1; i < argc; ++i)
    {
        char const* const arg = ZyCommandLineOptions::getARG(i);
        if (arg == nullptr)
        {
            continue;
        }
        for (unsigned int j = 0; j < table.size(); ++j)
        {
            SPageMirrorOption& option = table[j];
            if (std::strncmp(arg, option.name.getBuffer(), option.name.getSize()) != 0)
            {
                continue;
            }
            if (!option.matcher(arg, option) || !option.loader(option.value))
            {
                NSyset::traceErrorLog("CPageMirror::parseCommandLine invalid option: '%s'", arg);
                return false;
            }
            break;
        }
    }
    return true;
}

unsigned int CPageMirror::countLookupItems()
{
    NSysetMeta::tSysetMetaItemPtr root = NSysetMeta::buildCodingTreeRoot();
    if (root.get() == nullptr)
    {
        return 0;
    }
    NSysetMeta::tSysetMetaItemVector children;
    root->selectChildren(NSysetMeta::ESysetMetaSearchType::Children, NSysetMeta::CSysetMetaStorageTypes(15u), children);
    return children.size();
}

CPageMirror::CPageMirror() : mpProxy(nullptr), mpContext(nullptr), mSequence(-1), mExecutor("PageMirrorWorkerThread")
{
    mUpdateIds.reserve(1);
    NSyset::traceDebug("CPageMirror::ctor PID: %d", static_cast<int>(getpid()));
    NSyset::traceInfoLog("CPageMirror::ctor build id '%s'", "DMBUILDID:SYSET:30");
    if (!parseCommandLine() || !doInitPageBuildContext())
    {
        doShutDown();
    }
    else if (SysetPageUpd_createPage(sPagePath.getBuffer()) < 0)
    {
        // The jobs then fail at their attach and say so.
        NSyset::traceErrorLog("CPageMirror::ctor cannot create page '%s'", sPagePath.getBuffer());
    }
    mUpdateIds.push_back(static_cast<int>(DSYSSysetProxy::UPD_ID_notification));
}

CPageMirror::~CPageMirror()
{
    if (mpProxy != nullptr)
    {
        unregister();
        mpProxy->clearAllNotifications(*this);
        mpProxy->freeProxy(*this);
        mpProxy = nullptr;
    }
    // The jobs still queued run first: they use the context.
    mExecutor.stop();
    releasePageBuildContext();
}

bool CPageMirror::doInitPageBuildContext()
{
    if (mpContext == nullptr)
    {
        mpContext = new (std::nothrow) SysetPageBld_Context();
        if (mpContext == nullptr)
        {
            return false;
        }
    }
    unsigned int const count = countLookupItems();
    if (count == 0)
    {
        NSyset::traceErrorLog("CPageMirror::doInitPageBuildContext no lookup items");
        return false;
    }
    mpContext->image = new std::uint8_t[sImageCapacity];
    mpContext->capacity = sImageCapacity;
    mpContext->allocate = &std::malloc;
    mpContext->free = &std::free;
    mpContext->handle = nullptr;
    int const res = SysetPageBld_init(mpContext, count);
    if (res != 0)
    {
        NSyset::traceErrorLog("CPageMirror::doInitPageBuildContext Failed init, result: %d, lookupItemCount: %u", res,
                              count);
    }
    return res == 0;
}

void CPageMirror::releasePageBuildContext()
{
    if (mpContext == nullptr)
    {
        return;
    }
    SysetPageBld_release(mpContext);
    delete[] mpContext->image;
    delete mpContext;
    mpContext = nullptr;
}

void CPageMirror::doShutDown()
{
    NSyset::traceDebug("CPageMirror::doShutDown");
    ZyApplication::shutdown(-1);
}

void CPageMirror::bootApplication(CZyBootParameter const&)
{
    NSyset::traceDebug("CPageMirror::requestBoot");
    mpProxy = CDSYSSysetProxyProxy::createProxy("SysetSrv", *this);
}

void CPageMirror::requestTerminate(CZyTerminateParameter const&)
{
    NSyset::traceDebug("CPageMirror::requestTerminate");
    doShutDown();
}

void CPageMirror::componentConnected(CZyProxyBase& proxy)
{
    NSyset::traceDebug("CPageMirror::componentConnected '%s'", proxy.getServiceName());
    if (mpProxy == nullptr || !mpProxy->isConnected() || mSequence != -1)
    {
        return;
    }
    static int sRegisterSequence = 0;
    int const sequence = ++sRegisterSequence;
    for (unsigned int i = 0; i < mUpdateIds.size(); ++i)
    {
        mpProxy->setNotification(static_cast<DSYSSysetProxy::UpdateIdEnum>(mUpdateIds[i]), *this, sequence);
    }
    mpProxy->registerClient(sequence);
    mSequence = sequence;
}

void CPageMirror::unregister()
{
    if (mSequence == -1 || mpProxy == nullptr)
    {
        return;
    }
    for (unsigned int i = 0; i < mUpdateIds.size(); ++i)
    {
        mpProxy->clearNotification(static_cast<DSYSSysetProxy::UpdateIdEnum>(mUpdateIds[i]), *this, mSequence);
    }
    mpProxy->unregisterClient(mSequence);
    mSequence = -1;
}

void CPageMirror::componentDisconnected(CZyProxyBase& proxy)
{
    NSyset::traceDebug("CPageMirror::componentDisconnected '%s'", proxy.getServiceName());
    unregister();
}

void CPageMirror::processEvent(CDSYSSysetProxyNotificationEvent const& notification)
{
    CDSYSSysetProxyNotification const& n = notification.mNotification;
    if (n.mProxy != mpProxy)
    {
        NSyset::traceErrorLog("SysetProxy notification from unexpected proxy");
        return;
    }
    if (n.mUpdateId != DSYSSysetProxy::UPD_ID_notification)
    {
        NSyset::traceErrorLog("CPageMirror::processEvent DSYSSysetProxy unexpected notification id: %d",
                              static_cast<int>(n.mUpdateId));
        return;
    }
    if (n.mResult != ZyServices::RESULT_OK && n.mResult != ZyServices::RESULT_DATA_OK)
    {
        NSyset::traceErrorLog("CPageMirror::processEvent DSYSSysetProxy result %d", static_cast<int>(n.mResult));
        return;
    }
    std::uint32_t const changeId = mpProxy->getChangeId();
    TZyVector<DSYSSysetTypes::KeyValue> const& keyValues = mpProxy->getKeyValues();
    bool const clean = mpProxy->getDoCleanSysetPage();
    NSyset::traceDebug("CPageMirror::processEvent DSYSSysetProxy changeId: %d, keys: %d, do clean : %s",
                       static_cast<int>(changeId), static_cast<int>(keyValues.size()), clean ? "true" : "false");
    if (mpContext == nullptr)
    {
        return;
    }
    if (clean)
    {
        // In order on the worker: earlier jobs still use the image.
        mExecutor.execute(new CPageMirrorJobClean(mpContext, countLookupItems()), 127);
    }
    SPageMirrorTarget const target = {sPagePath.getBuffer(), sPageLockPath.getBuffer()};
    mExecutor.execute(
        new CPageMirrorJobUpdate(mpContext, changeId, keyValues, mpProxy->getDataVersion(), target, *this), 127);
}

void CPageMirror::processEvent(NSyset::CPageMirrorJobUpdateEvent const& event)
{
    CPageMirrorJobResult const& result = event.getResult();
    NSyset::traceDebug("CPageMirror::processEvent JobUpdate %s, changeId: %d",
                       result.isSuccess() ? "success" : "failed", static_cast<int>(result.getChangeId()));
    if (result.isSuccess())
    {
        setChangeId(result.getChangeId());
    }
}

namespace pagemirror
{
CZyComponent* createPageMirror()
{
    return new CPageMirror;
}
} // namespace pagemirror
