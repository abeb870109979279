// The process context block of a multi-process application and the byte
// form of thread records on its control channels.
#include <runtime/ZyMMUAccess.hpp>
#include <runtime/ZyProcessContextBlock.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySharedMemory.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

// Builds and tears down the shared memory block through which the processes of an application find
// each other, and sends requests over the channels recorded in it. The root process creates the
// block with the root channel and the activation channels; a child attaches through a descriptor
// and adds its own channels and pid to its record. A constructor that fails leaves descriptor -1
// and process index -2. Lookups read a read-only mapping of the header, while changes go through a
// short-lived writable one. Requests find the target's record by index and pass through
// sendControl and sendTo.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyProcessContextBlock_terminate(
    "sys_orvex_core_oswrapper_CZyProcessContextBlock", "terminate");

namespace
{
// Together with the pid it gives each block of this process another object name;
// createSharedMemory also draws a new number after a name clash.
std::atomic<unsigned int> sBlockCounter(1);

// Indexes of 32-bit words at the start of the block, so H_ROOT_INDEX lies at byte 16. Root and
// children must agree on them, as the child constructor reads what the root wrote.
enum EHeader
{
    H_SIZE = 0,
    H_COUNT = 1,
    H_AREA_OFFSET = 2,
    H_AREA_SIZE = 3,
    H_ROOT_INDEX = 4,
    H_ROOT_CHANNEL = 5,
    H_VALUE = 6
};

unsigned int pageSize()
{
    return static_cast<unsigned int>(sysconf(_SC_PAGESIZE));
}

// Copying with memcpy reads the word without any demand on alignment or on the type of the mapped
// memory.
std::uint32_t headerWord(void const* header, int word)
{
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<unsigned char const*>(header) + 4 * word, 4);
    return value;
}

void setHeaderWord(void* header, int word, std::uint32_t value)
{
    std::memcpy(static_cast<unsigned char*>(header) + 4 * word, &value, 4);
}

// Thread records are little-endian whatever the byte order of the machine: 0x1234 is stored as
// 0x34, 0x12. The get functions below are the exact inverse of the put functions.
void putU16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

void putU64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
    {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint16_t getU16(unsigned char const* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t getU32(unsigned char const* p)
{
    std::uint32_t v = 0;
    // Starts with the highest byte, so each shift makes room for the next lower one: the bytes 78
    // 56 34 12 (hex) give 0x12345678.
    for (int i = 3; i >= 0; --i)
    {
        v = (v << 8) | p[i];
    }
    return v;
}

std::uint64_t getU64(unsigned char const* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
    {
        v = (v << 8) | p[i];
    }
    return v;
}

// Works on the stored id itself and leaves -1 there, so a second call for the same field does
// nothing.
void destroyChannel(std::int32_t& chid)
{
    if (chid >= 0)
    {
        plat_channel_destroy(chid);
    }
    chid = -1;
}

// The values that stand for "no thread": getThreadInfo preloads its reply buffer with them, so a
// caller can recognize an answer without content by process index -2.
void fillEmptyRecord(ZyOSTypes::SZyThreadInfo& info)
{
    std::memset(&info, 0, sizeof(info));
    info.contextId = 32767;
    info.processIndex = -2;
    info.processId = 0xFFFFFFFFu;
}
} // namespace

// ---- thread records ----

void ZyProcessControl::writeThreadRecord(unsigned char* out, ZyOSTypes::SZyThreadInfo const& info)
{
    // Clears the gaps at bytes 2 and 24 and the rest of the name field, so no stack or heap
    // content goes out with the record.
    std::memset(out, 0, RECORD_SIZE);
    putU16(out, info.contextId);
    putU32(out + 4, static_cast<std::uint32_t>(info.processIndex));
    putU32(out + 8, info.osThreadId);
    putU32(out + 12, info.processId);
    putU64(out + 16, info.executionTime);
    // @24: the sender's name pointer is never sent.
    std::size_t const length = strnlen(info.threadName, sizeof(info.threadName));
    // At most NAME_SIZE - 1 characters are copied; the cleared byte behind them ends the name.
    std::memcpy(out + 28, info.threadName, length < NAME_SIZE - 1 ? length : NAME_SIZE - 1);
    putU32(out + 96, info.watchdogLimit);
}

// Takes the record apart at the offsets used by writeThreadRecord. The process name is left null,
// and both getThreadInfo methods fill it in from the configuration.
void ZyProcessControl::readThreadRecord(unsigned char const* in, ZyOSTypes::SZyThreadInfo& info)
{
    std::memset(&info, 0, sizeof(info));
    info.contextId = getU16(in);
    info.processIndex = static_cast<std::int32_t>(getU32(in + 4));
    info.osThreadId = getU32(in + 8);
    info.processId = getU32(in + 12);
    info.executionTime = getU64(in + 16);
    info.processName = nullptr;
    // The search for the end is bounded by the field, so a name without a terminator does not run
    // on into the watchdog limit.
    std::size_t const length = strnlen(reinterpret_cast<char const*>(in + 28), NAME_SIZE);
    std::size_t const room = sizeof(info.threadName) - 1;
    std::memcpy(info.threadName, in + 28, length < room ? length : room);
    info.watchdogLimit = getU32(in + 96);
}

// A capacity of 0 is sized like 1, so the result always has room for one whole entry.
unsigned int ZyProcessControl::arrayBytes(unsigned int capacity)
{
    return static_cast<unsigned int>(offsetof(ZyOSTypes::SZyThreadInfoArray, infos) +
                                     (capacity == 0 ? 1u : capacity) * sizeof(ZyOSTypes::SZyThreadInfo));
}

// ---- block ----

CZyProcessContextBlock::CZyProcessContextBlock(int processIndex, unsigned int processCount, unsigned int transferPages,
                                               int value)
    : mDescriptor(-1), mProcessIndex(-2), mpHeader(nullptr), mpAreas(nullptr), mProcessCount(0), mHeaderSize(0),
      mAreaSize(0), mIsRoot(true)
{
    if (processCount == 0 || processCount > MAX_PROCESSES || processIndex < 0 ||
        static_cast<unsigned int>(processIndex) >= processCount)
    {
        return;
    }
    unsigned int const page = pageSize();
    // One record more than there are processes, since the header words take the first, rounded up
    // to whole pages. With 3 processes, 64-byte records and 4096-byte pages, 256 bytes become
    // 4096.
    unsigned int const header = ((processCount + 1) * RECORD_BYTES + page - 1) / page * page;
    // A single process has nobody to exchange data with and gets no transfer areas; otherwise a
    // request for 0 pages is raised to 1.
    unsigned int const areaSize = processCount > 1 ? (transferPages == 0 ? 1u : transferPages) * page : 0u;
    // The areas are summed up in 64 bits, so the comparison with the limit sees the full value.
    // The child constructor refuses objects above the same limit.
    unsigned long long const total = static_cast<unsigned long long>(header) +
                                     static_cast<unsigned long long>(processCount > 1 ? processCount : 0) * areaSize;
    if (total > 0x7FFFFFFFull || !createSharedMemory(static_cast<unsigned int>(total)))
    {
        return;
    }
    // Set before the next step that can fail, because cleanUp needs the index and the header size
    // to find the channels.
    mProcessIndex = processIndex;
    mProcessCount = processCount;
    mHeaderSize = header;
    mAreaSize = areaSize;

    void* const rw = ZyMMUAccess::mapSharedMemory(mDescriptor, 0, header, PROT_READ | PROT_WRITE);
    if (rw == nullptr)
    {
        cleanUp();
        return;
    }
    std::memset(rw, 0, header);
    setHeaderWord(rw, H_SIZE, header);
    setHeaderWord(rw, H_COUNT, processCount);
    setHeaderWord(rw, H_AREA_OFFSET, processCount > 1 ? header : 0u);
    setHeaderWord(rw, H_AREA_SIZE, areaSize);
    setHeaderWord(rw, H_ROOT_INDEX, static_cast<std::uint32_t>(processIndex));
    setHeaderWord(rw, H_ROOT_CHANNEL, 0xFFFFFFFFu);
    setHeaderWord(rw, H_VALUE, static_cast<std::uint32_t>(value));
    // All bits set reads as -1 in each channel and pid field. cleanUp thereby skips channels that
    // were never created, and isApplicationProcess matches no unused record.
    for (unsigned int i = 0; i < processCount; ++i)
    {
        std::memset(recordIn(rw, static_cast<int>(i)), 0xFF, sizeof(SZyProcessInfo));
    }
    bool ok = true;
    int const rootChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    setHeaderWord(rw, H_ROOT_CHANNEL, static_cast<std::uint32_t>(rootChannel));
    ok = rootChannel >= 0;
    for (unsigned int i = 0; ok && i < processCount; ++i)
    {
        SZyProcessInfo* const record = recordIn(rw, static_cast<int>(i));
        // Activation channels stand in the records of the children but belong to the root process,
        // which creates them all here. That is why signalProcessActive connects with the root's
        // pid.
        record->activationChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
        ok = record->activationChannel >= 0;
    }
    ok = ok && createOwnChannels(*recordIn(rw, processIndex));
    // The header is read-only from now on; writes go through a fresh mapping.
    mpHeader = ZyMMUAccess::mapSharedMemory(mDescriptor, 0, header, PROT_READ);
    ZyMMUAccess::unmapMemory(rw, header);
    if (!ok || mpHeader == nullptr || !mapAreas())
    {
        cleanUp();
    }
}

// Attaches to a block that the root process has created. The object takes over the descriptor and
// closes it in cleanUp, also when the checks below fail.
CZyProcessContextBlock::CZyProcessContextBlock(int processIndex, int descriptor)
    : mDescriptor(descriptor), mProcessIndex(-2), mpHeader(nullptr), mpAreas(nullptr), mProcessCount(0), mHeaderSize(0),
      mAreaSize(0), mIsRoot(false)
{
    if (descriptor < 0)
    {
        mDescriptor = -1;
        return;
    }
    // A child trusts nothing in the header it did not check against the
    // object it was handed.
    unsigned int const page = pageSize();
    struct stat st;
    if (fstat(descriptor, &st) != 0 || st.st_size < static_cast<off_t>(page) || st.st_size > 0x7FFFFFFF)
    {
        cleanUp();
        return;
    }
    unsigned long long const objectSize = static_cast<unsigned long long>(st.st_size);
    // The real header size is not known yet, so only the first page is mapped; the size check
    // above ensures that the object has one.
    void const* const first = ZyMMUAccess::mapSharedMemory(descriptor, 0, page, PROT_READ);
    if (first == nullptr)
    {
        cleanUp();
        return;
    }
    std::uint32_t const header = headerWord(first, H_SIZE);
    std::uint32_t const count = headerWord(first, H_COUNT);
    std::uint32_t const areaOffset = headerWord(first, H_AREA_OFFSET);
    std::uint32_t const areaSize = headerWord(first, H_AREA_SIZE);
    ZyMMUAccess::unmapMemory(const_cast<void*>(first), page);
    // The header must be whole pages, hold the header words plus one record per process and lie
    // inside the object; the own index must name one of the records.
    bool valid = count >= 1 && count <= MAX_PROCESSES && header % page == 0 && header >= (count + 1) * RECORD_BYTES &&
                 header <= objectSize && processIndex >= 0 && static_cast<unsigned int>(processIndex) < count;
    if (valid && count > 1)
    {
        // The areas must start behind the header on a page boundary and end inside the object.
        // With offset 4096, 3 processes and areas of 8192 bytes, the object needs at least 28672
        // bytes.
        valid = areaSize > 0 && areaSize % page == 0 && areaOffset >= header && areaOffset % page == 0 &&
                static_cast<unsigned long long>(areaOffset) + static_cast<unsigned long long>(count) * areaSize <=
                    objectSize;
    }
    if (!valid)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::ERROR, "process context block: bad header");
        cleanUp();
        return;
    }
    // Until here the index is -2, so a cleanUp after a failed check closes the descriptor without
    // touching any record or channel.
    mProcessIndex = processIndex;
    mProcessCount = count;
    mHeaderSize = header;
    mAreaSize = count > 1 ? areaSize : 0u;
    void* const rw = ZyMMUAccess::mapSharedMemory(descriptor, 0, header, PROT_READ | PROT_WRITE);
    // The child writes its channels and pid into its own record only; the other processes reach it
    // through them.
    bool ok = rw != nullptr && createOwnChannels(*recordIn(rw, processIndex));
    if (rw != nullptr)
    {
        ZyMMUAccess::unmapMemory(rw, header);
    }
    mpHeader = ok ? ZyMMUAccess::mapSharedMemory(descriptor, 0, header, PROT_READ) : nullptr;
    if (!ok || mpHeader == nullptr || !mapAreas())
    {
        cleanUp();
    }
}

CZyProcessContextBlock::~CZyProcessContextBlock()
{
    cleanUp();
}

// Leaves an open descriptor in mDescriptor, or -1 on failure. The object has no name once this
// returns, so it lives only as long as some descriptor or mapping refers to it.
bool CZyProcessContextBlock::createSharedMemory(unsigned int size)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A signal that ended the process between open and unlink would leave the name behind in the
    // system, so signals are held back until the name is gone.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    int fd = -1;
    for (;;)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "/VeltrinTrelby.OrvexV2.%d.%u", static_cast<int>(getpid()),
                      sBlockCounter.fetch_add(1));
        fd = ZySharedMemoryAccess::open(name, size, ZySharedMemoryAccess::OPEN_CREATE_NEW);
        if (fd >= 0)
        {
            ZySharedMemoryAccess::unlink(name);
            break;
        }
        // Only a name that is already taken is worth another try; any other error ends the loop
        // with fd still negative.
        if (errno != EEXIST)
        {
            break;
        }
    }
    // Children find the block as an inherited descriptor.
    if (fd >= 0 && fcntl(fd, F_SETFD, 0) != 0)
    {
        ZySharedMemoryAccess::close(fd);
        fd = -1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    mDescriptor = fd;
    return fd >= 0;
}

// Tries all five channels even if one fails and leaves the ids in the record, where cleanUp finds
// those to destroy. The root process gets by without the master and sub channels.
bool CZyProcessContextBlock::createOwnChannels(SZyProcessInfo& record)
{
    record.controlChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    record.allocationChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    record.syncChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    record.masterChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    record.subChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    record.pid = static_cast<std::int32_t>(getpid());
    bool const needed = record.controlChannel >= 0 && record.allocationChannel >= 0 && record.syncChannel >= 0;
    // A child needs all five.
    return mIsRoot ? needed : needed && record.masterChannel >= 0 && record.subChannel >= 0;
}

// The first record-sized piece holds the header words, so process 0 starts at RECORD_BYTES and
// process 2 at 3 * RECORD_BYTES. The index is not checked here.
SZyProcessInfo* CZyProcessContextBlock::recordIn(void* header, int index) const
{
    return reinterpret_cast<SZyProcessInfo*>(static_cast<unsigned char*>(header) + RECORD_BYTES * (index + 1));
}

// On failure the areas mapped so far stay in mpAreas; the constructors then call cleanUp, which
// releases them.
bool CZyProcessContextBlock::mapAreas()
{
    if (mProcessCount <= 1)
    {
        return true;
    }
    mpAreas = new (std::nothrow) SArea[mProcessCount];
    if (mpAreas == nullptr)
    {
        return false;
    }
    std::uint32_t const offset = headerWord(mpHeader, H_AREA_OFFSET);
    for (unsigned int i = 0; i < mProcessCount; ++i)
    {
        // Each process may write only its own area. A write into the area of another one is a
        // memory fault.
        int const protection = static_cast<int>(i) == mProcessIndex ? PROT_READ | PROT_WRITE : PROT_READ;
        mpAreas[i].size = mAreaSize;
        // Areas lie back to back: with offset 4096 and a size of 8192, the area of process 2
        // starts at 20480.
        mpAreas[i].address = ZyMMUAccess::mapSharedMemory(mDescriptor, offset + i * mAreaSize, mAreaSize, protection);
        if (mpAreas[i].address == nullptr)
        {
            return false;
        }
    }
    return true;
}

// Serves failed constructors as well as the destructor, so it copes with a half-built block. It
// resets what it releases, and a second call finds nothing left to do.
void CZyProcessContextBlock::cleanUp()
{
    if (mpAreas != nullptr)
    {
        // Uses mProcessCount, which is why the counts are reset only at the very end.
        for (unsigned int i = 0; i < mProcessCount; ++i)
        {
            if (mpAreas[i].address != nullptr && !ZyMMUAccess::unmapMemory(mpAreas[i].address, mpAreas[i].size))
            {
                ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::CRITICAL, errno,
                                       "cannot unmap shared memory");
            }
        }
        delete[] mpAreas;
        mpAreas = nullptr;
    }
    if (mDescriptor >= 0 && mProcessIndex >= 0 && mHeaderSize > 0)
    {
        // The lasting mapping of the header is read-only, but destroyChannel writes -1 back into
        // the record, so a writable one is needed for a moment.
        void* const rw = ZyMMUAccess::mapSharedMemory(mDescriptor, 0, mHeaderSize, PROT_READ | PROT_WRITE);
        if (rw != nullptr)
        {
            SZyProcessInfo* const own = recordIn(rw, mProcessIndex);
            destroyChannel(own->controlChannel);
            destroyChannel(own->allocationChannel);
            destroyChannel(own->syncChannel);
            destroyChannel(own->masterChannel);
            destroyChannel(own->subChannel);
            // Activation channels and the root channel were created by the root process, and
            // channel ids count per process. A child that destroyed these numbers could hit
            // channels of its own.
            if (mIsRoot)
            {
                for (unsigned int i = 0; i < mProcessCount; ++i)
                {
                    destroyChannel(recordIn(rw, static_cast<int>(i))->activationChannel);
                }
                // The header word is reached through copies, so the -1 that destroyChannel puts
                // into the local variable has to be written back separately.
                std::int32_t root = static_cast<std::int32_t>(headerWord(rw, H_ROOT_CHANNEL));
                destroyChannel(root);
                setHeaderWord(rw, H_ROOT_CHANNEL, 0xFFFFFFFFu);
            }
            if (!ZyMMUAccess::unmapMemory(rw, mHeaderSize))
            {
                ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::CRITICAL, errno,
                                       "cannot unmap shared memory");
            }
        }
    }
    if (mpHeader != nullptr)
    {
        ZyMMUAccess::unmapMemory(const_cast<void*>(mpHeader), mHeaderSize);
        mpHeader = nullptr;
    }
    if (mDescriptor >= 0)
    {
        ZySharedMemoryAccess::close(mDescriptor);
        mDescriptor = -1;
    }
    mProcessIndex = -2;
    mProcessCount = 0;
    mHeaderSize = 0;
    mAreaSize = 0;
}

// Gives 0 both without a mapped header and for a single process, which has no areas.
std::uint32_t CZyProcessContextBlock::getFirstAreaOffset() const
{
    return mpHeader != nullptr ? headerWord(mpHeader, H_AREA_OFFSET) : 0u;
}

// The -1 of a block without a header is refused by getProcessInfo, so requests to the root process
// then fail without a check of their own.
int CZyProcessContextBlock::getRootIndex() const
{
    return mpHeader != nullptr ? static_cast<int>(headerWord(mpHeader, H_ROOT_INDEX)) : -1;
}

// The result points into the mapped header and is valid only until cleanUp unmaps it.
SZyProcessInfo const* CZyProcessContextBlock::getProcessInfo(int index) const
{
    if (mpHeader == nullptr || index < 0 || static_cast<unsigned int>(index) >= mProcessCount)
    {
        return nullptr;
    }
    return reinterpret_cast<SZyProcessInfo const*>(static_cast<unsigned char const*>(mpHeader) +
                                                   RECORD_BYTES * (index + 1));
}

bool CZyProcessContextBlock::isApplicationProcess(int pid) const
{
    // Unused records hold pid -1, so without this test a pid of -1 would match one of them.
    if (pid <= 0)
    {
        return false;
    }
    for (unsigned int i = 0; i < mProcessCount; ++i)
    {
        SZyProcessInfo const* const record = getProcessInfo(static_cast<int>(i));
        if (record != nullptr && record->pid == pid)
        {
            return true;
        }
    }
    return false;
}

// The area can be written only if the index is that of this process; the others are mapped
// read-only.
void* CZyProcessContextBlock::getTransferArea(int index) const
{
    if (mpAreas == nullptr || index < 0 || static_cast<unsigned int>(index) >= mProcessCount)
    {
        return nullptr;
    }
    return mpAreas[index].address;
}

// Opens a connection for this one message and drops it again, so no connection id is kept. A
// channel id means something only together with the pid of its owner. A missing pid or channel and
// a failed attach give -1; otherwise the status of the send is returned.
int CZyProcessContextBlock::sendTo(int pid, int channel, std::uint32_t command, std::uint32_t argument, void* reply,
                                   int replyBytes) const
{
    if (pid <= 0 || channel < 0)
    {
        return -1;
    }
    int coid = -1;
    if (!ZyChannelAccess::attach(coid, channel, pid, PLAT_ND_LOCAL_NODE))
    {
        return -1;
    }
    ZyProcessControl::SZyControlMessage const message = {command, argument};
    int const status = ZyChannelAccess::send(coid, &message, sizeof(message), reply, replyBytes);
    plat_connect_detach(coid);
    return status;
}

int CZyProcessContextBlock::sendControl(int index, std::uint32_t command, std::uint32_t argument, void* reply,
                                        int replyBytes) const
{
    SZyProcessInfo const* const record = getProcessInfo(index);
    if (record == nullptr)
    {
        return -1;
    }
    return sendTo(record->pid, record->controlChannel, command, argument, reply, replyBytes);
}

// The process is not started here: the request goes to the root process's control channel. True
// needs a status of exactly 0, while terminate and restart accept any status that is not negative.
bool CZyProcessContextBlock::createProcess(int index)
{
    if (getProcessInfo(index) == nullptr)
    {
        return false;
    }
    return sendControl(getRootIndex(), ZyProcessControl::CMD_CREATE_CHILD, static_cast<std::uint32_t>(index), nullptr,
                       0) == 0;
}

// The counterpart of waitForProcess. Call it after the block is built, since the receiver accepts
// only a sender whose pid is already in a record.
bool CZyProcessContextBlock::signalProcessActive()
{
    SZyProcessInfo const* const own = getProcessInfo(mProcessIndex);
    SZyProcessInfo const* const root = getProcessInfo(getRootIndex());
    if (own == nullptr || root == nullptr)
    {
        return false;
    }
    return sendTo(root->pid, own->activationChannel, ZyProcessControl::CMD_ACTIVE, static_cast<std::uint32_t>(getpid()),
                  nullptr, 0) == 0;
}

// Returns the pid of the process that reported itself active, or -1. It receives on a channel
// owned by the root process and so has to run there.
int CZyProcessContextBlock::waitForProcess(int index)
{
    SZyProcessInfo const* const record = getProcessInfo(index);
    if (record == nullptr || record->activationChannel < 0)
    {
        return -1;
    }
    // The preset command is no valid report, so a message too short to overwrite it cannot pass
    // for one.
    ZyProcessControl::SZyControlMessage message = {0xFFFFFFFFu, 0};
    _msg_info info;
    std::memset(&info, 0, sizeof(info));
    int const rcvid = ZyChannelAccess::receive(record->activationChannel, &message, sizeof(message), -1, &info);
    if (rcvid <= 0)
    {
        return -1;
    }
    // The answer goes out before the message is checked, so the sender does not stay blocked when
    // its message is refused.
    ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
    bool const whole = info.msglen >= static_cast<int>(sizeof(message));
    if (!whole || message.command != static_cast<std::uint32_t>(ZyProcessControl::CMD_ACTIVE) ||
        !isApplicationProcess(info.pid))
    {
        return -1;
    }
    // The pid comes from the message information of the receive, not from the argument the sender
    // put into the message.
    return info.pid;
}

// Only passes the request on; the exit code travels as unsigned, so -1 is sent as 0xFFFFFFFF.
bool CZyProcessContextBlock::terminate(int exitCode)
{
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyProcessContextBlock_terminate);
    trace.sendMessage("sending request to terminate application to the root process");
    return sendControl(getRootIndex(), ZyProcessControl::CMD_TERMINATE, static_cast<std::uint32_t>(exitCode), nullptr,
                       0) >= 0;
}

bool CZyProcessContextBlock::restart()
{
    return sendControl(getRootIndex(), ZyProcessControl::CMD_RESTART, 0, nullptr, 0) >= 0;
}

// Asks one process for one thread. On a negative status info stays untouched; otherwise it is
// filled and the result is 0.
int CZyProcessContextBlock::getThreadInfo(unsigned short contextId, int processIndex, ZyOSTypes::SZyThreadInfo& info,
                                          ZySystemConfig::SZyProcessConfig const& config)
{
    if (getProcessInfo(processIndex) == nullptr)
    {
        return -1;
    }
    unsigned char record[ZyProcessControl::RECORD_SIZE];
    ZyOSTypes::SZyThreadInfo empty;
    fillEmptyRecord(empty);
    // An empty answer leaves the record that describes nothing.
    ZyProcessControl::writeThreadRecord(record, empty);
    // The root process and the children are asked with different commands, though both requests go
    // to the control channel of the process concerned.
    std::uint32_t const command =
        processIndex == getRootIndex() ? ZyProcessControl::CMD_THREAD_INFO : ZyProcessControl::CMD_CHILD_THREAD_INFO;
    int const status = sendControl(processIndex, command, contextId, record, sizeof(record));
    if (status < 0)
    {
        return status;
    }
    ZyProcessControl::readThreadRecord(record, info);
    // Names are not part of the record, because a pointer would mean nothing in another process.
    // They are looked up here by process index, and callers never see null.
    info.processName = ZySystemConfig::processName(config, static_cast<std::uint32_t>(info.processIndex));
    if (info.processName == nullptr)
    {
        info.processName = "";
    }
    return 0;
}

// Asks the root process for all threads in one request. The caller must provide room for capacity
// entries behind the array head; arrayBytes gives that size.
int CZyProcessContextBlock::getThreadInfo(ZyOSTypes::SZyThreadInfoArray& array, unsigned int capacity,
                                          ZySystemConfig::SZyProcessConfig const& config)
{
    // Set first, so each failure below leaves an empty array rather than an old count.
    array.count = 0;
    if (getProcessInfo(getRootIndex()) == nullptr || capacity == 0)
    {
        return -1;
    }
    unsigned int const bytes = ZyProcessControl::ARRAY_HEAD + capacity * ZyProcessControl::RECORD_SIZE;
    unsigned char* const buffer = new (std::nothrow) unsigned char[bytes];
    if (buffer == nullptr)
    {
        return -1;
    }
    // With a cleared buffer an answer without content reads as a count of 0.
    std::memset(buffer, 0, bytes);
    int const status = sendControl(getRootIndex(), ZyProcessControl::CMD_THREAD_INFO, ZyProcessControl::ALL_THREADS,
                                   buffer, static_cast<int>(bytes));
    if (status == 0)
    {
        std::uint32_t count = getU32(buffer);
        // The count comes from the other side and may exceed the space: with capacity 10 and a
        // reported 14, only 10 records are read.
        count = count < capacity ? count : capacity;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            ZyOSTypes::SZyThreadInfo& info = array.infos[i];
            ZyProcessControl::readThreadRecord(
                buffer + ZyProcessControl::ARRAY_HEAD + i * ZyProcessControl::RECORD_SIZE, info);
            info.processName = ZySystemConfig::processName(config, static_cast<std::uint32_t>(info.processIndex));
            if (info.processName == nullptr)
            {
                info.processName = "";
            }
        }
        array.count = count;
    }
    delete[] buffer;
    // Any status other than 0 becomes -1 here, whereas the method for a single thread passes a
    // negative status on unchanged.
    return status == 0 ? 0 : -1;
}
