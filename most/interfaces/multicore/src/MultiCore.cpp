/*
 * Carries records from a fixed pool of buffers to one output file, and reads command lines and
 * debug levels from others. A record's buffer is taken from the pool, filled, queued in a gather
 * vector and released once the batch has been written or dropped. No timer drives the flush: it
 * happens when a later record finds the interval exceeded, when the pool runs dry, at the end of a
 * poll loop or on request. The polls also feed input lines to a command table, whose functions
 * answer through the same records. Where locks nest, the pool's is taken before the output's.
 */
#include <most_multicore/MultiCore.h>

#include <plat/fd.h>
#include <plat/slog.h>
#include <plat/syspath.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

constexpr int kBuffers = MI_C_SUPPORT_MAX_BUFFERS;
// Must stay small enough for the uint8_t length in SBuffer, also with the two leading bytes added:
// a full record is 104 bytes.
constexpr int kDataSize = MI_MULTICORE_BUFFER_SIZE;
// One more than the 600 that miInternal_writeBuffer compares with, so filling the last entry makes
// the count 601 and forces a write.
constexpr int kVectorSize = 601;
constexpr uint32_t kEndMarker = 0x12345678u;
constexpr int kMaxFlushMs = 5000;
constexpr int kCommands = 100;
constexpr int kCommandName = 15;
constexpr int kLineBuffer = 254;
constexpr int kThreadNames = 10;
constexpr int kSlogCode = 10505760;
constexpr int kSlogSeverity = 4;

// The cycle is FREE, BUSY while the caller fills the data, QUEUED once handed in, and FREE again
// after a flush. FREE has to be 0, because the static pool starts zeroed. INVALID buffers are
// passed over until mi_reset.
enum eState : int32_t
{
    FREE = 0,
    BUSY = 1,
    QUEUED = 2,
    INVALID = 3
};

// console and length lie right before the data: a record is written from
// the console byte onward.
struct SBuffer
{
    // Taken from FREE to BUSY under LOCK_POOL, but set to QUEUED and back to FREE under
    // LOCK_OUTPUT, so it is atomic: the release store of FREE pairs with the acquire load in
    // mi_getMulticoreBuffer.
    std::atomic<int32_t> state;
    uint8_t console;
    uint8_t length;
    uint8_t data[kDataSize];
    uint32_t endMarker;
};

// An empty name marks a free slot. A name with a null function is a removed command that keeps its
// slot. The name is copied, but help is only a pointer, so its text must outlive the entry.
struct SCommand
{
    char name[kCommandName + 1];
    acline_function_t function;
    const char* help;
};

// State of one console, indexed by its character as unsigned char. fd -1 means no input is open,
// owner is the kernel thread id that opened it, and level -1 means the default level applies.
struct SConsole
{
    int fd = -1;
    pid_t owner = 0;
    std::atomic<int> flags{0};
    std::atomic<int> level{-1};
    std::atomic<unsigned long> records{0};
    std::atomic<unsigned long> bytes{0};
};

// The counters are plain words that any thread bumps: relaxed atomics.
void bump(unsigned long& counter, unsigned long by = 1)
{
    __atomic_fetch_add(&counter, by, __ATOMIC_RELAXED);
}

// The read that matches bump: atomic for each counter, with no ordering between different
// counters.
unsigned long peek(unsigned long const& counter)
{
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}

SBuffer gBuffers[kBuffers];
// Entries point into gBuffers instead of holding copies, so a buffer must stay QUEUED until its
// entry has been written or dropped. The count and byte sum below belong to it and change under
// LOCK_OUTPUT.
struct iovec gVector[kVectorSize];
int gVectorCount = 0;
unsigned long gVectorBytes = 0;
int64_t gLastWriteMs = 0;
std::atomic<int> gFlushIntervalMs{500};

SConsole gConsoles[256];
std::atomic<int> gDefaultLevel{0};
// The last byte read from the debug-level file, kept even when it is above 3 and so no valid
// level; -1 until one has been read.
std::atomic<int> gLastLevelRead{-1};
// Counts records by data length, 0 to 102, after clamping in mi_multicoreLogBuffer.
unsigned long gHistogram[104];
mi_statistics gStats;

SCommand gCommands[kCommands];
// The function of the latest command line, which a following "ackey" calls again with just a key.
acline_function_t gLastFunction = nullptr;
bool gHelpRegistered = false;
bool gBuiltinsRegistered = false;

char gThreadNames[kThreadNames][16];
char gProcessTag[16];

char gLine[kLineBuffer];
int gLineLength = 0;

char gRoot[256];
size_t gRootLength = 0;
bool gRootSet = false;

int gOutputFd = -1;
std::atomic<int> gDebugFd{-1};
int gLoggerFd = -1;
bool gLoggerTried = false;
std::atomic<bool> gTerminate{false};

pthread_mutex_t gMutexes[4];
pthread_once_t gMutexOnce = PTHREAD_ONCE_INIT;

// mi_getMulticoreBuffer flushes while holding LOCK_POOL, so LOCK_OUTPUT comes second and code
// holding it must not take a pool buffer. Nor may mi_printf be called under LOCK_COMMANDS: it
// takes the pool lock, against the order pool, output, commands in mi_reset.
enum eLock
{
    LOCK_OUTPUT = 0,
    LOCK_POOL = 1,
    LOCK_COMMANDS = 2,
    LOCK_OTHER = 3
};

// The error-checking type makes a second lock by the same thread return EDEADLK instead of
// hanging, which miInternal_Lock reports and survives.
void initMutexes()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    for (pthread_mutex_t& m : gMutexes)
        pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Filled with the process id on first use unless mi_setProcessName has set a tag before.
const char* processTag()
{
    if (gProcessTag[0] == '\0')
        snprintf(gProcessTag, sizeof gProcessTag, "%d", static_cast<int>(getpid()));
    return gProcessTag;
}

// A lock that cannot be had is logged and the caller goes on without it.
bool miInternal_Lock(int index)
{
    // Creates the mutexes on the first lock from whichever thread comes first, so the library
    // needs no start call.
    pthread_once(&gMutexOnce, initMutexes);
    pthread_mutex_t& m = gMutexes[index >= 0 && index < 3 ? index : LOCK_OTHER];
    for (int tries = 1;; ++tries)
    {
        int const rc = pthread_mutex_lock(&m);
        if (rc == 0)
            return true;
        if (rc == EAGAIN)
        {
            // With a pause of 10 ms after each failed try, this reports about every 100 ms. The
            // reports go to plat_slogf because mi_printf takes locks itself and would lead back
            // into this function.
            if (tries % 10 == 0)
                plat_slogf(kSlogCode, kSlogSeverity, "%s miInternal_Lock EAGAIN error", processTag());
            usleep(10000);
            continue;
        }
        if (rc == EINVAL)
            plat_slogf(kSlogCode, kSlogSeverity, "%s miInternal_Lock EINVAL error", processTag());
        else if (rc == EDEADLK)
            plat_slogf(kSlogCode, kSlogSeverity, "%s miInternal_Lock EDEADLK error", processTag());
        else
            plat_slogf(kSlogCode, kSlogSeverity, "miInternal_Lock %d error", rc);
        return false;
    }
}

// Skips the unlock when the lock was not obtained. After an EDEADLK the inner scope thus leaves
// the mutex held for the outer scope that really owns it.
void miInternal_Unlock(int index, bool locked)
{
    if (locked)
        pthread_mutex_unlock(&gMutexes[index >= 0 && index < 3 ? index : LOCK_OTHER]);
}

// Holds a lock for a scope and remembers whether it was obtained, so early returns release exactly
// what was taken.
struct SLock
{
    explicit SLock(int i) : index(i), locked(miInternal_Lock(i)) {}
    ~SLock() { miInternal_Unlock(index, locked); }
    int index;
    bool locked;
};

// The monotonic clock keeps intervals and deadlines right when the wall clock is set. 12 s and
// 345678901 ns give 12345.
int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* root()
{
    return gRootSet ? gRoot : MI_DEFAULT_ROOT;
}

// The length as passed to mi_setRoot, which can exceed what gRoot holds. A root of 300 characters
// is cut to 255 in gRoot, but its length of 300 still makes makePath refuse it, so a shortened
// path is not used.
size_t rootLength()
{
    return gRootSet ? gRootLength : sizeof(MI_DEFAULT_ROOT) - 1;
}

// root + suffix into out; false when the root is empty or longer than
// maxRoot, or the whole path longer than maxPath.
bool makePath(char* out, size_t size, const char* suffix, size_t maxRoot, size_t maxPath)
{
    size_t const n = rootLength();
    if (n == 0 || n > maxRoot)
        return false;
    int const len = snprintf(out, size, "%s%s", root(), suffix);
    return len > 0 && static_cast<size_t>(len) < size && static_cast<size_t>(len) <= maxPath;
}

// A path that a resource manager serves (a console model) is used as
// served; any other lies under the world's file root.
int openPath(const char* path, int flags)
{
    // The first open finds out whether a resource manager serves the name. If not, the descriptor
    // is closed again and the translated path opened with the same flags; the callers here pass no
    // O_CREAT, so a missing file stays missing.
    int fd = plat_open(path, flags);
    if (fd >= 0 && plat_fd_is_served(fd))
        return fd;
    if (fd >= 0)
        plat_close(fd);
    char native[512];
    if (plat_system_path_r(path, native, sizeof native) < 0)
        return -1;
    return plat_open(native, flags);
}

// Takes an unsigned char because codes from 128 to 223 are valid too; as a signed char they would
// be negative and fail the first comparison.
bool consoleIsValid(unsigned char c)
{
    return c >= 32 && c <= 223 && c != 'D' && c != 'E' && c != 'L';
}

// Accepts just the exact start of a buffer's data. Null, a foreign pointer or one into the middle
// of the data gives null, without the pointer being dereferenced.
SBuffer* bufferOf(unsigned char* data)
{
    if (data == nullptr)
        return nullptr;
    for (SBuffer& b : gBuffers)
        if (b.data == data)
            return &b;
    return nullptr;
}

// Call under LOCK_OUTPUT and after the write, because a freed buffer can be handed out and
// overwritten at once. BUSY buffers still belong to their callers and are left alone.
void freeQueuedBuffers()
{
    for (SBuffer& b : gBuffers)
        if (b.state.load(std::memory_order_relaxed) == QUEUED)
            b.state.store(FREE, std::memory_order_release);
}

// Under LOCK_OUTPUT.
void writeQueuedOutputLocked()
{
    // Set even when nothing is queued, so an empty flush also restarts the interval.
    gLastWriteMs = nowMs();
    if (gVectorCount == 0)
        return;
    // Opened at the first flush that has records, then kept until mi_setRoot or mi_reset closes
    // it.
    if (gOutputFd < 0)
    {
        char path[128];
        bool const usable = makePath(path, sizeof path, "/navi/multi", 52, sizeof path - 1);
        if (usable)
        {
            bump(gStats.blockBuffer_OpenCount);
            gOutputFd = openPath(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
            if (gOutputFd < 0)
                bump(gStats.blockBuffer_openErrors);
        }
        // Without an output the records are dropped, since keeping them would leave the pool
        // without free buffers. The open is tried again at the next flush that has records.
        if (gOutputFd < 0)
        {
            freeQueuedBuffers();
            gVectorCount = 0;
            gVectorBytes = 0;
            bump(gStats.blockBuffer_WriteIgnoredCount);
            return;
        }
    }
    // A result below gVectorBytes counts as an error and the whole vector is passed again, at most
    // ten times. After that the batch is given up, so blockBuffer_WriteCount counts batches
    // handled, whether or not they came out completely.
    for (int attempt = 0; attempt < 10 && gOutputFd >= 0; ++attempt)
    {
        ssize_t const n = plat_writev(gOutputFd, gVector, gVectorCount);
        if (n >= 0 && static_cast<unsigned long>(n) >= gVectorBytes)
            break;
        bump(gStats.blockBuffer_writeErrors);
    }
    // Only now may the buffers go back to the pool: until here gVector points into them.
    freeQueuedBuffers();
    gVectorCount = 0;
    gVectorBytes = 0;
    bump(gStats.blockBuffer_WriteCount);
}

// For callers that do not hold LOCK_OUTPUT; those that do call writeQueuedOutputLocked directly,
// as a second lock by the same thread fails with EDEADLK.
void writeQueuedOutput()
{
    SLock lock(LOCK_OUTPUT);
    writeQueuedOutputLocked();
}

// Queues a filled buffer; size counts the console and length bytes too. From here on the buffer
// belongs to the output side and the caller must not touch it.
void miInternal_writeBuffer(SBuffer* buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
        return;
    SLock lock(LOCK_OUTPUT);
    // Marked inside the lock, together with adding its entry. Marked earlier, a flush in another
    // thread could free the buffer before its entry exists, and the entry would then point to
    // memory already handed out again.
    buffer->state.store(QUEUED, std::memory_order_release);
    if (gVectorCount < kVectorSize)
    {
        // A record has at least one data byte, hence 3, and its size must match the stored length:
        // 10 data bytes need size 12. A mismatch is counted and gets no entry.
        if (size < 3 || size != static_cast<unsigned>(buffer->length) + 2u)
            bump(gStats.badWriteVectorEntries);
        else
        {
            gVector[gVectorCount].iov_base = &buffer->console;
            gVector[gVectorCount].iov_len = size;
            ++gVectorCount;
            gVectorBytes += size;
        }
    }
    // Strictly greater: with an interval of 500 and the last write at 1000, a record at 1500 waits
    // and one at 1501 triggers the write. A record that nothing follows stays queued until a poll,
    // mi_flush or a shortage of buffers writes it.
    if (nowMs() - gLastWriteMs > gFlushIntervalMs.load(std::memory_order_relaxed) || gVectorCount > 600)
        writeQueuedOutputLocked();
}

int levelOf(unsigned char console)
{
    int const own = gConsoles[console].level;
    return own == -1 ? gDefaultLevel.load(std::memory_order_relaxed) : own;
}

// --- console input -------------------------------------------------------

bool inputSuffix(unsigned char c, char* out, size_t size)
{
    const char* fixed = nullptr;
    switch (c)
    {
    case 'S':
        fixed = "/navi/S";
        break;
    case 'T':
        fixed = "/trace/0";
        break;
    case 'U':
        fixed = "/st10/0";
        break;
    case 'V':
        fixed = "/frame/0";
        break;
    case 'X':
        fixed = "/dsp/0";
        break;
    case 'Y':
        fixed = "/custom/0";
        break;
    case 'Z':
        fixed = "/custom/1";
        break;
    case 'R':
        fixed = "/ext/0";
        break;
    case 'W':
        fixed = "/ext/1";
        break;
    default:
        break;
    }
    if (fixed != nullptr)
    {
        snprintf(out, size, "%s", fixed);
        return true;
    }
    // The switch has already taken 'R' to 'Z', so this leaves 'a' to 'z' and the characters from
    // space to 'Q': 'f' gives "/navi/f". Others, such as '[' or codes above 127, have no input,
    // though they may be valid for output.
    if ((c >= 'a' && c <= 'z') || (c >= 32 && c < 'R' && isprint(c)))
    {
        snprintf(out, size, "/navi/%c", c);
        return true;
    }
    return false;
}

// The kernel's thread id, not a pthread_t; the thread names of mi_setThreadName are looked up by
// the same number.
pid_t currentThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The thread that really opens the input becomes its owner, and mi_readConsole refuses others. An
// input already open gives true for any thread and keeps its owner.
bool openConsoleInput(unsigned char c)
{
    SConsole& con = gConsoles[c];
    if (con.fd >= 0)
        return true;
    char suffix[16];
    char path[136];
    if (!inputSuffix(c, suffix, sizeof suffix) || !makePath(path, sizeof path, suffix, 120, 120))
        return false;
    con.fd = openPath(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (con.fd < 0)
        return false;
    con.owner = currentThread();
    return true;
}

void closeConsoleInput(unsigned char c)
{
    SConsole& con = gConsoles[c];
    if (con.fd >= 0)
        plat_close(con.fd);
    con.fd = -1;
    con.owner = 0;
}

const char* runInterpreter(const char* line, char key, bool isKey);

// One line without its line feed.
void parseLine(char* line)
{
    // Leading blanks would keep the prefix tests and the command lookup from matching.
    while (*line == ' ')
        ++line;
    char* command = line;
    // An 'x' before "acline" or "ackey" is dropped, so "xacline flush" runs "flush". If neither
    // word follows, the line runs from command, with its 'x' still in place.
    if (*line == 'x')
    {
        ++line;
        while (*line == ' ')
            ++line;
    }
    if (strncasecmp(line, "acline", 6) == 0)
    {
        const char* rest = line + 6;
        while (*rest == ' ')
            ++rest;
        const char* result = runInterpreter(rest, 0, false);
        // Answers go out on console '0' at level 2 and are therefore suppressed while that
        // console's level is 0 or 1.
        mi_printf('0', 2, "~BSS: acline '%s' -> '%s'\n", rest, result != nullptr ? result : "");
        return;
    }
    if (strncasecmp(line, "ackey", 5) == 0)
    {
        const char* rest = line + 5;
        while (*rest == ' ')
            ++rest;
        // The first character after the blanks, or '\0' when the line ends there. It goes to the
        // function of the last command line, which gets null as its line.
        char const key = *rest;
        const char* result = runInterpreter(nullptr, key, true);
        mi_printf('0', 2, "~BSS: ackey '%c' -> '%s'\n", key, result != nullptr ? result : "");
        return;
    }
    const char* result = runInterpreter(command, 0, false);
    mi_printf('0', 2, "~BSS: acline '%s' -> '%s'\n", command, result != nullptr ? result : "");
}

// Appends what the console's input has to the line buffer and runs every
// complete line: 1 when something was read, 0 for nothing, -1 on an error
// (the input is closed).
int readConsoleAndDoCmd(unsigned char c)
{
    SConsole& con = gConsoles[c];
    if (con.fd < 0)
        return -1;
    if (gLineLength >= kLineBuffer)
        gLineLength = 0; // a line that never ends cannot be run
    // The reset above guarantees at least one free byte, so a result of 0 means no input and not a
    // full buffer.
    ssize_t const n = plat_read(con.fd, gLine + gLineLength, static_cast<size_t>(kLineBuffer - gLineLength));
    if (n < 0)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        closeConsoleInput(c);
        return -1;
    }
    if (n == 0)
        return 0;
    // A NUL would cut the line short for the string functions, and a carriage return would cling
    // to the last word. "help\r" becomes "help ", which the prefix search still resolves to
    // "help".
    for (ssize_t i = 0; i < n; ++i)
        if (gLine[gLineLength + i] == '\0' || gLine[gLineLength + i] == '\r')
            gLine[gLineLength + i] = ' ';
    gLineLength += static_cast<int>(n);
    int start = 0;
    // Runs each complete line and keeps the rest. With "flush\nhel" in the buffer, "flush" runs,
    // start becomes 6, and the three bytes "hel" move to the front to wait for their continuation.
    for (int i = 0; i < gLineLength; ++i)
    {
        if (gLine[i] != '\n')
            continue;
        // gLine has no terminators, so each line is copied to get one; the additional byte leaves
        // room for it at any line length.
        char one[kLineBuffer + 1];
        memcpy(one, gLine + start, static_cast<size_t>(i - start));
        one[i - start] = '\0';
        parseLine(one);
        start = i + 1;
    }
    if (start > 0)
    {
        // Source and destination can overlap, which memcpy would not allow.
        memmove(gLine, gLine + start, static_cast<size_t>(gLineLength - start));
        gLineLength -= start;
    }
    return 1;
}

bool openDebugFile()
{
    if (gDebugFd >= 0)
        return true;
    char path[128];
    if (!makePath(path, sizeof path, "/navi/dbglvl", 51, sizeof path - 1))
        return false;
    gDebugFd = openPath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return gDebugFd >= 0;
}

// One byte of the debug-level file: true when one was read.
bool readDebugByte()
{
    // Levels are raw byte values, not digits: a byte 2 sets the default level to 2, while the
    // character '2' (50) is merely remembered as last read. One byte is taken per call, so several
    // waiting bytes are applied one after another and the last valid one stays.
    unsigned char b;
    if (gDebugFd < 0 || plat_read(gDebugFd, &b, 1) != 1)
        return false;
    gLastLevelRead.store(b, std::memory_order_relaxed);
    if (b <= 3)
        gDefaultLevel.store(b, std::memory_order_relaxed);
    return true;
}

// Waits up to ms for the debug-level file and (console >= 0) the console's
// input; reads what came. Nothing read: a pause of 100 ms at most.
void waitForInput(int console, int ms)
{
    if (ms < 1)
        ms = 1;
    struct pollfd fds[2];
    nfds_t n = 0;
    if (gDebugFd >= 0)
        fds[n++] = {gDebugFd, POLLIN, 0};
    if (console >= 0)
    {
        // The input may have been closed after a read error; opening it again here makes the
        // polling thread its owner.
        if (gConsoles[console].fd < 0)
            openConsoleInput(static_cast<unsigned char>(console));
        if (gConsoles[console].fd >= 0)
            fds[n++] = {gConsoles[console].fd, POLLIN, 0};
    }
    int const pause = ms < 100 ? ms : 100;
    // With nothing to wait on, the short pause keeps pollLoop from spinning until its deadline.
    if (n == 0)
    {
        usleep(static_cast<useconds_t>(pause) * 1000u);
        return;
    }
    int const rc = plat_poll(fds, n, ms);
    if (rc < 0)
    {
        usleep(static_cast<useconds_t>(pause) * 1000u);
        return;
    }
    bool got = false;
    for (nfds_t i = 0; i < n; ++i)
    {
        if ((fds[i].revents & POLLIN) == 0)
            continue;
        // The read stands left of the || so that it runs even when got is already true; the other
        // way round, input after a first success would be left unread.
        if (fds[i].fd == gDebugFd)
            got = readDebugByte() || got;
        else
            got = readConsoleAndDoCmd(static_cast<unsigned char>(console)) > 0 || got;
    }
    // Files are always readable: without new bytes, wait a little.
    if (!got)
        usleep(static_cast<useconds_t>(pause) * 1000u);
}

void registerBuiltins();

// console < 0: the debug-level file only. Returns whether the deadline
// passed (false: terminated, or the debug file closed for the level poll).
void pollLoop(int console, int timeoutMs, bool untilDebugClosed)
{
    // Works towards a fixed deadline, because one wait may end early on input or after its pause.
    // A time-out of 0 reads nothing and goes straight to the flush.
    int64_t const deadline = nowMs() + timeoutMs;
    while (!gTerminate.load(std::memory_order_relaxed))
    {
        // Lets a level poll end once mi_terminatePoll has closed the file; a console poll goes on
        // without it.
        if (untilDebugClosed && gDebugFd < 0)
            break;
        int64_t const left = deadline - nowMs();
        if (left <= 0)
            break;
        waitForInput(console, static_cast<int>(left));
    }
    // Runs on every way out, termination included, so the answers of commands run in the loop do
    // not stay queued.
    writeQueuedOutput();
}

// While the debug-level file is closed: opening it, every 100 ms until the
// time-out; the first level read, or -1.
int openDebugWithin(int timeoutMs)
{
    int64_t const deadline = nowMs() + timeoutMs;
    // The open is tried at least once, even with a time-out of 0.
    while (!openDebugFile())
    {
        int64_t const left = deadline - nowMs();
        if (left <= 0 || gTerminate.load(std::memory_order_relaxed))
            return -1;
        usleep(static_cast<useconds_t>(left < 100 ? left : 100) * 1000u);
    }
    // An empty file leaves the remembered level as it was: -1 if none has ever been read.
    readDebugByte();
    return gLastLevelRead.load(std::memory_order_relaxed);
}

// The poll of a console: 0 while terminating, the debug-level file's
// opening while it is closed (polled 0), else the wait for input (polled 1).
int pollConsoleInput(char console, int timeoutMs, int& polled)
{
    polled = 0;
    if (gTerminate.load(std::memory_order_relaxed))
        return 0;
    unsigned char const c = static_cast<unsigned char>(console);
    // Before the debug-level file is considered, so the calling thread owns the input even if this
    // call merely gets as far as opening that file. Commands are not read until a later call finds
    // it open.
    openConsoleInput(c);
    registerBuiltins();
    if (gDebugFd < 0)
        return openDebugWithin(timeoutMs);
    pollLoop(c, timeoutMs, false);
    polled = 1;
    return 0;
}

// --- commands ------------------------------------------------------------

int findExact(const char* name)
{
    // Ignores case. The caller holds LOCK_COMMANDS, and a removed command is found too, so its
    // slot is used again for the same name.
    for (int i = 0; i < kCommands; ++i)
        if (gCommands[i].name[0] != '\0' && strcasecmp(gCommands[i].name, name) == 0)
            return i;
    return -1;
}

// The longest registered name that is a prefix of line; exact: allowed to
// be the whole line.
int findPrefix(const char* line, bool allowExact)
{
    // Needs LOCK_COMMANDS as well. With "input" and "input-all" registered, the line "input-all 3"
    // picks the longer one. No word boundary is required: "flushing" finds "flush".
    int best = -1;
    size_t bestLength = 0;
    size_t const lineLength = strlen(line);
    for (int i = 0; i < kCommands; ++i)
    {
        size_t const n = strlen(gCommands[i].name);
        if (n == 0 || n > lineLength || n <= bestLength || (!allowExact && n == lineLength))
            continue;
        if (strncasecmp(gCommands[i].name, line, n) == 0)
        {
            best = i;
            bestLength = n;
        }
    }
    return best;
}

const char* cmdHelp(const char* line, char)
{
    // The interpreter passes the whole line, which begins with the matched name, so 4 skips
    // "help". A call by key has no line and lists everything.
    const char* text = line != nullptr ? line + 4 : "";
    while (*text == ' ')
        ++text;
    int one = -1;
    {
        // Held for the search alone: the output below goes through mi_printf, which must not run
        // under this lock.
        SLock lock(LOCK_COMMANDS);
        one = findPrefix(text, false);
    }
    if (one >= 0)
    {
        mi_printf('0', 2, "acline cmd '%s' : %s\n", gCommands[one].name,
                  gCommands[one].help != nullptr ? gCommands[one].help : "No debug text");
        return nullptr;
    }
    for (SCommand const& c : gCommands)
        if (c.name[0] != '\0' && c.function != nullptr)
            mi_printf('0', 2, "acline cmd '%s' : %s\n", c.name, c.help != nullptr ? c.help : "No debug text");
    return nullptr;
}

// Parses "setdbglvl f,2", which gives console 'f' level 2; "-1" puts it back to the default.
// Digits 4 to 9 pass the parser but are refused by mi_setConsoleDebugLevel and reported as failed.
// A line without a console or comma is ignored silently.
const char* cmdSetDbgLvl(const char* line, char)
{
    if (line == nullptr)
        return nullptr;
    const char* p = line + 9;
    while (*p == ' ')
        ++p;
    unsigned char const console = static_cast<unsigned char>(*p);
    if (!isprint(console))
        return nullptr;
    ++p;
    while (*p == ' ')
        ++p;
    if (*p != ',')
        return nullptr;
    ++p;
    while (*p == ' ')
        ++p;
    bool ok = false;
    if (p[0] == '-' && p[1] == '1' && (p[2] == '\0' || p[2] == ' '))
        ok = mi_setConsoleDebugLevel(static_cast<char>(console), -1) != 0;
    else if (p[0] >= '0' && p[0] <= '9' && (p[1] == '\0' || p[1] == ' '))
        ok = mi_setConsoleDebugLevel(static_cast<char>(console), p[0] - '0') != 0;
    // Printed at level 0, so the answer appears whatever level console '0' has.
    mi_printf('0', 0, "setDbgLvl: %c %s actual dbglvl %d\n", console, ok ? "ok" : "failed",
              mi_getDebugLevel(static_cast<char>(console)));
    return nullptr;
}

const char* cmdShowDbgLvl(const char*, char)
{
    bool any = false;
    for (int c = 0; c < 256; ++c)
    {
        if (gConsoles[c].level == -1)
            continue;
        any = true;
        mi_printf('0', 2, "Console %c (%d) : set to %d\n", isprint(c) ? c : '?', c, gConsoles[c].level.load());
    }
    if (!any)
        mi_printf('0', 2, "All Consoles at default %d\n", gDefaultLevel.load(std::memory_order_relaxed));
    return nullptr;
}

const char* cmdStats(const char*, char)
{
    mi_statistics s;
    // The counters are copied first because printing them takes buffers and flushes, which changes
    // them. The console totals and the histogram further down are read live and include the lines
    // printed so far.
    mi_getStatistics(&s);
    mi_printf('0', 2, "blockBuffer_OpenCount   %lu\n", s.blockBuffer_OpenCount);
    mi_printf('0', 2, "blockBuffer_WriteCount  %lu\n", s.blockBuffer_WriteCount);
    mi_printf('0', 2, "blockBuffer_openErrors  %lu\n", s.blockBuffer_openErrors);
    mi_printf('0', 2, "blockBuffer_writeErrors %lu\n", s.blockBuffer_writeErrors);
    mi_printf('0', 2, "blockBuffer_WriteIgnoredCount %lu\n", s.blockBuffer_WriteIgnoredCount);
    mi_printf('0', 2, "badWriteVectorEntries %lu\n", s.badWriteVectorEntries);
    mi_printf('0', 2, "lostPrintfErrorCount  %lu\n", s.lostPrintfErrorCount);
    mi_printf('0', 2, "cppStats\n\n");
    mi_printf('0', 2, "noFreeBuffers %lu\n", s.noFreeBuffers);
    mi_printf('0', 2, "noFreeBuffersFlushes %lu\n", s.noFreeBuffersFlushes);
    mi_printf('0', 2, "noBufferAvailable %lu\n", s.noBufferAvailable);
    mi_printf('0', 2, "printfStats\n\n");
    bool any = false;
    for (int c = 0; c < 256; ++c)
    {
        if (gConsoles[c].records == 0)
            continue;
        any = true;
        mi_printf('0', 2, "Console %c (%3d) : %6lu sent %6lu bytes\n", isprint(c) ? c : '?', c,
                  gConsoles[c].records.load(), gConsoles[c].bytes.load());
    }
    if (!any)
        mi_printf('0', 2, "No Consoles active\n");
    for (int i = 0; i < 104; ++i)
        if (peek(gHistogram[i]) != 0)
            mi_printf('0', 2, "outputBufferLengthHistogram[%d] = %lu\n", i, peek(gHistogram[i]));
    return nullptr;
}

const char* cmdConfig(const char*, char)
{
    mi_printf('0', 2, "multiFilename %s, processName %s\n", gRootSet ? gRoot : "NULL",
              gProcessTag[0] != '\0' ? gProcessTag : "NULL");
    mi_printf('0', 2, "MI_C_SUPPORT_MAX_BUFFERS = %d\n", kBuffers);
    mi_printf('0', 2, "MI_MULTICORE_BUFFER_SIZE   = %d\n", kDataSize);
    return nullptr;
}

const char* cmdInputFiles(const char*, char)
{
    bool any = false;
    for (int c = 0; c < 256; ++c)
    {
        if (gConsoles[c].fd < 0)
            continue;
        any = true;
        mi_printf('0', 2, "Console %d : input file %d\n", c, gConsoles[c].fd);
    }
    if (!any)
        mi_printf('0', 2, "No Consoles open for input\n");
    return nullptr;
}

const char* cmdFlush(const char*, char)
{
    // Queued before the flush so that the message leaves in the same batch.
    mi_printf('0', 2, "Flush output buffer\n");
    writeQueuedOutput();
    return nullptr;
}

const char* cmdInput(const char* line, char)
{
    if (line == nullptr)
        return nullptr;
    // Skips "input"; "input f" then reads from console 'f'. Just the number of bytes is reported,
    // not their text, and it is -1 when that input is closed or belongs to another thread.
    const char* p = line + 5;
    while (*p == ' ')
        ++p;
    if (!isprint(static_cast<unsigned char>(*p)))
        return nullptr;
    char buffer[1024];
    int const n = mi_readConsole(*p, buffer, sizeof buffer);
    mi_printf('0', 2, "input from console %c, read %d of %d\n", *p, n, static_cast<int>(sizeof buffer));
    return nullptr;
}

const char* cmdPrintTest(const char*, char)
{
    mi_printf('0', 2, "Print Test for Buffer size %d\n", kDataSize);
    // One record of each length from 1 to 102, the last byte a line feed. Record 4 is "456" and
    // the line feed: the digits are (i + 4) % 10 for i from 0 to 2.
    for (int record = 1; record <= kDataSize; ++record)
    {
        unsigned char* b = mi_getMulticoreBuffer();
        if (b == nullptr)
        {
            mi_printf('0', 2, "could not get buffer on %d\n", record);
            continue;
        }
        for (int i = 0; i < record - 1; ++i)
            b[i] = static_cast<unsigned char>('0' + (i + record) % 10);
        b[record - 1] = '\n';
        int const stts = mi_multicoreLogBuffer('0', record, b);
        if (stts != 1)
            mi_printf('0', 2, "mi_multicoreLogBuffer stts %d, length %d (%d)\n", stts, record, kDataSize);
    }
    return "print test completed";
}

const char* cmdCheckLocks(const char*, char)
{
    return "check Locks completed";
}

void registerHelp()
{
    if (gHelpRegistered)
        return;
    gHelpRegistered = true;
    acline_set_function("help", cmdHelp, "help for specified, or all acline commands");
}

// Runs once, at the first poll. A function registered earlier under one of these names is replaced
// then; one registered afterwards replaces the built-in and stays.
void registerBuiltins()
{
    if (gBuiltinsRegistered)
        return;
    gBuiltinsRegistered = true;
    registerHelp();
    acline_set_function("setdbglvl", cmdSetDbgLvl, "set console specific debug level");
    acline_set_function("showdbglvl", cmdShowDbgLvl, "print console specific debug levels");
    acline_set_function("Cout-stats", cmdStats, "print console statistics");
    acline_set_function("Config", cmdConfig, "Multicore API configuration");
    acline_set_function("Cin-files", cmdInputFiles, "print consoles open for input");
    acline_set_function("flush", cmdFlush, "flush output buffers");
    acline_set_function("input", cmdInput, "read input from console file ");
    acline_set_function("print-test", cmdPrintTest, "print test for buffers");
    acline_set_function("check-locks", cmdCheckLocks, "dump the checkLocks table");
}

const char* runInterpreter(const char* line, char key, bool isKey)
{
    registerHelp();
    acline_function_t function = nullptr;
    if (!isKey)
    {
        int found = -1;
        {
            // The function pointer is copied under the lock and called after it, so a command may
            // itself print or register commands. An exact name wins over a prefix, and the longest
            // prefix over shorter ones.
            SLock lock(LOCK_COMMANDS);
            found = findExact(line);
            if (found < 0)
                found = findPrefix(line, true);
            function = found >= 0 ? gCommands[found].function : nullptr;
        }
        if (found < 0)
            mi_printf('f', 2, "unknown acline cmd '%s'\n", line);
        else if (function == nullptr)
            mi_printf('f', 2, "acline cmd '%s' (prefix '%s') removed\n", line, gCommands[found].name);
        // Stored even when null, so after an unknown or removed command a key gives the error text
        // instead of reaching an older function.
        gLastFunction = function;
    }
    else
        function = gLastFunction;
    if (function == nullptr)
        return "ERROR : No acline command found";
    // The function gets the full line, name included, and must skip its own name; for a key the
    // line is null.
    return function(line, key);
}

} // namespace

extern "C"
{

    unsigned char* mi_getMulticoreBuffer(void)
    {
        SLock lock(LOCK_POOL);
        // The second pass sees what the flush of the first has released. If all buffers are BUSY,
        // nothing can be released and the caller gets null.
        for (int pass = 0; pass < 2; ++pass)
        {
            bool queued = false;
            for (SBuffer& b : gBuffers)
            {
                int32_t const s = b.state.load(std::memory_order_acquire);
                if (s == FREE)
                {
                    b.state.store(BUSY, std::memory_order_relaxed);
                    b.endMarker = kEndMarker;
                    return b.data;
                }
                // QUEUED buffers are the ones a flush can win back. A state outside the four known
                // values means the word was overwritten, and the buffer is taken out of use.
                if (s == QUEUED)
                    queued = true;
                else if (s != BUSY && s != INVALID)
                    b.state.store(INVALID, std::memory_order_relaxed);
            }
            if (pass == 1)
                break;
            bump(gStats.noFreeBuffers);
            if (queued)
            {
                // Takes LOCK_OUTPUT while LOCK_POOL is held, which fixes the order in which the
                // two must be taken.
                writeQueuedOutput();
                bump(gStats.noFreeBuffersFlushes);
            }
        }
        bump(gStats.noBufferAvailable);
        return nullptr;
    }

    int mi_multicoreLogBuffer(char console, int length, unsigned char* data)
    {
        SBuffer* b = bufferOf(data);
        // Requiring BUSY refuses a buffer handed in twice, which would otherwise get two entries
        // in the vector.
        if (b == nullptr || b->state.load(std::memory_order_acquire) != BUSY)
            return 0;
        unsigned char c = static_cast<unsigned char>(console);
        // The record is kept but goes to console 'z', and is counted there as well.
        if (!consoleIsValid(c))
            c = 'z';
        if (length > kDataSize)
            length = kDataSize;
        if (length < 0)
            length = 0;
        bump(gHistogram[length]);
        // A length of 0 or below gives the buffer back without writing a record: the way to return
        // one that is not needed.
        if (length == 0)
        {
            b->state.store(FREE, std::memory_order_release);
            return 1;
        }
        b->console = c;
        b->length = static_cast<uint8_t>(length);
        gConsoles[c].records.fetch_add(1, std::memory_order_relaxed);
        gConsoles[c].bytes.fetch_add(static_cast<unsigned long>(length), std::memory_order_relaxed);
        // The two added bytes are the console and length fields that precede the data in the
        // record.
        miInternal_writeBuffer(b, static_cast<unsigned>(length) + 2u);
        return 1;
    }

    int mi_consoleValid(char console)
    {
        return consoleIsValid(static_cast<unsigned char>(console)) ? 1 : 0;
    }

    int mi_getBufferSize(void)
    {
        return kDataSize;
    }

    int mi_pollConsole(char console, int timeoutMs)
    {
        int polled = 0;
        int const r = pollConsoleInput(console, timeoutMs, polled);
        // After a real wait the answer says whether the debug-level file is still open; otherwise
        // r is passed on, the level or -1 from trying to open it, or 0 while terminating.
        return polled != 0 ? (gDebugFd >= 0 ? 1 : 0) : r;
    }

    int mi_poll(char console, int timeoutMs)
    {
        int polled = 0;
        int const r = pollConsoleInput(console, timeoutMs, polled);
        return polled != 0 ? gLastLevelRead.load(std::memory_order_relaxed) : r;
    }

    int mi_pollDebugLevel(int timeoutMs)
    {
        if (gTerminate.load(std::memory_order_relaxed))
            return 0;
        registerBuiltins();
        if (gDebugFd < 0)
            return openDebugWithin(timeoutMs);
        // Console -1 leaves console input out of the wait.
        pollLoop(-1, timeoutMs, true);
        return gLastLevelRead.load(std::memory_order_relaxed);
    }

    void mi_terminatePoll(void)
    {
        // Polls notice the flag between two waits, and it stays set until mi_reset. The interval
        // of 1 ms makes later records go out almost at once, as no poll will flush them any more.
        gTerminate.store(true, std::memory_order_relaxed);
        gFlushIntervalMs.store(1, std::memory_order_relaxed);
        if (gDebugFd >= 0)
            plat_close(gDebugFd);
        gDebugFd = -1;
    }

    int mi_vprintf(char console, int level, const char* format, va_list args)
    {
        unsigned char const c = static_cast<unsigned char>(console);
        // A record suppressed by its level is a success and uses no buffer.
        if (levelOf(c) < level)
            return 1;
        // From here each path must end in mi_multicoreLogBuffer, or the buffer would stay BUSY and
        // be lost to the pool.
        unsigned char* b = mi_getMulticoreBuffer();
        if (b == nullptr)
        {
            bump(gStats.lostPrintfErrorCount);
            return 0;
        }
        // Formatted aside, because snprintf needs a byte for the terminator and a record may use
        // all 102 data bytes.
        char text[kDataSize + 1];
        int pos = 0;
        int const flags = gConsoles[c].flags;
        if (flags & 1)
        {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // Seconds with at least five digits, then milliseconds: 12 s and 34 ms give "00012.034
            // ".
            pos += snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "%5.5lu.%03d ",
                            static_cast<unsigned long>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000));
        }
        // snprintf returns the length it would have needed, so pos can pass the end of text.
        // Testing it before each further piece keeps the size subtraction from wrapping round.
        if ((flags & 2) && pos < kDataSize)
            pos += snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "%s ", processTag());
        if ((flags & 4) && pos < kDataSize)
        {
            pid_t const tid = currentThread();
            if (tid >= 0 && tid < kThreadNames && gThreadNames[tid][0] != '\0')
                pos += snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "[%6s] ", gThreadNames[tid]);
            else
                pos += snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "[%.3d] ", static_cast<int>(tid));
        }
        int length = 0;
        if (pos < kDataSize)
        {
            int const n = vsnprintf(text + pos, sizeof text - static_cast<size_t>(pos), format, args);
            // Taken only if it fits whole: a prefix of 10 and a text of 93 make 103 and are
            // rejected, not cut. Length then stays 0, as it also does for an empty text without
            // prefix.
            if (n >= 0 && pos + n <= kDataSize)
                length = pos + n;
        }
        if (length == 0)
        {
            bump(gStats.lostPrintfErrorCount);
            // Shows the format string in place of the formatted text, so the failing call can be
            // recognised. If even that does not fit, the bare notice replaces the prefixes too.
            int const n = pos < kDataSize
                              ? snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "DATA LOST %10s\n", format)
                              : -1;
            if (n >= 0 && pos + n <= kDataSize)
                length = pos + n;
            else
                length = snprintf(text, sizeof text, "DATA LOST\n");
        }
        // Ends the record with a line feed when there is room; a text of exactly 102 bytes goes
        // out without one.
        if (length > 0 && text[length - 1] != '\n' && length < kDataSize)
            text[length++] = '\n';
        memcpy(b, text, static_cast<size_t>(length));
        if (mi_multicoreLogBuffer(console, length, b) != 1)
        {
            bump(gStats.lostPrintfErrorCount);
            return 0;
        }
        return 1;
    }

    int mi_printf(char console, int level, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        int const r = mi_vprintf(console, level, format, args);
        va_end(args);
        return r;
    }

    int mi_readConsole(char console, char* buffer, int size)
    {
        SConsole& con = gConsoles[static_cast<unsigned char>(console)];
        if (con.fd < 0 || con.owner != currentThread() || buffer == nullptr || size <= 0)
            return -1;
        ssize_t const n = plat_read(con.fd, buffer, static_cast<size_t>(size));
        // No data on the non-blocking descriptor is a normal 0; other errors give -1 and leave the
        // input open.
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        return static_cast<int>(n);
    }

    void mi_closeConsole(char console)
    {
        closeConsoleInput(static_cast<unsigned char>(console));
    }

    int acline_set_function(const char* name, acline_function_t function, const char* help)
    {
        if (name == nullptr || strlen(name) > static_cast<size_t>(kCommandName))
        {
            mi_printf('f', 1, "acline_set_function('%s') failed, prefix too long\n", name != nullptr ? name : "");
            return 0;
        }
        // An existing name is updated in place, so each name has one slot. A null function removes
        // the command but keeps its name and slot.
        int index = -1;
        acline_function_t previous = nullptr;
        {
            SLock lock(LOCK_COMMANDS);
            index = findExact(name);
            if (index < 0)
            {
                for (int i = 0; i < kCommands && index < 0; ++i)
                    if (gCommands[i].name[0] == '\0')
                        index = i;
                if (index >= 0)
                    snprintf(gCommands[index].name, sizeof gCommands[index].name, "%s", name);
            }
            if (index >= 0)
            {
                previous = gCommands[index].function;
                gCommands[index].function = function;
                gCommands[index].help = help;
            }
        }
        if (index < 0)
        {
            mi_printf('f', 1, "acline_set_function('%s') failed, no free entries\n", name);
            return 0;
        }
        // Registering the same function again, or one for a new or removed name, is silent.
        if (previous != nullptr && previous != function)
            mi_printf('f', 1, "acline_set_function('%s'): change function from %p to %p\n", name,
                      reinterpret_cast<void*>(previous), reinterpret_cast<void*>(function));
        return 1;
    }

    void mi_setRoot(const char* newRoot)
    {
        // Keeps a flush from running while root and descriptor change. Records still queued go to
        // the file under the new root; the debug-level file and console inputs already open stay
        // as they are.
        SLock lock(LOCK_OUTPUT);
        gRootSet = newRoot != nullptr;
        gRootLength = newRoot != nullptr ? strlen(newRoot) : 0;
        snprintf(gRoot, sizeof gRoot, "%s", newRoot != nullptr ? newRoot : "");
        if (gOutputFd >= 0)
            plat_close(gOutputFd);
        gOutputFd = -1;
    }

    void mi_setProcessName(const char* name)
    {
        if (name == nullptr || name[0] == '\0')
        {
            snprintf(gProcessTag, sizeof gProcessTag, "%d", static_cast<int>(getpid()));
            return;
        }
        size_t const n = strlen(name);
        // Keeps the last nine characters of a longer name: "navigation-core" becomes "tion-core".
        snprintf(gProcessTag, sizeof gProcessTag, "%s", n > 9 ? name + n - 9 : name);
    }

    void mi_setConsoleFlags(char console, int flags)
    {
        gConsoles[static_cast<unsigned char>(console)].flags = flags;
    }

    void mi_setThreadName(int id, const char* name)
    {
        // Other ids are ignored and show as numbers in the records; null clears a name, and longer
        // names are cut to 15 characters.
        if (id >= 0 && id < kThreadNames)
            snprintf(gThreadNames[id], sizeof gThreadNames[id], "%s", name != nullptr ? name : "");
    }

    int mi_setDefaultDebugLevel(int level)
    {
        if (level < 0 || level > 3)
            return 0;
        gDefaultLevel.store(level, std::memory_order_relaxed);
        return 1;
    }

    int mi_setConsoleDebugLevel(char console, int level)
    {
        if (level < -1 || level > 3)
            return 0;
        gConsoles[static_cast<unsigned char>(console)].level = level;
        return 1;
    }

    int mi_getDefaultDebugLevel(void)
    {
        return gDefaultLevel.load(std::memory_order_relaxed);
    }

    int mi_getDebugLevel(char console)
    {
        return levelOf(static_cast<unsigned char>(console));
    }

    void mi_setFlushInterval(int ms)
    {
        gFlushIntervalMs.store(ms > kMaxFlushMs ? kMaxFlushMs : (ms < 0 ? 0 : ms), std::memory_order_relaxed);
    }

    void mi_flush(void)
    {
        writeQueuedOutput();
    }

    int GNLoggerActive(void)
    {
        // The open is tried once until mi_reset, so a logger that appears later goes unnoticed.
        // Each call then probes an open descriptor with a write of zero bytes.
        if (!gLoggerTried)
        {
            gLoggerTried = true;
            char path[128];
            if (makePath(path, sizeof path, "/st10/0", 56, sizeof path - 1))
            {
                gLoggerFd = openPath(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (gLoggerFd < 0)
                    bump(gStats.blockBuffer_openErrors);
            }
        }
        return gLoggerFd >= 0 && plat_write(gLoggerFd, "", 0) == 0 ? 1 : 0;
    }

    void mi_reset(void)
    {
        // The order of the other paths: a buffer taken from the pool may flush the output.
        SLock pool(LOCK_POOL);
        SLock output(LOCK_OUTPUT);
        SLock commands(LOCK_COMMANDS);
        for (int fd : {gOutputFd, gDebugFd.load(), gLoggerFd})
            if (fd >= 0)
                plat_close(fd);
        gOutputFd = -1;
        gDebugFd.store(-1);
        gLoggerFd = -1;
        gLoggerTried = false;
        for (int c = 0; c < 256; ++c)
        {
            closeConsoleInput(static_cast<unsigned char>(c));
            gConsoles[c].flags.store(0);
            gConsoles[c].level.store(-1);
            gConsoles[c].records.store(0);
            gConsoles[c].bytes.store(0);
        }
        // Also takes back BUSY and INVALID buffers, so a data pointer obtained before the reset
        // must no longer be used. Queued records are dropped unwritten when the vector count is
        // cleared.
        for (SBuffer& b : gBuffers)
            b.state.store(FREE, std::memory_order_release);
        gVectorCount = 0;
        gVectorBytes = 0;
        gLastWriteMs = 0;
        gFlushIntervalMs.store(500);
        gDefaultLevel.store(0);
        gLastLevelRead.store(-1);
        memset(gHistogram, 0, sizeof gHistogram);
        memset(&gStats, 0, sizeof gStats);
        // Zeroed names make every slot free, and clearing the two flags below lets the next poll
        // register the built-in commands again.
        memset(gCommands, 0, sizeof gCommands);
        gLastFunction = nullptr;
        gHelpRegistered = false;
        gBuiltinsRegistered = false;
        memset(gThreadNames, 0, sizeof gThreadNames);
        memset(gProcessTag, 0, sizeof gProcessTag);
        gLineLength = 0;
        gRootSet = false;
        gRootLength = 0;
        gRoot[0] = '\0';
        gTerminate.store(false);
    }

    void mi_getStatistics(struct mi_statistics* statistics)
    {
        if (statistics == nullptr)
            return;
        // Each counter is read by itself, so while other threads write records the values need not
        // belong to one moment.
        statistics->noFreeBuffers = peek(gStats.noFreeBuffers);
        statistics->noFreeBuffersFlushes = peek(gStats.noFreeBuffersFlushes);
        statistics->noBufferAvailable = peek(gStats.noBufferAvailable);
        statistics->blockBuffer_OpenCount = peek(gStats.blockBuffer_OpenCount);
        statistics->blockBuffer_WriteCount = peek(gStats.blockBuffer_WriteCount);
        statistics->blockBuffer_openErrors = peek(gStats.blockBuffer_openErrors);
        statistics->blockBuffer_writeErrors = peek(gStats.blockBuffer_writeErrors);
        statistics->blockBuffer_WriteIgnoredCount = peek(gStats.blockBuffer_WriteIgnoredCount);
        statistics->badWriteVectorEntries = peek(gStats.badWriteVectorEntries);
        statistics->lostPrintfErrorCount = peek(gStats.lostPrintfErrorCount);
    }
}
