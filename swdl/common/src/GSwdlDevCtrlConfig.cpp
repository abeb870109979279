// The configuration base: class-wide settings, host evaluation, key table.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "SwdlTrace.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyMutex.hpp>

#include <plat/fd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>

namespace
{
#define CFG_SCOPE SWDL_SCOPE_PREFIX "CGSwdlDevCtrlConfig"
CZyTraceScopeDef sConfigDef(CFG_SCOPE, "config");
CZyTraceScopeDef sKeysDef(CFG_SCOPE, "keys");

// The digits of each record's text.
tZyUInt32 const kKeyDigits[CGSwdlDevCtrlConfig::KEY_COUNT] = {272, 520, 64};
// The file is small; anything longer is not a key file.
tZyUInt32 const kMaxKeyFileBytes = 4096;

struct SSettings
{
    std::atomic<bool> pathCheck{false};
    std::atomic<bool> startAppCheckDisabled{false};
    std::atomic<tZyUInt32> keyCount{0};
    std::atomic<tZyUInt32> securityLevel{0};
    std::atomic<tZyUInt32> idOffset{0};
    bool idOffsetSet = false; // under hostLock
    CZyMutex hostLock;        // the host evaluation
    std::mutex textLock;      // the texts below, read by jobs on any thread
    CZyString secureScriptPath;
    CZyString repositoryPath;
    CZyString jacintoPrefix = "tbd";
    CZyString intelOmapPrefix = "tbd";
    CZyString keys[CGSwdlDevCtrlConfig::KEY_COUNT];
    std::mutex keysLock; // the key file is read once, by the first configuration
    bool keysRead = false;
};

SSettings& settings()
{
    static SSettings sSettings;
    return sSettings;
}

CZyString readText(CZyString const& text)
{
    std::lock_guard<std::mutex> const guard(settings().textLock);
    return text;
}

void writeText(CZyString& text, CZyString const& value)
{
    std::lock_guard<std::mutex> const guard(settings().textLock);
    text = value;
}

bool isHexText(std::string const& text)
{
    for (char c : text)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    return !text.empty();
}

void readKeys(char const* path)
{
    CZyTraceScope scope(sKeysDef);
    struct stat record;
    if (CZySWDLFileAccessHelper::stat(path, &record) != 0)
    {
        scope.sendFormattedWarning("[SWDL] CFG: no key file %s", path);
        return;
    }
    int handle = CZySWDLFileAccessHelper::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (handle < 0)
    {
        SwdlTrace::errorLog(scope, "[SWDL] CFG: key file %s cannot be opened", path);
        return;
    }
    // The secret of the start check: only its owner may read the file.
    if (plat_fstat(handle, &record) != 0 || !S_ISREG(record.st_mode) || (record.st_mode & 0077) != 0 ||
        record.st_size > static_cast<off_t>(kMaxKeyFileBytes))
    {
        SwdlTrace::errorLog(scope, "[SWDL] CFG: key file %s refused: not a private regular file", path);
        CZySWDLFileAccessHelper::close(handle);
        return;
    }
    std::string content(static_cast<std::size_t>(record.st_size), '\0');
    tZyInt32 const got =
        content.empty() ? 0
                        : CZySWDLFileAccessHelper::read(handle, &content[0], static_cast<tZyUInt32>(content.size()));
    CZySWDLFileAccessHelper::close(handle);
    if (got < 0)
    {
        SwdlTrace::errorLog(scope, "[SWDL] CFG: key file %s cannot be read", path);
        return;
    }
    content.resize(static_cast<std::size_t>(got));
    std::size_t start = 0;
    while (start < content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
        {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty())
        {
            continue;
        }
        std::size_t const space = line.find(' ');
        std::string const number = line.substr(0, space);
        std::string const text = space == std::string::npos ? std::string() : line.substr(space + 1);
        tZyUInt32 index = CGSwdlDevCtrlConfig::KEY_COUNT;
        if (number.size() == 1 && number[0] >= '0' && number[0] < '0' + CGSwdlDevCtrlConfig::KEY_COUNT)
        {
            index = static_cast<tZyUInt32>(number[0] - '0');
        }
        if (index >= CGSwdlDevCtrlConfig::KEY_COUNT || !isHexText(text) || text.size() != kKeyDigits[index])
        {
            // The line's text is not traced: it may be a secret.
            scope.sendFormattedError("[SWDL] CFG: key file %s: line for record %s ignored", path, number.c_str());
            continue;
        }
        writeText(settings().keys[index], CZyString(text.c_str()));
    }
}
} // namespace

char const* const CGSwdlDevCtrlConfig::sKeyFile = "/etc/swdl/keys";

CGSwdlDevCtrlConfig::SNodeRow const CGSwdlDevCtrlConfig::sSlaveNodes[] = {
    {"hu-intel", true, "/", "/net/hu-jacinto/", 0x10000000u},
    {"hu-omap", false, "/", "/net/hu-jacinto/", 0x20000000u},
    {"hu-master", false, "/", "/net/hu-slave/", 0x30000000u},
    {"rse-intel", true, "/", "/net/rse-jacinto/", 0x40000000u},
    {"rse-omap", false, "/", "/net/rse-jacinto/", 0x50000000u},
    {"rse-master", false, "/", "/net/rse-slave/", 0x60000000u},
    {"hu-jacinto", false, "/net/hu-omap", "/", 0x70000000u},
    {"hu-slave", false, "/net/hu-master", "/", 0x80000000u},
    {"rse-jacinto", false, "/net/rse-omap", "/", 0x90000000u},
    {"rse-slave", false, "/net/rse-master", "/", 0xA0000000u},
};
tZyUInt32 const CGSwdlDevCtrlConfig::sSlaveNodeCount = sizeof(sSlaveNodes) / sizeof(sSlaveNodes[0]);

CGSwdlDevCtrlConfig::CGSwdlDevCtrlConfig(tZyUInt32 keyCount, tZyUInt32 securityLevel, tZyUInt32 reserved1,
                                         tZyUInt32 reserved2)
    : CGSwdlDevCtrlConfig(sKeyFile, keyCount, securityLevel, reserved1, reserved2)
{
}

CGSwdlDevCtrlConfig::CGSwdlDevCtrlConfig(char const* keyFile, tZyUInt32 keyCount, tZyUInt32 securityLevel,
                                         tZyUInt32 reserved1, tZyUInt32 reserved2)
    : mPersistenceDir(), mUpdateHistoryDir(), mUpdateStatusDir(), mHardwareIdsFile("/upd_hwids"),
      mMostOffsetFile("/upd_mostoffset"), mSpareText(), mSize(8000000), mReserved1(reserved1), mReserved2(reserved2)
{
    SSettings& s = settings();
    {
        std::lock_guard<std::mutex> const guard(s.keysLock);
        if (!s.keysRead)
        {
            s.keysRead = true;
            readKeys(keyFile);
        }
    }
    s.keyCount.store(keyCount < KEY_COUNT ? keyCount : static_cast<tZyUInt32>(KEY_COUNT));
    s.securityLevel.store(securityLevel);
}

CGSwdlDevCtrlConfig::~CGSwdlDevCtrlConfig() {}

void CGSwdlDevCtrlConfig::getFlashDriverConfigs(TZyVector<SFlashDriverConfig>&)
{
    doAssert(__LINE__, __FILE__, "[SWDL] Not Implemented: Use the overwritten project config function instead");
}

void CGSwdlDevCtrlConfig::GetCfgForSwdlDevCtrlFunc(TZyVector<tZyUInt32>&, tZyUInt32)
{
    doAssert(__LINE__, __FILE__, "[SWDL] Do the Configuration of the Device Controller in a Derived class");
}

CZySWDLComponentBase* CGSwdlDevCtrlConfig::CreateDevCtrlModule(tZyUInt32, CZySWDLDeviceController*)
{
    doAssert(__LINE__, __FILE__, "[SWDL] Don't know how to create that module, do that in the derived class");
    return nullptr;
}

void CGSwdlDevCtrlConfig::configureModules(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind)
{
    static char const* const kNames[] = {"Config for: erequestStartUpdate", "Config for: erequestStartUpdateAfterReset",
                                         "Config for: erequestInitialize", "Config for: erequestStartPreProcessing"};
    if (requestKind > erequestStartPreProcessing)
    {
        doAssert(__LINE__, __FILE__, "Don't know how to configure this function");
        return;
    }
    CZyTraceScope(sConfigDef).sendMessage(kNames[requestKind]);
    if (requestKind == erequestInitialize)
    {
        modules.push_back(SWDL_JOB_CREATOR_BASE);
        modules.push_back(SWDL_UPDATEHANDLER);
    }
}

void CGSwdlDevCtrlConfig::evaluateHost(SNodeRow const* rows, tZyUInt32 count)
{
    SSettings& s = settings();
    char const* const env = std::getenv("HOSTNAME");
    CZyString const value = env != nullptr ? env : "";
    CZyTraceScope scope(sConfigDef);
    tZyUInt32 candidate = 0;
    s.hostLock.lock();
    if (getJacintoPrefix() == "tbd" || getIntelOmapPrefix() == "tbd")
    {
        SNodeRow const* row = nullptr;
        for (tZyUInt32 i = 0; i < count && row == nullptr; ++i)
        {
            if (value == rows[i].name)
            {
                row = &rows[i];
            }
        }
        if (row != nullptr)
        {
            if (row->obsolete)
            {
                scope.sendFormattedWarning("[SWDL] CFG: %s is an obsolete HOSTNAME", value.getBuffer());
            }
            setIntelOmapPrefix(row->intelOmapPrefix);
            setJacintoPrefix(row->jacintoPrefix);
            candidate = row->idOffset;
        }
        else
        {
            scope.sendFormattedError("[SWDL] CFG: %s not a known HOSTNAME", value.getBuffer());
        }
    }
    if (!s.idOffsetSet)
    {
        s.idOffsetSet = true;
        s.idOffset.store(candidate);
        IZySWDLBaseData::setObjectIdStart(candidate);
    }
    s.hostLock.unlock();
    CZyString const jacinto = getJacintoPrefix();
    CZyString const intelOmap = getIntelOmapPrefix();
    scope.sendFormattedMessage("[SWDL] Prj Config: env: %s=%s, jacinto=%s, intel/omap=%s, OID offset=%Xh", "HOSTNAME",
                               value.getBuffer(), jacinto.getBuffer(), intelOmap.getBuffer(),
                               IZySWDLBaseData::getObjectIdCounter());
}

void CGSwdlDevCtrlConfig::resetForTest()
{
    SSettings& s = settings();
    s.pathCheck.store(false);
    s.startAppCheckDisabled.store(false);
    s.keyCount.store(0);
    s.securityLevel.store(0);
    s.hostLock.lock();
    s.idOffsetSet = false;
    s.idOffset.store(0);
    s.hostLock.unlock();
    std::lock_guard<std::mutex> const keys(s.keysLock);
    std::lock_guard<std::mutex> const texts(s.textLock);
    s.secureScriptPath = CZyString();
    s.repositoryPath = CZyString();
    s.jacintoPrefix = "tbd";
    s.intelOmapPrefix = "tbd";
    for (CZyString& key : s.keys)
    {
        key = CZyString();
    }
    s.keysRead = false;
}

bool CGSwdlDevCtrlConfig::isPathCheckEnabled()
{
    return settings().pathCheck.load();
}

void CGSwdlDevCtrlConfig::setPathCheckEnabled(bool enabled)
{
    settings().pathCheck.store(enabled);
}

bool CGSwdlDevCtrlConfig::isStartAppCheckDisabled()
{
    return settings().startAppCheckDisabled.load();
}

void CGSwdlDevCtrlConfig::setStartAppCheckDisabled(bool disabled)
{
    settings().startAppCheckDisabled.store(disabled);
}

CZyString CGSwdlDevCtrlConfig::getSecureScriptPath()
{
    return readText(settings().secureScriptPath);
}

void CGSwdlDevCtrlConfig::setSecureScriptPath(CZyString const& path)
{
    writeText(settings().secureScriptPath, path);
}

CZyString CGSwdlDevCtrlConfig::getRepositoryPath()
{
    return readText(settings().repositoryPath);
}

void CGSwdlDevCtrlConfig::setRepositoryPath(CZyString const& path)
{
    writeText(settings().repositoryPath, path);
}

void CGSwdlDevCtrlConfig::setJacintoPrefix(CZyString const& prefix)
{
    writeText(settings().jacintoPrefix, prefix);
}

void CGSwdlDevCtrlConfig::setIntelOmapPrefix(CZyString const& prefix)
{
    writeText(settings().intelOmapPrefix, prefix);
}

CZyString CGSwdlDevCtrlConfig::getJacintoPrefix()
{
    return readText(settings().jacintoPrefix);
}

CZyString CGSwdlDevCtrlConfig::getIntelOmapPrefix()
{
    return readText(settings().intelOmapPrefix);
}

CZyString CGSwdlDevCtrlConfig::getKey(tZyUInt32 recordNumber)
{
    if (recordNumber >= getKeyCount())
    {
        doAssert(__LINE__, __FILE__, "[SWDL] key record number out of range");
        return CZyString();
    }
    return readText(settings().keys[recordNumber]);
}

tZyUInt32 CGSwdlDevCtrlConfig::getKeyCount()
{
    return settings().keyCount.load();
}

tZyUInt32 CGSwdlDevCtrlConfig::getSecurityLevel()
{
    return settings().securityLevel.load();
}

tZyUInt32 CGSwdlDevCtrlConfig::getDataObjectIdOffset()
{
    return settings().idOffset.load();
}
