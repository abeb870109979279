#include <storeinfo/CMediaInfoCallbackHelper.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

CZyClassID const CMediaInfoCommandEvent::sClassID("CMediaInfoCommandEvent");

namespace
{
CZyTraceScopeDef sTrace("sys_media_mediainfo_common_CMediaInfoCallbackHelper", "common");
CZyTraceScopeDef sCallbacks("sys_media_storeinfo_CMediaInfoRoot", "callbacks");

std::mutex sInstanceLock;
CMediaInfoCallbackHelper* sInstance = nullptr;
std::atomic<unsigned short> sTarget{CZyThread::INVALID_CONTEXT_ID};

char const* resultName(tZyUInt32 r)
{
    static char const* const names[] = {"RESULT_UNKNOWN", "RESULT_SUCCESS", "RESULT_FAILED",
                                        "RESULT_FAILED_NOT_AVAILABLE", "RESULT_FAILED_PARTITION_NOT_AVAILABLE"};
    return r < sizeof names / sizeof names[0] ? names[r] : "!UNKNOWN!";
}

char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

int getNandInfosCommand(int);
int getNandPartitionInfosCommand(int);

CZyTraceCallbackDef sNandInfosDef(&getNandInfosCommand, "sys_media_storeinfo_GetNANDInfos",
                                  "Get information on the NAND device");
CZyTraceCallbackDef sPartitionInfosDef(
    &getNandPartitionInfosCommand, "sys_media_storeinfo_GetNANDPartitionInfos",
    "Get the file system information of a NAND partition. This works only if the partitionis already mounted!\n"
    "@param partitionName The mount point/device path of interest. If you leave this argument empty, information "
    "about ALL file systems will be requested");
CZyTraceCallbackParam sPartitionName(sPartitionInfosDef, "partitionName", ZyTraceCallbackType::STRING);

int getNandInfosCommand(int)
{
    return CMediaInfoCallbackHelper::post(CMediaInfoCommandEvent::GET_NAND_INFOS, std::string());
}

int getNandPartitionInfosCommand(int)
{
    CZyString name;
    if (!sPartitionInfosDef.getString(sPartitionName, name))
    {
        name = CZyString("");
    }
    return CMediaInfoCallbackHelper::post(CMediaInfoCommandEvent::GET_NAND_PARTITION_INFOS, text(name));
}
} // namespace

CMediaInfoCallbackHelper& CMediaInfoCallbackHelper::instance()
{
    std::lock_guard<std::mutex> const guard(sInstanceLock);
    if (sInstance == nullptr)
    {
        sInstance = new CMediaInfoCallbackHelper("StoreInfo", "StoreInfo");
    }
    return *sInstance;
}

void CMediaInfoCallbackHelper::release()
{
    std::lock_guard<std::mutex> const guard(sInstanceLock);
    delete sInstance;
    sInstance = nullptr;
}

CMediaInfoCallbackHelper::CMediaInfoCallbackHelper(char const* roleName, char const* traceName)
    : mRoleName(roleName), mTraceName(traceName), mProxy(nullptr), mAttached(false)
{
}

CMediaInfoCallbackHelper::~CMediaInfoCallbackHelper()
{
    detach();
    if (mProxy != nullptr)
    {
        mProxy->freeProxy(*this);
    }
}

void CMediaInfoCallbackHelper::attach()
{
    if (!mAttached)
    {
        CMediaInfoCommandEvent::addListener(*this);
        mAttached = true;
    }
    sTarget.store(CZyThread::currentContextID());
}

void CMediaInfoCallbackHelper::detach()
{
    if (mAttached)
    {
        sTarget.store(CZyThread::INVALID_CONTEXT_ID);
        CMediaInfoCommandEvent::removeListener(*this);
        mAttached = false;
    }
}

int CMediaInfoCallbackHelper::post(int command, std::string const& name)
{
    unsigned short const target = sTarget.load();
    if (target == CZyThread::INVALID_CONTEXT_ID)
    {
        CZyTraceScope(sCallbacks).sendFormattedError("Failed to get proxy");
        return -1;
    }
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    if (!(new CMediaInfoCommandEvent(command, name, answer))->send(target))
    {
        return -1;
    }
    return result.wait_for(std::chrono::milliseconds(ANSWER_WAIT_MS)) == std::future_status::ready ? result.get() : -1;
}

void CMediaInfoCallbackHelper::processEvent(CMediaInfoCommandEvent const& event)
{
    int const answer =
        event.mCommand == CMediaInfoCommandEvent::GET_NAND_INFOS ? getNandInfos() : getNandPartitionInfos(event.mName);
    if (event.mAnswer)
    {
        event.mAnswer->set_value(answer);
    }
}

CDSYSMediaInfoProxy* CMediaInfoCallbackHelper::getProxy()
{
    if (mProxy == nullptr)
    {
        mProxy = CDSYSMediaInfoProxy::createProxy(mRoleName.c_str(), *this);
        if (mProxy == nullptr)
        {
            CZyTraceScope(sTrace).sendFormattedWarning("[%s] Failed to create DSYSMediaInfo proxy using <%s> rolename",
                                                       mTraceName.c_str(), mRoleName.c_str());
        }
    }
    return mProxy;
}

int CMediaInfoCallbackHelper::getNandInfos()
{
    CZyTraceScope const trace(sCallbacks);
    CDSYSMediaInfoProxy* const proxy = getProxy();
    if (proxy == nullptr)
    {
        trace.sendFormattedError("Failed to get proxy");
        return -1;
    }
    trace.sendFormattedMessage("Request information on NAND device from trace client callback");
    int const seq = proxy->requestGetNANDInfos(*this);
    trace.sendFormattedMessage("seqNr = %i", seq);
    return 0;
}

int CMediaInfoCallbackHelper::getNandPartitionInfos(std::string const& name)
{
    CZyTraceScope const trace(sCallbacks);
    CDSYSMediaInfoProxy* const proxy = getProxy();
    if (proxy == nullptr)
    {
        trace.sendFormattedError("Failed to get proxy");
        return -1;
    }
    if (name.empty())
    {
        trace.sendFormattedMessage("Request information on all NAND partitions from trace client callback");
    }
    else
    {
        trace.sendFormattedMessage("Request information on <%s> partition from trace client callback", name.c_str());
    }
    int const seq = proxy->requestGetNANDPartitionInfos(*this, CZyString(name.c_str()));
    trace.sendFormattedMessage("seqNr = %i", seq);
    return 0;
}

void CMediaInfoCallbackHelper::processEvent(CDSYSMediaInfoNotificationEvent const& delivery)
{
    if (mProxy == nullptr)
    {
        return;
    }
    CZyTraceScope const trace(sTrace);
    CDSYSMediaInfoNotification const& n = delivery.mNotification;
    char const* const tn = mTraceName.c_str();
    if (n.mResult != ZyServices::RESULT_OK)
    {
        trace.sendFormattedWarning("[%s] id %i : result %i", tn, static_cast<int>(n.mUpdateId),
                                   static_cast<int>(n.mResult));
    }
    switch (n.mUpdateId)
    {
    case DSYSMediaInfo::UPD_ID_responseGetNANDInfos:
    {
        DSYSMediaInfo::NandInfo const& info = mProxy->getInfo();
        trace.sendFormattedMessage(
            "[%s] ResponseGetNANDInfos[seqNr=%i] : result <%s>\nNAND size : %lld bytes, S/N : <%s>", tn,
            static_cast<int>(n.mSequence), resultName(mProxy->getResult()), static_cast<long long>(info.size),
            text(info.serialNumber));
        break;
    }
    case DSYSMediaInfo::UPD_ID_responseTestHarddiskConnection:
        trace.sendFormattedMessage("[%s] ResponseTestHarddiskConnection[seqNr=%i] : rw_test_result <%s>, "
                                   "toc_test_result <%s>",
                                   tn, static_cast<int>(n.mSequence), resultName(mProxy->getPartitionRWTestResult()),
                                   resultName(mProxy->getPartitionTOCTestResult()));
        break;
    case DSYSMediaInfo::UPD_ID_responseGetNANDPartitionInfos:
    {
        DSYSMediaInfo::NandPartitionInfoList const& infos = mProxy->getPartitionInfos();
        trace.sendFormattedMessage("[%s] ResponseGetNANDPartitionInfos[seqNr=%i] : result <%s>, errorCode <%s>\nFS "
                                   "info on <%i> partitions :",
                                   tn, static_cast<int>(n.mSequence), resultName(mProxy->getResult()),
                                   std::strerror(mProxy->getErrorCode()), static_cast<int>(infos.size()));
        for (std::size_t i = 0; i < infos.size(); ++i)
        {
            DSYSMediaInfo::NandPartitionInfo const& p = infos[i];
            trace.sendFormattedMessage("[%s] %i : <%s> on <%s> : \nFS info valid : %s\nFS type : %s\nFS size : %lld 1K "
                                       "blocks (%lld bytes)\nFS free : %lld 1K blocks (%lld bytes)",
                                       tn, static_cast<int>(i + 1), text(p.device), text(p.mountPoint),
                                       p.fsInfoValid ? "yes" : "no", text(p.fsType),
                                       static_cast<long long>(p.fsSize / 1024), static_cast<long long>(p.fsSize),
                                       static_cast<long long>(p.fsFree / 1024), static_cast<long long>(p.fsFree));
        }
        break;
    }
    default:
        break;
    }
}
