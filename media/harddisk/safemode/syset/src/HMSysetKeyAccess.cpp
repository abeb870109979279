#include <hddmgr_syset/HMSysetKeyAccess.hpp>
#include <hddmgr_syset/SysetItemTable.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cfgpage/SysetPageGet.h>

#include <atomic>
#include <mutex>

#define KEY_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

namespace
{
const char kPage[] = "/sysetpage";
const char kLock[] = "/sysetpage-lock";
std::atomic<uint8_t> gAttached{0};
std::mutex gKeyMutex;
} // namespace

bool CHMSysetPageAccess::attached()
{
    return gAttached.load() != 0;
}

void CHMSysetPageAccess::resetForTests()
{
    gAttached = 0;
    SysetShAcc_resetAttachStatus();
}

int CHMSysetPageAccess::getKey(const SKeyDesc& keyDesc, uint32_t& size)
{
    HM_ASSERT(keyDesc.buffer && keyDesc.len > 0);
    size = 0;
    if (!gAttached.load())
    {
        const int r = SysetPageGetSh_attach(kPage, kLock);
        if (r != SYSETPAGEGET_OK)
        {
            HM_LOG(::HMCommon::LOG_WARNING, "WARNING_INTERNAL: SysetPageGetSh_attach(%s,%s): result=%i", kPage, kLock,
                   r);
            return RESULT_PAGE;
        }
        gAttached = 1;
    }
    const uint16_t version = NSysetItems::versionOf(keyDesc.id);
    uint32_t length = 0;
    // The locked read: the DSI thread may take a new image meanwhile.
    const int r = SysetPageGetSh_getBuffer(keyDesc.id, version, keyDesc.buffer, keyDesc.len, &length);
    KEY_LOG("SysetPageGet_getBuffer [id=%u,v=%u,capacity=%u]: ret=%i,size=%u", unsigned(keyDesc.id), unsigned(version),
            unsigned(keyDesc.len), r, unsigned(length));
    if (r != SYSETPAGEGET_OK)
    {
        HM_LOG(::HMCommon::LOG_WARNING, "WARNING_INTERNAL: SysetPageGet_getBuffer(%u,%u): result=%i",
               unsigned(keyDesc.id), unsigned(version), r);
        return r == SYSETPAGEGET_INVALID_ID     ? RESULT_NO_ITEM
               : r == SYSETPAGEGET_INVALID_SIZE ? RESULT_BAD_SIZE
                                                : RESULT_PAGE;
    }
    if (length == 0)
    {
        HM_LOG(::HMCommon::LOG_WARNING, "WARNING_INTERNAL: SysetPageGet_getBuffer(%u,%u): bug: len=%u",
               unsigned(keyDesc.id), unsigned(version), unsigned(length));
        return RESULT_BAD_SIZE;
    }
    size = length;
    return RESULT_OK;
}

void CHMSysetPageAccess::updatePage()
{
    const int r = SysetPageGetSh_update();
    if (r != SYSETPAGEGET_OK)
        HM_LOG(::HMCommon::LOG_WARNING, "WARNING_INTERNAL: SysetPageGetSh_update() failed with '%i'", r);
}

int CHMSysetPageAccess::cbGetSysetDefaults_HddSafeModeKey(uint8_t* value, uint32_t& size)
{
    HM_PROGRESS(::HMCommon::MOD_SAFEMODE, "SysetAccess: get 'HDD_SAFE_MODE' from defaults");
    HM_LOG(::HMCommon::LOG_NOTICE, "SysetAccess: get 'HDD_SAFE_MODE' from defaults");
    if (!value)
        return 0;
    value[0] = 0;
    size = 1;
    return 1;
}

CHMSysetKeySafeMode& CHMSysetKeySafeMode::instance()
{
    static CHMSysetKeySafeMode key;
    return key;
}

void CHMSysetKeySafeMode::refresh()
{
    uint8_t value = 0;
    uint32_t size = 0;
    bool got = CHMSysetPageAccess::getKey(CHMSysetPageAccess::SKeyDesc{ITEM_ID, &value, 1}, size) ==
               CHMSysetPageAccess::RESULT_OK;
    if (!got)
        got = CHMSysetPageAccess::cbGetSysetDefaults_HddSafeModeKey(&value, size) == 1 && size == 1;
    std::lock_guard<std::mutex> g(gKeyMutex);
    if (got)
    {
        mValue = value;
        mValid = true;
    }
}

int CHMSysetKeySafeMode::getSourceState()
{
    refresh();
    std::lock_guard<std::mutex> g(gKeyMutex);
    if (!mValid)
        return SAFEMODE_STATE_UNKNOWN;
    return mValue != 0 ? SAFEMODE_STATE_ENABLED : SAFEMODE_STATE_DISABLED;
}

const char* CHMSysetKeySafeMode::stateName(int state)
{
    static const char* const names[] = {"SAFEMODE_STATE_UNKNOWN", "SAFEMODE_STATE_DISABLED", "SAFEMODE_STATE_ENABLED"};
    HM_ASSERT(state < 3 && state >= 0);
    return names[state];
}
