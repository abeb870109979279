// One data container: CRC check, trace line and dump.
#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlOffsetBuffer.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "SwdlTrace.hpp"

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// A macro rather than a constant, because the command names below are formed by joining adjacent
// string literals.
#define DC_SCOPE SWDL_MASTER_SCOPE_PREFIX "CSwdlDataContainer"
CZyTraceScopeDef sCtorDef(DC_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(DC_SCOPE, "dtor");
CZyTraceScopeDef sValidDef(DC_SCOPE, "isValid");
CZyTraceScopeDef sCallbackDef(DC_SCOPE, "callback");

constexpr tZyUInt32 kCrcError = 0x1208u;

// -1 undecided, 0 off, 1 on: decided by the first container of the process.
std::atomic<tZyInt8> sCrcSwitch(-1);
// Unlike the CRC switch this one has no undecided state and no file behind it, so a new process
// starts with dumping off.
std::atomic<bool> sDumpSwitch(false);

CZyTraceCallbackDef sDumpCommand(&CSwdlDataContainer::dumpData, DC_SCOPE "_dumpData",
                                 "Save data that is sent from Master to Slave via SI, 1=enable, 0=disable (default)");
CZyTraceCallbackDef sCrcCommand(&CSwdlDataContainer::doDataCrc, DC_SCOPE "_doDataCrc",
                                "Do CRC of payload data, 1=enable, 0=disable (default)");

char const* const sEnabling = "[SWDL-DIAG] CSwdlDataContainer: enabling CRC check of payload data";
char const* const sDisabling = "[SWDL-DIAG] CSwdlDataContainer: disabling CRC check of payload data";

// Answers from the stored switch once it is decided; until then the mere presence of the switch
// file decides, its content is not read.
bool crcSwitchOn()
{
    tZyInt8 const known = sCrcSwitch.load();
    if (known >= 0)
    {
        return known == 1;
    }
    struct stat record;
    bool const on = CZySWDLFileAccessHelper::stat(IZySWDLBaseData::sCrcSwitchFile, &record) == 0;
    tZyInt8 expected = -1;
    // Another thread or doDataCrc may have decided between the load and this point. The exchange
    // then fails, expected receives the value stored there, and that value wins over the file.
    // Only the caller that made the decision writes the trace line.
    if (!sCrcSwitch.compare_exchange_strong(expected, static_cast<tZyInt8>(on ? 1 : 0)))
    {
        return expected == 1;
    }
    CZyTraceScope(sCtorDef).sendWarning(on ? sEnabling : sDisabling);
    return on;
}

// Writes one payload to a file named after its ids: session 7, type 3, module 0x12AB gives
// "SID07TID03MID12AB" plus the suffix. The block count is not part of the name, so a later
// container with the same three ids replaces the earlier dump. A failure just ends the dump and
// does not affect the container.
void writeDump(tZyUInt8 sessionId, tZyUInt8 typeId, tZyUInt16 moduleId, tZyUInt8 const* data, tZyUInt32 size)
{
    char name[32];
    std::snprintf(name, sizeof name, "SID%02XTID%02XMID%04X", sessionId, typeId, moduleId);
    CZyString path;
    if (!CGSwdlToolbox::makeDumpPath(CZyString(name), "_dc.bin", path))
    {
        return;
    }
    CZyTraceScope(sCtorDef).sendFormattedWarning(
        "[SWDL-DIAG] CSwdlDataContainer: dumping data to %s (SessinID=%02X,TypeID=%02X,ModuleID%04X)", path.getBuffer(),
        sessionId, typeId, moduleId);
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and mode 0600
    // gives access to the owner alone.
    int handle =
        CZySWDLFileAccessHelper::open(path.getBuffer(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0)
    {
        return;
    }
    // An empty payload leaves an empty file; data may be null in that case.
    if (size > 0)
    {
        CZySWDLFileAccessHelper::write(handle, data, size);
    }
    CZySWDLFileAccessHelper::close(handle);
}
} // namespace

// Owns payload from here on; the destructor deletes it. A null payload counts as size 0. The check
// runs once, here, and leaves its result in mError. A failed check still yields a complete object,
// so the caller has to ask isValid before using the payload.
CSwdlDataContainer::CSwdlDataContainer(tZyUInt8 sessionId, tZyUInt8 typeId, tZyUInt8 version, tZyUInt16 moduleId,
                                       tZyUInt16 blockCount, CSwdlOffsetBuffer* payload, tZyUInt32 storedCrc)
    : mSessionId(sessionId), mTypeId(typeId), mVersion(version), mModuleId(moduleId),
      mSize(payload != nullptr ? payload->getSize() : 0), mBlockCount(blockCount), mPayload(payload), mCrc(storedCrc),
      mError(0)
{
    CZyTraceScope scope(sCtorDef);
    tZyUInt8 const* const data = payload != nullptr ? payload->getBuffer() : nullptr;
    // The module description is text; the copy is made only when a line
    // that shows it can be written.
    char* text = nullptr;
    if (typeId == 2 && sCtorDef.isFlagSet(0x02 | 0x20 | 0x40))
    {
        // The payload carries no terminator and lies inside the session's pending data, so it
        // cannot be printed in place with %s. If the allocation fails, the trace shows "..."
        // instead.
        text = static_cast<char*>(std::malloc(static_cast<std::size_t>(mSize) + 1));
        if (text != nullptr)
        {
            if (mSize > 0)
            {
                std::memcpy(text, data, mSize);
            }
            text[mSize] = '\0';
        }
    }
    char const* const shown = text != nullptr ? text : "...";

    // Asked before the version is looked at, so the first container of a process settles the
    // switch whatever its version. The answer is used only below version 2.
    bool const crcOn = crcSwitchOn();
    if (sDumpSwitch.load())
    {
        // Comes before the CRC check, so a payload that fails it is dumped as well.
        writeDump(sessionId, typeId, moduleId, data, mSize);
    }
    if (version < 2)
    {
        if (crcOn)
        {
            // Below version 2 this CRC is only shown in the trace. It is not compared with
            // storedCrc and leaves mError at 0, so such a container is valid with the switch on or
            // off.
            tZyUInt32 crc = 0xFFFFFFFFu;
            CGSwdlToolbox::crc32Update(mSize, crc, data, true);
            scope.sendFormattedWarning("[SWDL-DIAG] new container: SID=%Xh, Type=%d(v%d), MID=%Xh, Blkcnt=%Xh, "
                                       "data=%s(size=%Xh,CRC=%08Xh)",
                                       sessionId, typeId, version, moduleId, blockCount, shown, mSize, crc);
        }
        else
        {
            scope.sendFormattedMessage(
                "[SWDL-DIAG] new container: SID=%Xh, Type=%d(v%d), MID=%Xh, Blkcnt=%Xh, data=%s(size=%Xh)", sessionId,
                typeId, version, moduleId, blockCount, shown, mSize);
        }
    }
    else
    {
        // The 9 header bytes as the stream carries them, then the payload.
        tZyUInt8 const header[9] = {typeId,
                                    static_cast<tZyUInt8>(moduleId),
                                    static_cast<tZyUInt8>(moduleId >> 8),
                                    static_cast<tZyUInt8>(mSize),
                                    static_cast<tZyUInt8>(mSize >> 8),
                                    static_cast<tZyUInt8>(mSize >> 16),
                                    static_cast<tZyUInt8>(mSize >> 24),
                                    static_cast<tZyUInt8>(blockCount),
                                    static_cast<tZyUInt8>(blockCount >> 8)};
        // The running value goes from the header call into the payload call, so the CRC covers
        // both as one sequence; starting at all ones and inverting once at the end are the usual
        // CRC-32 steps. Type 3, module 0x1234, size 0x10 and block count 1 give the header bytes
        // 03 34 12 10 00 00 00 01 00.
        tZyUInt32 crc = 0xFFFFFFFFu;
        CGSwdlToolbox::crc32Update(sizeof header, crc, header, false);
        if (mSize > 0)
        {
            CGSwdlToolbox::crc32Update(mSize, crc, data, false);
        }
        crc = ~crc;
        if (crc == storedCrc)
        {
            scope.sendFormattedMessage("[SWDL-DIAG] new container: SID=%Xh, Type=%d(v%d), MID=%Xh, Blkcnt=%Xh, "
                                       "data=%s(size=%Xh), CRC=%08Xh%s",
                                       sessionId, typeId, version, moduleId, blockCount, shown, mSize, storedCrc,
                                       "(OK)");
        }
        else
        {
            // The one place where a container becomes invalid.
            mError = kCrcError;
            scope.sendFormattedError("[SWDL-DIAG] new container: CRC error, data not valid, no further processing of "
                                     "this data, SID=%Xh, Type=%d(v%d), MID=%Xh, Blkcnt=%Xh, data=%s(size=%Xh), "
                                     "CRC=%08Xh%s",
                                     sessionId, typeId, version, moduleId, blockCount, shown, mSize, storedCrc,
                                     "(error detected!)");
        }
    }
    // Must follow the last trace call, since shown may point into this copy. Freeing null is
    // harmless when no copy was made.
    std::free(text);
}

CSwdlDataContainer::~CSwdlDataContainer()
{
    // Traced before the fields are cleared, so the line still shows the container's real ids.
    CZyTraceScope(sDtorDef).sendFormattedMessage("[SWDL-DIAG] delete container: SID=%Xh, Type=%d, MID=%Xh", mSessionId,
                                                 mTypeId, mModuleId);
    mSessionId = 0;
    mTypeId = 0;
    mVersion = 1;
    mModuleId = 0;
    mSize = 0;
    mBlockCount = 0;
    mCrc = 0xFFFFFFFFu;
    // Frees the window only; the bytes it shows belong to the session's pending-data store and
    // stay there.
    delete mPayload;
    mPayload = nullptr;
}

// Reports the constructor's result without computing the CRC again. Every call on an invalid
// container writes another error trace.
bool CSwdlDataContainer::isValid() const
{
    if (mError != 0)
    {
        CZyTraceScope(sValidDef).sendFormattedError("[SWDL-DIAG] Data container not valid: error=%Xh", mError);
        return false;
    }
    return true;
}

// Leaves the switch file alone, so a test that wants a certain CRC setting has to create or remove
// the file itself.
void CSwdlDataContainer::resetSwitchesForTest()
{
    sCrcSwitch.store(-1);
    sDumpSwitch.store(false);
}

// Any non-zero value enables. The switch is read during construction, so containers that already
// exist are not dumped afterwards.
int CSwdlDataContainer::dumpData(int enable)
{
    sDumpSwitch.store(enable != 0);
    return enable;
}

// Sets the switch of the running process first, which takes effect from the next container even if
// the file cannot be changed. The file part then carries the choice over to later processes. The
// argument comes back unchanged: 5 switches the check on and returns 5.
int CSwdlDataContainer::doDataCrc(int enable)
{
    CZyTraceScope scope(sCallbackDef);
    sCrcSwitch.store(enable != 0 ? 1 : 0);
    char const* const file = IZySWDLBaseData::sCrcSwitchFile;
    struct stat record;
    bool const present = CZySWDLFileAccessHelper::stat(file, &record) == 0;
    // Only a mismatch between the request and the file leads to action; when they already agree,
    // neither the file nor the trace is touched. The file is created empty, as its presence is all
    // that crcSwitchOn looks at.
    if (enable != 0 && !present)
    {
        int handle = CZySWDLFileAccessHelper::open(file, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0)
        {
            CZySWDLFileAccessHelper::close(handle);
            scope.sendWarning(sEnabling);
        }
        else
        {
            scope.sendWarning("[SWDL-DIAG] CSwdlDataContainer: cannot enable CRC check of payload data");
        }
    }
    else if (enable == 0 && present)
    {
        if (CZySWDLFileAccessHelper::unlink(file) == 0)
        {
            scope.sendWarning(sDisabling);
        }
        else
        {
            scope.sendWarning("[SWDL-DIAG] CSwdlDataContainer: cannot disable CRC check of payload data");
        }
    }
    return enable;
}
