// Records of service-interface messages and typed values on the multicore
// console device.
#include <svclink_tap/MulticoreConsole.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <alloca.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
typedef TZyAutoLock<CZyCriticalSection> tLock;

// A larger --mmulticcachesize is not cut down to this value but turns the cache off: 20001 leaves
// the limit at 0.
const tZyUInt32 sMaxCacheLimit = 20000u;
const unsigned int sPathSize = 256u;
// Header, name block, name, type block, type name, type id, spare.
const int sOwnParts = 7;

// Shared by every console of the process. The device is used under deviceLock, the option fields
// under optionsLock, and the sequence number is advanced atomically without a lock.
struct SConsoleState
{
    SConsoleState()
        : device(nullptr), deviceLock(), optionsLock(), sequence(0), threadId(getCurrentMultiConsololeThreadID),
          withVariableName(true), useTypeId(false), optionsRead(false), openErrorLogged(false)
    {
    }
    IMulticoreConsole* device;
    CZyCriticalSection deviceLock;
    CZyCriticalSection optionsLock;
    // The last number handed out. It starts at 0, so the first message gets 1, and it wraps after
    // 2^32 messages.
    tZyUInt32 sequence;
    CMulticoreConsole::tThreadIdFunction threadId;
    bool withVariableName;
    bool useTypeId;
    bool optionsRead;
    // Limits the open error to one log line per process, however often reset() leads to another
    // attempt.
    bool openErrorLogged;
};

SConsoleState gConsole;

// Called with the device lock held.
IMulticoreConsole& device()
{
    // A plain null test is enough because the caller's lock keeps two threads from both creating
    // the writer.
    if (gConsole.device == nullptr)
    {
        gConsole.device = new CMulticoreConsoleClassic();
    }
    return *gConsole.device;
}

// Lowest usable stack address of the calling thread, found once.
std::uintptr_t stackLimit()
{
    // Per thread, since each thread has its own stack; 0 means the limit has not been looked up
    // yet.
    static thread_local std::uintptr_t sLimit = 0;
    if (sLimit == 0)
    {
        pthread_attr_t attr;
        void* address = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0)
        {
            pthread_attr_getstack(&attr, &address, &size);
            pthread_attr_destroy(&attr);
        }
        sLimit = reinterpret_cast<std::uintptr_t>(address);
        // A failed lookup is remembered as 1, so it is not repeated. stackHasRoom then measures
        // from address 1, which in practice lets requests through.
        if (sLimit == 0)
        {
            sLimit = 1;
        }
    }
    return sLimit;
}

// Assumes a stack that grows downwards: the room is the distance from a local variable to the
// lowest address. A local at 0x7000 with the limit 0x5000 leaves 0x2000, or 8192 bytes.
bool stackHasRoom(std::size_t bytes)
{
    char here = 0;
    std::uintptr_t const top = reinterpret_cast<std::uintptr_t>(&here);
    std::uintptr_t const limit = stackLimit();
    return top > limit && top - limit >= bytes;
}

// Leaves value alone when the text is refused. Digits are read up to the first other character, so
// "12abc" gives 12.
bool readUnsigned(char const* text, unsigned long& value)
{
    // strtoul itself would accept leading blanks and a sign, and would turn "-1" into a huge
    // number.
    if (text == nullptr || *text < '0' || *text > '9')
    {
        return false;
    }
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text;
}

// Called with the options lock held. The options are looked at once, so a change after the first
// openType has no effect.
void readTypedOptions()
{
    if (!gConsole.optionsRead)
    {
        gConsole.optionsRead = true;
        if (ZyCommandLineOptions::isOptionSet("--trczytd-without-varname"))
        {
            gConsole.withVariableName = false;
        }
        if (ZyCommandLineOptions::isOptionSet("--trczytd-use-typeid"))
        {
            gConsole.useTypeId = true;
        }
    }
}

void appendVariable(CZyString& name, char const* variableName)
{
    // With the name "Speed" and the variable "v" the result is "Speed v"; a null or empty variable
    // name adds no trailing blank.
    if (gConsole.withVariableName && variableName != nullptr && variableName[0] != '\0')
    {
        name.append(" ");
        name.append(variableName);
    }
}
} // namespace

int getCurrentMultiConsololeThreadID()
{
    return ZyOperatingSystem::getCurrentTID();
}

IMulticoreConsole::~IMulticoreConsole() {}

// --- device writer -----------------------------------------------------------

CMulticoreConsoleClassic::CMulticoreConsoleClassic()
    : mDescriptor(0), mCacheLimit(0), mCached(nullptr), mCachedNumber(0)
{
    unsigned long multi = 0;
    unsigned long trace = 0;
    bool const haveMulti = readUnsigned(ZyCommandLineOptions::getOptionArg("--mmulticcachesize"), multi);
    bool const haveTrace = readUnsigned(ZyCommandLineOptions::getOptionArg("--trccachesize"), trace);
    // Both options must be present and in range, or the limit stays 0 and nothing is cached. Sizes
    // 500 and 100 give a limit of 500; 500 without --trccachesize gives 0.
    if (haveMulti && haveTrace && multi <= sMaxCacheLimit && trace >= 1)
    {
        mCacheLimit = static_cast<tZyUInt32>(multi);
    }
    ZySyslog::logMsg(0, ZySyslog::NOTICE, "Option Value MultiCache %d TraceCache %d", static_cast<int>(mCacheLimit),
                     static_cast<int>(trace > INT_MAX ? INT_MAX : trace));
}

CMulticoreConsoleClassic::~CMulticoreConsoleClassic()
{
    // Records still waiting for the device are dropped here, not written.
    freeCache();
    // Skips the two values that are not descriptors: 0 for not yet tried and -1 for a failed open.
    if (mDescriptor > 0)
    {
        ::close(mDescriptor);
    }
}

void CMulticoreConsoleClassic::freeCache()
{
    if (mCached != nullptr)
    {
        for (int i = 0; i < mCachedNumber; ++i)
        {
            std::free(mCached[i].iov_base);
        }
        std::free(mCached);
    }
    mCached = nullptr;
    mCachedNumber = 0;
}

// Permits another open attempt after a failed one by turning -1 back into 0. An open descriptor
// and the cached records are kept.
void CMulticoreConsoleClassic::reset()
{
    if (mDescriptor < 1)
    {
        mDescriptor = 0;
    }
}

bool CMulticoreConsoleClassic::openFile()
{
    // Any state but 0 ends here, so after a failed attempt the file is not tried again until
    // reset(). writev then decides whether a record is cached or dropped.
    if (mDescriptor != 0)
    {
        return true;
    }
    char root[sPathSize];
    char const* configured = std::getenv("MULTICORE_PATH");
    if (configured == nullptr)
    {
        std::snprintf(root, sizeof root, "%s/nodes/%s/multicore", plat_runtime_dir(), plat_node_name());
        configured = root;
    }
    char path[sPathSize];
    // snprintf returns the length the whole path needs, so a result of 256 or more reveals a cut
    // path.
    int const n = std::snprintf(path, sizeof path, "%s/navi/M", configured);
    int fd = -1;
    // A cut path names another file: not opened at all.
    if (n > 0 && static_cast<unsigned int>(n) < sizeof path)
    {
        // Never blocks on a device without a reader; no link is followed.
        fd = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    // open() returns 0 when standard input is closed. Asking for a duplicate from 1 upwards keeps
    // the descriptor apart from the marker value.
    if (fd == 0)
    {
        // 0 means "not opened yet" here.
        int const moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        // If the duplication failed this is -1, and the code below treats it like a failed open.
        fd = moved;
    }
    if (fd > 0)
    {
        mDescriptor = fd;
        // Cached records go out first and in order of arrival, before the caller can write a newer
        // one. A record that cannot be written is lost, since the cache is freed afterwards.
        for (int i = 0; i < mCachedNumber; ++i)
        {
            ssize_t const written = ::writev(mDescriptor, &mCached[i], 1);
            (void)written;
        }
        freeCache();
        return true;
    }
    mDescriptor = -1;
    if (!gConsole.openErrorLogged)
    {
        gConsole.openErrorLogged = true;
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "DSI Trace: Error opening %s", path);
    }
    // Without a device the caller may still go on while the cache has room. With a limit of 0 this
    // is false at once.
    return static_cast<tZyUInt32>(mCachedNumber) < mCacheLimit;
}

void CMulticoreConsoleClassic::writev(iovec const* parts, int count)
{
    if (mDescriptor > 0)
    {
        ssize_t const written = ::writev(mDescriptor, parts, count);
        (void)written;
        return;
    }
    // A full cache drops the new record and keeps the older ones.
    if (static_cast<tZyUInt32>(mCachedNumber) >= mCacheLimit || parts == nullptr || count < 0)
    {
        return;
    }
    if (mCached == nullptr)
    {
        // Sized for the whole limit at once, so the check above also keeps the index mCachedNumber
        // inside the array. If this fails the record is dropped and the next one tries again.
        mCached = static_cast<iovec*>(std::calloc(mCacheLimit, sizeof(iovec)));
        if (mCached == nullptr)
        {
            return;
        }
    }
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
    {
        total += parts[i].iov_len;
    }
    // One block per record: it reaches the device as the same bytes.
    char* copy = static_cast<char*>(std::malloc(total > 0 ? total : 1));
    if (copy == nullptr)
    {
        return;
    }
    std::size_t at = 0;
    for (int i = 0; i < count; ++i)
    {
        // An empty part may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (parts[i].iov_len > 0)
        {
            std::memcpy(copy + at, parts[i].iov_base, parts[i].iov_len);
            at += parts[i].iov_len;
        }
    }
    mCached[mCachedNumber].iov_base = copy;
    mCached[mCachedNumber].iov_len = total;
    // Raised last, after the slot is filled, so the flush and freeCache meet complete entries.
    ++mCachedNumber;
}

// --- console -----------------------------------------------------------------

CMulticoreConsole::CMulticoreConsole()
    : mHeader(), mNameBlock(), mName(), mMode(0), mInput(false), mInMessage(false), mTypeName(), mTypeBlock(),
      mTypeId(0)
{
    std::memset(&mHeader, 0, sizeof mHeader);
    std::memset(&mNameBlock, 0, sizeof mNameBlock);
    std::memset(&mTypeBlock, 0, sizeof mTypeBlock);
}

CMulticoreConsole::~CMulticoreConsole() {}

// Fills what stays the same for a whole message, so all its records carry one sequence number and
// time. Length and flags are set for each record by writev.
bool CMulticoreConsole::finishOpen(tZyUInt16 traceId)
{
    mHeader.magic[0] = 'D';
    mHeader.magic[1] = 'S';
    mHeader.magic[2] = 'I';
    mHeader.version = 4;
    mHeader.pid = static_cast<tZyUInt32>(ZyOperatingSystem::getCurrentPID());
    mHeader.tid = static_cast<tZyUInt32>(gConsole.threadId());
    mHeader.length = 0;
    // The fetch returns the old value, hence the added 1. Relaxed order suffices because the
    // number has to be unique but guards no other data.
    mHeader.sequence = __atomic_fetch_add(&gConsole.sequence, 1u, __ATOMIC_RELAXED) + 1u;
    mHeader.flags = 0;
    // Cut to 32 bits, so the value wraps after about 49.7 days.
    mHeader.time = static_cast<tZyUInt32>(getCurrentTime());
    mHeader.traceId = traceId;
    mHeader.reserved = 0;
    // Counts the closing NUL, which writev also sends: the name "a.b" gives 4.
    mNameBlock.nameLength = mName.getByteLength() + 1u;
    mInMessage = false;
    return true;
}

bool CMulticoreConsole::open(CZyString const& name, int first, int second, tZyUInt32 updateId, bool input)
{
    tZyUInt32 const flags = ZyDebug::getDSITraceFlags(name.getBuffer(), updateId);
    tZyUInt32 const direction = input ? MODE_INPUT : MODE_OUTPUT;
    tZyUInt32 const other = input ? MODE_OUTPUT : MODE_INPUT;
    mInput = input;
    mInMessage = false;
    mTypeId = 0;
    if ((flags & direction) == 0)
    {
        // Keeps the filter's flags, which writev refuses.
        mMode = flags;
        return false;
    }
    // Asked after the filter, so messages that nobody traces do not take the device lock.
    if (!openFile())
    {
        mMode = 0;
        return false;
    }
    // Drops the bit of the opposite direction: filter flags 0x07 become 0x05 for an input message.
    mMode = flags & ~other;
    mName = name;
    mNameBlock.first = static_cast<tZyUInt16>(first);
    mNameBlock.second = static_cast<tZyUInt16>(second);
    return finishOpen(0);
}

bool CMulticoreConsole::open(CZyString const& name, int first, int second, bool input)
{
    // Without a real update id, just filters set for all ids can match; filters for attributes,
    // responses or requests do not.
    return open(name, first, second, ZyDebug::DSI_UPDATE_ALL, input);
}

bool CMulticoreConsole::open(CZyString const& name, int first, int second, tZyUInt32 updateId, bool input,
                             CZyString const& typeName, tZyUInt16 typeFirst, int typeValue, tZyUInt16 typeSecond)
{
    if (!open(name, first, second, updateId, input))
    {
        return false;
    }
    // Added after the plain open succeeded and before any record is written, so the first record
    // already carries the type block.
    mMode |= MODE_TYPE_BLOCK;
    mTypeName = typeName;
    mTypeBlock.first = typeFirst;
    mTypeBlock.second = typeSecond;
    mTypeBlock.value = static_cast<tZyUInt32>(typeValue);
    mTypeBlock.reserved = 0;
    // 0 makes writev leave out the type name; otherwise the closing NUL is counted, so "Foo" gives
    // 4.
    mTypeBlock.typeNameLength = typeName.isEmpty() ? 0u : typeName.getByteLength() + 1u;
    return true;
}

bool CMulticoreConsole::openType(char const* typeName, int first, int second, char const* variableName,
                                 tZyUInt16 traceId)
{
    // Held while openFile takes the device lock. Code that took the two locks in the opposite
    // order could deadlock with this.
    tLock lock(gConsole.optionsLock);
    readTypedOptions();
    mInput = false;
    mInMessage = false;
    mTypeId = 0;
    // Stays 0 on every failing path, so writev drops records after a refused open.
    mMode = 0;
    if (typeName == nullptr)
    {
        return false;
    }
    CZyString name(typeName);
    appendVariable(name, variableName);
    if (!openFile())
    {
        return false;
    }
    // Typed values do not consult the message filters; being able to open the device is enough.
    mMode = MODE_TYPED;
    mName = name;
    mNameBlock.first = static_cast<tZyUInt16>(first);
    mNameBlock.second = static_cast<tZyUInt16>(second);
    return finishOpen(traceId);
}

bool CMulticoreConsole::openType(char const* channelName, char const* typeName, int first, int second,
                                 char const* variableName, tZyUInt16 traceId, tZyUInt32 typeId)
{
    tLock lock(gConsole.optionsLock);
    readTypedOptions();
    mInput = false;
    mInMessage = false;
    mTypeId = 0;
    mMode = 0;
    if (channelName == nullptr || channelName[0] == '\0' || typeName == nullptr || typeName[0] == '\0')
    {
        return false;
    }
    CZyString name(channelName);
    tZyUInt32 mode = MODE_TYPED;
    // Channel "C", type "T" and variable "v" give the name "C::T v". With the option set and an id
    // other than 0 the name is "C v" and writev sends the id instead of the type name.
    if (gConsole.useTypeId && typeId != 0)
    {
        mode = MODE_TYPE_ID;
    }
    else
    {
        name.append("::");
        name.append(typeName);
    }
    appendVariable(name, variableName);
    if (!openFile())
    {
        return false;
    }
    mMode = mode;
    mTypeId = mode == MODE_TYPE_ID ? typeId : 0u;
    mName = name;
    mNameBlock.first = static_cast<tZyUInt16>(first);
    mNameBlock.second = static_cast<tZyUInt16>(second);
    return finishOpen(traceId);
}

bool CMulticoreConsole::openType(char const* channelName, char const* typeName, int first, int second,
                                 char const* variableName, tZyUInt16 traceId)
{
    return openType(channelName, typeName, first, second, variableName, traceId, 0u);
}

void CMulticoreConsole::writev(iovec const* parts, int count, bool last)
{
    tZyUInt32 const direction = mInput ? MODE_INPUT : MODE_OUTPUT;
    // A refused open left a mode without the bit of its direction, so its records end here.
    if ((mMode & (direction | MODE_TYPED | MODE_TYPE_ID)) == 0)
    {
        return;
    }
    // One gathered write takes at most IOV_MAX parts, and seven are kept for the record's own.
    // With an IOV_MAX of 1024 a caller may pass 1017.
    if (parts == nullptr || count < 0 || count > IOV_MAX - sOwnParts)
    {
        return;
    }
    std::size_t const need = static_cast<std::size_t>(count + sOwnParts) * sizeof(iovec);
    // alloca cannot report failure, so the room is checked first. Three parts need 10 entries, 160
    // bytes at 16 bytes each, and 288 with the margin.
    if (!stackHasRoom(need + 128u))
    {
        return;
    }
    iovec* record = static_cast<iovec*>(alloca(need));
    int n = 0;
    SRecordHeader header = mHeader;
    header.flags = mMode;
    if (last)
    {
        header.flags |= RECORD_LAST;
    }
    // The entry points at the local header instead of copying it, so the flags and length set
    // further down still reach the device.
    record[n].iov_base = &header;
    record[n].iov_len = sizeof header;
    ++n;
    if (!mInMessage)
    {
        header.flags |= RECORD_FIRST;
        record[n].iov_base = &mNameBlock;
        record[n].iov_len = sizeof mNameBlock;
        ++n;
        record[n].iov_base = const_cast<char*>(mName.getBuffer());
        record[n].iov_len = mName.getByteLength() + 1u;
        ++n;
        if ((mMode & MODE_TYPE_BLOCK) != 0)
        {
            header.flags |= RECORD_TYPE_BLOCK;
            record[n].iov_base = &mTypeBlock;
            record[n].iov_len = sizeof mTypeBlock;
            ++n;
            if (mTypeBlock.typeNameLength != 0)
            {
                record[n].iov_base = const_cast<char*>(mTypeName.getBuffer());
                record[n].iov_len = mTypeName.getByteLength() + 1u;
                ++n;
            }
        }
    }
    // Counts the type id and the caller's parts, but not the header, name or type block. An id
    // with parts of 8 and 4 bytes gives 16.
    tZyUInt32 length = (mMode & MODE_TYPE_ID) != 0 ? 4u : 0u;
    if ((mMode & MODE_TYPE_ID) != 0)
    {
        record[n].iov_base = &mTypeId;
        record[n].iov_len = sizeof mTypeId;
        ++n;
    }
    for (int i = 0; i < count; ++i)
    {
        length += static_cast<tZyUInt32>(parts[i].iov_len);
        record[n++] = parts[i];
    }
    header.length = length;
    // Calls the static overload, which passes the whole record to the writer under the device
    // lock, so records of different threads do not mix. The writer is done with the stack array
    // when it returns.
    writev(record, n);
    // After the last record the next one counts as a first again and repeats the name block.
    mInMessage = !last;
}

void CMulticoreConsole::write(void const* data, unsigned length, bool last)
{
    iovec part;
    part.iov_base = const_cast<void*>(data);
    part.iov_len = length;
    writev(&part, 1, last);
}

void CMulticoreConsole::reset()
{
    tLock lock(gConsole.deviceLock);
    device().reset();
}

bool CMulticoreConsole::openFile()
{
    tLock lock(gConsole.deviceLock);
    return device().openFile();
}

void CMulticoreConsole::writev(iovec const* parts, int count)
{
    tLock lock(gConsole.deviceLock);
    device().writev(parts, count);
}

void CMulticoreConsole::setThreadIDGetFunction(tThreadIdFunction function)
{
    // Null is ignored, since finishOpen calls the function without a check.
    if (function != nullptr)
    {
        gConsole.threadId = function;
    }
}

tZyUInt64 CMulticoreConsole::getCurrentTime()
{
    return ZyOperatingSystem::getMonotonicTime() / 1000000u;
}
