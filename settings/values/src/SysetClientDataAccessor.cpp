// Settings values by item id: the application's cache, then the settings
// page, then the defaults. The page reader and the defaults come from the
// loading process.
#include <cfgvalues/SysetClientDataAccessor.hpp>

#include "SysetTraceScopes.hpp"

#include <cfgpage/SysetPageGet.h>
#include <cfgvalues/SysetCbFunction.hpp>
#include <cfgvalues/SysetLog.hpp>
#include <sysetdefaults/SysetDefaults.h>

#include <corekit/ZyOperatingSystem.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>
#include <vector>

namespace NSyset
{
namespace
{
// Logging never changes the caller's errno.
class CKeepLastError
{
public:
    CKeepLastError() : m_error(ZyOperatingSystem::getLastError()) {}
    ~CKeepLastError() { ZyOperatingSystem::setLastError(m_error); }

private:
    int m_error;
};

const char kUnexpectedDefault[] = "CSysetClientDataAccessor::getBuffer()                               unexpected "
                                  "return code from sysetDefaults_getBuffer()";

bool isSingleByteFunction(unsigned int id)
{
    return (id >> 30) == 1u && (id & (1u << 29)) == 0;
}
} // namespace

CSysetClientDataAccessor::CSysetClientDataAccessor() : m_attached(false) {}

CSysetClientDataAccessor::CSysetClientDataAccessor(const char* pagePath, const char* lockPath) : m_attached(false)
{
    setSharedPathes(pagePath, lockPath);
}

CSysetClientDataAccessor::~CSysetClientDataAccessor() {}

void CSysetClientDataAccessor::lastReferenceRemoved()
{
    delete this;
}

void CSysetClientDataAccessor::setSharedPathes(const char* pagePath, const char* lockPath)
{
    const SysetPageGet_EResult res = SysetPageGetSh_attach(pagePath, lockPath);
    if (res == SYSETPAGEGET_OK)
    {
        m_attached = true;
        return;
    }
    CKeepLastError keep;
    const char* format =
        "CSysetClientDataAccessor::setSharedPathes() failed to attach to page: '%s', pagelock: '%s', res: %d";
    CZyTraceScope(gSysetTraceMajor)
        .sendFormattedError(format, pagePath ? pagePath : "", lockPath ? lockPath : "", static_cast<int>(res));
    CSysetLog::logCriticalError(format, pagePath ? pagePath : "", lockPath ? lockPath : "", static_cast<int>(res));
}

void CSysetClientDataAccessor::update()
{
    if (m_attached)
        (void)SysetPageGetSh_update();
}

int CSysetClientDataAccessor::getBuffer(int session, unsigned int id, CZyBuffer& value)
{
    if (m_cache.lookUpInCache(session, id, value))
        return 0;

    const uint32_t size = sysetDefaults_getSizeById(id);
    std::vector<uint8_t> work(size);
    uint32_t length = 0;
    int result = 1;
    bool fromPage = false;
    if (m_attached)
    {
        const SysetPageGet_EResult res =
            SysetPageGetSh_getMappedCbBuffer(id, sysetDefaults_getDataVersionById(id), work.data(), size, &length);
        if (res == SYSETPAGEGET_OK)
        {
            result = 0;
            fromPage = true;
        }
        else if (res == SYSETPAGEGET_ITEM_VERSION_MISMATCH)
        {
            CKeepLastError keep;
            const char* text = "CSysetClientDataAccessor::getBuffer() item version mismatch!";
            CZyTraceScope(gSysetTraceMajor).sendError(text);
            CSysetLog::logCriticalError("%s", text);
            result = 4;
        }
        else if (res == SYSETPAGEGET_INVALID_ID)
        {
            CKeepLastError keep;
            const char* format = "CSysetClientDataAccessor::getBuffer() invalid id: %08x";
            CZyTraceScope(gSysetTraceMajor).sendFormattedWarning(format, id);
            CSysetLog::logWarning(format, id);
        }
    }

    if (!fromPage)
    {
        const uint8_t* data = nullptr;
        length = 0;
        const int res = sysetDefaults_getBuffer(id, &data, &length, 0);
        if (res == 0 && length > size)
        {
            // The work area holds the item's size; a longer default is an error.
            CKeepLastError keep;
            const char* format = "CSysetClientDataAccessor::getBuffer() default of %08x too long: %u bytes, item %u";
            CZyTraceScope(gSysetTraceMajor).sendFormattedError(format, id, length, size);
            CSysetLog::logCriticalError(format, id, length, size);
            return 1;
        }
        if (res == 0)
        {
            if (length > 0)
                std::memcpy(work.data(), data, length);
            if (result != 4)
                result = 5;
        }
        else
        {
            length = 0;
            if (res != 1 && result != 4)
            {
                CKeepLastError keep;
                CZyTraceScope(gSysetTraceMajor).sendError(kUnexpectedDefault);
                CSysetLog::logCriticalError("%s", kUnexpectedDefault);
            }
        }
        if (result == 1)
            return 1;
    }

    if (length == 1 && isSingleByteFunction(id))
    {
        const unsigned char mask = static_cast<unsigned char>((id >> 3) & 0xFFu);
        work[0] = CSysetCbFunction(nullptr, 0, 1, mask, nullptr).getDecodeValue(mask, work[0]);
    }
    value.resize(length, true);
    const unsigned int copied = length == 0 ? 0 : value.copyTo(work.data(), length, 0);
    if (copied != length)
    {
        CKeepLastError keep;
        const char* format =
            "CSysetClientDataAccessor::getBuffer( ) copying failed  : copied bytes %d, buffer %p, buffer length %d";
        CZyTraceScope(gSysetTraceMajor)
            .sendFormattedError(format, static_cast<int>(copied), static_cast<const void*>(value.getData()),
                                static_cast<int>(length));
        CSysetLog::logCriticalError(format, static_cast<int>(copied), static_cast<const void*>(value.getData()),
                                    static_cast<int>(length));
    }
    return result;
}
} // namespace NSyset
