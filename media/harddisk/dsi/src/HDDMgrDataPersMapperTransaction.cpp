// The mapper's transactions with the extra profiles: opening, closing,
// importing into and exporting from a profile, and a transaction's store of
// the profile scopes into a named profile.
#include <hddmgr_dsi/HDDMgrDataPersMapper.hpp>

#include <hddmgr_common/HMCommon.hpp>

namespace
{
using T = CHDDMgrDataPersMapperTransaction;
const uint32_t kProfileScopes =
    CHDDMgrDataPersMapper::SCOPE_NORMAL_PROFILE | CHDDMgrDataPersMapper::SCOPE_EARLY_PROFILE;
const uint32_t kNotSent = 0xFFFFFFFFu;
} // namespace

int CHDDMgrDataPersMapper::transactionState()
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    return mTransaction ? int(mTransaction->state()) : TRANSACTION_NONE;
}

DSYSPersistency::tPacks CHDDMgrDataPersMapper::collectProfile()
{
    DSYSPersistency::tPacks packs;
    for (uint32_t s : {uint32_t(SCOPE_NORMAL_PROFILE), uint32_t(SCOPE_EARLY_PROFILE)})
        onCollectProfile(s, packs);
    return packs;
}

void CHDDMgrDataPersMapper::endTransactionLocked()
{
    mTransaction.reset();
}

bool CHDDMgrDataPersMapper::startTransaction()
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (mLoginRequestId < 0)
    {
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapper::startTransaction : Can't start transaction - not registered yet!");
        return false;
    }
    if (mTransaction)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper::startTransaction : Transaction already started");
        return false;
    }
    mTransaction.reset(new T(T::eStarted, -1));
    return true;
}

bool CHDDMgrDataPersMapper::startTransaction(int profile, int kind)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (mLoginRequestId < 0)
    {
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapper::startTransaction(%d) : Can't start transaction - not registered yet!",
                   profile);
        return false;
    }
    if (mTransaction)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper::startTransaction(%d) : Transaction already started",
                   profile);
        return false;
    }
    if ((kind != T::eImportStarted && kind != T::eExportStarted) || profile < 0 || profile > 0xFF)
        return false;
    if (kind == T::eExportStarted && requestExportProfile(mOperationId, tZyUInt8(profile)) == kNotSent)
        return false;
    mTransaction.reset(new T(T::EState(kind), profile));
    return true;
}

bool CHDDMgrDataPersMapper::openExtraProfile(int profile)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (mLoginRequestId < 0 || profile < 0 || profile > 0xFF)
        return false;
    if (mTransaction && mTransaction->state() != T::eStarted)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper::openExtraProfile : profile is already open, profile=%d",
                   profile);
        return false;
    }
    if (requestOpenExtraProfile(mOperationId, tZyUInt8(profile)) == kNotSent)
        return false;
    if (!mTransaction)
        mTransaction.reset(new T(T::eExtraProfileOpening, profile));
    mTransaction->setState(T::eExtraProfileOpening);
    mTransaction->setProfile(profile);
    return true;
}

bool CHDDMgrDataPersMapper::closeExtraProfile()
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (!mTransaction || mTransaction->state() == T::eStarted)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::closeExtraProfile : profile is not open");
        return false;
    }
    switch (mTransaction->state())
    {
    case T::eExtraProfileOpening:
    case T::eExtraProfileClosing:
        // The open's answer is still to come; it ends the opening then.
        mTransaction->setState(T::eExtraProfileClosing);
        return true;
    case T::eExtraProfileOpenWithData:
    {
        const DSYSPersistency::tPacks packs = collectProfile();
        const bool sent = requestCloseExtraProfile(mOperationId, tZyInt32(kProfileScopes), packs) != kNotSent;
        endTransactionLocked();
        return sent;
    }
    default:
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::closeExtraProfile : invalid transition");
        return false;
    }
}

bool CHDDMgrDataPersMapper::syncTransaction2Profile(int profile)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (!mTransaction)
    {
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapperTransaction::syncTransaction2Profile : Transaction not started, profile=%d",
                   profile);
        return false;
    }
    const T::EState state = mTransaction->state();
    if (state == T::eStarted && profile >= 0 && profile <= 0xFF)
    {
        mTransaction->setState(T::eSync2Profile);
        mTransaction->setProfile(profile);
        return true;
    }
    if (state == T::eSync2Profile)
    {
        if (profile == mTransaction->profile())
            return true;
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapperTransaction::syncTransaction2Profile : Invalid profile number for already "
                   "started transaction, profile=%d",
                   profile);
        return false;
    }
    hddPersLog(HMCommon::LOG_ERROR,
               "CHDDMgrDataPersMapperTransaction::syncTransaction2Profile : Invalid transaction transition %d, "
               "profile=%d",
               int(state), profile);
    return false;
}

bool CHDDMgrDataPersMapper::endTransaction(int kind)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (!mTransaction)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::endTransaction : Transaction not started");
        return false;
    }
    const int profile = mTransaction->profile();
    switch (mTransaction->state())
    {
    case T::eStarted:
        hddPersLog(HMCommon::LOG_TRACE,
                   "CHDDMgrDataPersMapperTransaction::endTransaction : no sync2Profile, extraProfile=%d", profile);
        endTransactionLocked();
        return true;
    case T::eSync2Profile:
    case T::eImportStarted:
    {
        if (mTransaction->state() == T::eImportStarted && kind != T::eImportStarted)
        {
            hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::endTransaction : not expected "
                                            "endTransaction for eImportStarted");
            return false;
        }
        const DSYSPersistency::tPacks packs = collectProfile();
        const bool sent =
            requestImportProfile(mOperationId, tZyInt32(kProfileScopes), packs, tZyUInt8(profile)) != kNotSent;
        endTransactionLocked();
        return sent;
    }
    case T::eExportStarted:
        if (kind == T::eExportStartedDataReceived)
            hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::endTransaction : endTransaction called "
                                            "but PIA data not received yet!");
        else
            hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::endTransaction : not expected "
                                            "endTransaction for eExportStarted");
        return false;
    case T::eExportStartedDataReceived:
        if (kind != T::eExportStartedDataReceived)
        {
            hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapperTransaction::endTransaction : not expected "
                                            "endTransaction for eExportStartedDataReceived");
            return false;
        }
        endTransactionLocked();
        return true;
    default:
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapperTransaction::endTransaction : Transaction not started, extraProfile=%d",
                   profile);
        return false;
    }
}

bool CHDDMgrDataPersMapper::endExportProfile()
{
    if (transactionState() == TRANSACTION_NONE)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper::endExportProfile: transaction is not started");
        return false;
    }
    return endTransaction(T::eExportStartedDataReceived);
}

bool CHDDMgrDataPersMapper::endImportProfile()
{
    if (transactionState() == TRANSACTION_NONE)
    {
        hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper::endImportProfile: transaction is not started");
        return false;
    }
    return endTransaction(T::eImportStarted);
}

bool CHDDMgrDataPersMapper::stepOnOpenAnswer(size_t packs)
{
    hddPersLog(HMCommon::LOG_TRACE, "Got respOpXtraProf for client (%s, %s) with %d Pack(s).", mAppName.c_str(),
               mClientName.c_str(), int(packs));
    switch (mTransaction->state())
    {
    case T::eExtraProfileOpening:
        mTransaction->setState(T::eExtraProfileOpenWithData);
        return true;
    case T::eExtraProfileClosing:
        mTransaction->setState(T::eStarted);
        return false;
    case T::eExportStarted:
        mTransaction->setState(T::eExportStartedDataReceived);
        return true;
    default:
        return false;
    }
}

bool CHDDMgrDataPersMapper::stepOnExportAnswer()
{
    if (mTransaction->state() == T::eStarted)
    {
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapperTransaction::processResponseExportProfile : Transaction not started");
        return false;
    }
    if (mTransaction->state() != T::eExportStarted)
    {
        hddPersLog(HMCommon::LOG_ERROR,
                   "CHDDMgrDataPersMapperTransaction::processResponseExportProfile : invalid transaction %d",
                   int(mTransaction->state()));
        return false;
    }
    mTransaction->setState(T::eExportStartedDataReceived);
    return true;
}

void CHDDMgrDataPersMapper::takeProfileAnswer(bool open, uint32_t scope, DSYSPersistency::tPacks const& packs)
{
    int profile = -1;
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        if (!mTransaction)
        {
            hddPersLog(HMCommon::LOG_ERROR, open ? "Received respOpXtraProf without valid transaction object"
                                                 : "Received responseExportProfile without valid transaction object");
            return;
        }
        if (!(open ? stepOnOpenAnswer(packs.size()) : stepOnExportAnswer()))
            return;
        profile = mTransaction->profile();
    }
    onProfileData(profile, scope, packs);
}

void CHDDMgrDataPersMapper::responseOpenExtraProfile(tZyUInt32, tZyUInt32 scope, DSYSPersistency::tPacks const& packs)
{
    takeProfileAnswer(true, scope, packs);
}

void CHDDMgrDataPersMapper::responseExportProfile(tZyUInt32, tZyUInt32 scope, DSYSPersistency::tPacks const& packs)
{
    takeProfileAnswer(false, scope, packs);
}

void CHDDMgrDataPersMapper::refuseTransaction(uint32_t updateId, int state)
{
    int profile = -1;
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        // Only the transaction that waits for this request's answer ends:
        // no answer will come.
        if (!mTransaction || int(mTransaction->state()) != state)
            return;
        profile = mTransaction->profile();
        endTransactionLocked();
    }
    onTransactionRefused(profile, updateId);
}

void CHDDMgrDataPersMapper::requestOpenExtraProfileFailed(tZyUInt32)
{
    hddPersLog(HMCommon::LOG_ERROR, "Client %s did not implement method \"requestOpenExtraProfileFailed\"",
               mClientName.c_str());
    refuseTransaction(DSYSPersistency::UPD_ID_requestOpenExtraProfile, T::eExtraProfileOpening);
    refuseTransaction(DSYSPersistency::UPD_ID_requestOpenExtraProfile, T::eExtraProfileClosing);
}

void CHDDMgrDataPersMapper::requestCloseExtraProfileFailed(tZyUInt32)
{
    hddPersLog(HMCommon::LOG_ERROR, "Client %s did not implement method \"requestCloseExtraProfileFailed\"",
               mClientName.c_str());
}

void CHDDMgrDataPersMapper::requestExportProfileFailed(tZyUInt32)
{
    refuseTransaction(DSYSPersistency::UPD_ID_requestExportProfile, T::eExportStarted);
}
