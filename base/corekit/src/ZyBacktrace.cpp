/*
 * Writes the current call stack and the list of mapped files of the process into a text file. Both
 * public entry points end in writeBacktrace, which holds sLock while it takes the frames, renders
 * the map, builds the file name and writes through CFileWriter. The installed callback, guarded by
 * the same lock, supplies the file name and process line for doBacktrace, while doBacktraceNoAlloc
 * has them formatted from the process id. /proc/self/maps is walked twice, once to count objects
 * and choose a buffer, once to render them.
 */
#include <corekit/ZyBacktrace.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyString.hpp>

#include "ZyBacktracePrivate.hpp"

#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kMaxFrames = 100;
constexpr int kStackMapObjects = 27;
constexpr int kMaxMapObjects = 50;
// One rendered object takes at most 130 characters: two 16-digit addresses, a dash, a space, up to
// 95 characters of name and a newline. A longer SMapObject::name needs a larger value here.
constexpr std::size_t kBytesPerObject = 150;
// Must hold kStackMapObjects entries: 27 * 150 = 4050 bytes, which fits in 4096.
constexpr std::size_t kStackMapSize = 4096;

// Recursive: the information callback or an allocation failure inside
// the writer may come back here on the same thread.
pthread_mutex_t sLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Fallback callback: returns the process line and hands the file's base name back through
// baseName, for example PID1234.
CZyString defaultInfos(CZyString& baseName)
{
    char name[32];
    std::snprintf(name, sizeof(name), "PID%d", static_cast<int>(getpid()));
    baseName = CZyString(name);
    char line[64];
    std::snprintf(line, sizeof(line), "TID: %d PID: %d", plat_thread_self(), static_cast<int>(getpid()));
    return CZyString(line);
}

// Never null, since setInfos puts defaultInfos back for a null callback; writeBacktrace relies on
// that and calls it unchecked.
ZyBacktrace::tInfoCallback sInfoCallback = &defaultInfos;

// The first backtrace() loads the unwinder, which allocates: do it at
// load time so that the exhaustion path later does not.
struct SUnwinderPreload
{
    SUnwinderPreload()
    {
        void* frame[1];
        (void)backtrace(frame, 1);
    }
} sUnwinderPreload;

// Unbuffered writer into a file descriptor through a small stack buffer.
class CFileWriter
{
public:
    explicit CFileWriter(int fd) : mFd(fd), mUsed(0) {}
    ~CFileWriter() { flush(); }

    // Copies in pieces and flushes whenever the buffer is full. With an empty buffer, 1500 bytes
    // go in as 1024, then a flush, then 476 that wait for the next flush.
    void put(const char* text, std::size_t length)
    {
        while (length > 0)
        {
            if (mUsed == sizeof(mBuffer))
            {
                flush();
            }
            std::size_t n = sizeof(mBuffer) - mUsed;
            if (n > length)
            {
                n = length;
            }
            std::memcpy(mBuffer + mUsed, text, n);
            mUsed += n;
            text += n;
            length -= n;
        }
    }

    void put(const char* text) { put(text, std::strlen(text)); }

    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1200];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        if (n > 0)
        {
            // vsnprintf returns the length the whole text would have had, so a cut line counts as
            // the 1199 characters that are really there.
            put(line, static_cast<std::size_t>(n) < sizeof(line) ? static_cast<std::size_t>(n) : sizeof(line) - 1);
        }
    }

    void flush()
    {
        std::size_t done = 0;
        while (done < mUsed)
        {
            const ssize_t n = ::write(mFd, mBuffer + done, mUsed - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Emptied even after a failed write: the rest is dropped, and put, which needs room after
        // a flush, cannot loop forever.
        mUsed = 0;
    }

private:
    int mFd;
    std::size_t mUsed;
    char mBuffer[1024];
};

struct SMapObject
{
    unsigned long start;
    unsigned long end;
    char name[96];
};

// Walks /proc/self/maps and calls visit once per file-backed object with
// its whole address range; reads through a stack buffer only.
template <typename Visit> void forEachMappedObject(Visit visit)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    char chunk[2048];
    char line[512];
    std::size_t used = 0;
    // The object being gathered; it goes to visit once a line with another path shows that it is
    // complete.
    SMapObject current = {0, 0, {0}};
    bool haveCurrent = false;
    auto handleLine = [&](char* text)
    {
        unsigned long start = 0;
        unsigned long end = 0;
        int pathStart = 0;
        // %n does not count in the result of sscanf, so 2 means that both addresses were read, and
        // pathStart stays 0 if the line ends too early. For a line without a path it points at the
        // terminator, which the next test rejects.
        if (std::sscanf(text, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathStart) < 2 || pathStart <= 0)
        {
            return;
        }
        const char* path = text + pathStart;
        if (path[0] != '/')
        {
            return; // anonymous memory, stacks, vdso
        }
        // Segments of one file follow each other in the address-ordered listing, so they merge:
        // 1000-2000 and 2000-3000 of the same path become 1000-3000. The comparison stops after 95
        // characters because the stored name is cut there.
        if (haveCurrent && std::strncmp(current.name, path, sizeof(current.name) - 1) == 0)
        {
            if (end > current.end)
            {
                current.end = end;
            }
            return;
        }
        if (haveCurrent)
        {
            visit(current);
        }
        current.start = start;
        current.end = end;
        std::snprintf(current.name, sizeof(current.name), "%s", path);
        haveCurrent = true;
    };
    ssize_t got;
    // line and used outlive a chunk, so a line split between two reads is joined again. An
    // interrupted read gives -1, which skips the inner loop and tries again.
    while ((got = ::read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))
    {
        for (ssize_t i = 0; i < got; ++i)
        {
            if (chunk[i] == '\n')
            {
                line[used] = '\0';
                handleLine(line);
                used = 0;
            }
            else if (used < sizeof(line) - 1)
            {
                line[used++] = chunk[i];
            }
        }
    }
    ::close(fd);
    // No later line follows the last object to trigger its visit.
    if (haveCurrent)
    {
        visit(current);
    }
}

// Renders at most maxObjects objects into buffer; returns the text length.
std::size_t renderMap(char* buffer, std::size_t size, int maxObjects)
{
    std::size_t used = 0;
    int count = 0;
    // Leaves a valid empty string if no object is visited; size must be at least 1.
    buffer[0] = '\0';
    forEachMappedObject(
        [&](const SMapObject& object)
        {
            // The map can grow between counting and rendering, so both limits are checked for each
            // object.
            if (count >= maxObjects || used + 1 >= size)
            {
                return;
            }
            const int n =
                std::snprintf(buffer + used, size - used, "%016lx-%016lx %s\n", object.start, object.end, object.name);
            if (n > 0)
            {
                // A cut entry counts as what fitted: used becomes size - 1, and the test above
                // then stops later entries.
                used += static_cast<std::size_t>(n) < size - used ? static_cast<std::size_t>(n) : size - used - 1;
            }
            ++count;
        });
    return used;
}

int countMappedObjects()
{
    int count = 0;
    forEachMappedObject([&](const SMapObject&) { ++count; });
    return count;
}

int openBacktraceFile(const char* path, bool append)
{
    // Never follow a planted link, never block on a FIFO, never write
    // into anything but a regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (append)
    {
        flags |= O_APPEND;
    }
    int fd;
    do
    {
        fd = ::open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        return -1;
    }
    struct stat st;
    // Asking the open descriptor tests the very file that will be written, whatever the path names
    // by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct SLockGuard
{
    SLockGuard() { pthread_mutex_lock(&sLock); }
    ~SLockGuard() { pthread_mutex_unlock(&sLock); }
};
} // namespace

namespace ZyPrivate
{
// The result may be the environment's string, a literal or buffer itself, so callers must use the
// returned pointer and keep buffer alive as long. The environment variable wins, even when empty;
// next comes the node's directory, then /tmp.
const char* getBacktraceDirectory(char* buffer, std::size_t size)
{
    const char* dir = std::getenv("ZY_ASSERTION_BACKTRACE_DIR");
    if (dir != nullptr)
    {
        return dir;
    }
    // The node's shared-memory directory of the platform world.
    const char* runtime = plat_runtime_dir();
    const char* node = plat_node_name();
    if (runtime == nullptr || runtime[0] == '\0' || node == nullptr || node[0] == '\0')
    {
        return "/tmp";
    }
    const int n = std::snprintf(buffer, size, "%s/nodes/%s/shm", runtime, node);
    // A path that does not fit is given up rather than used in cut form.
    if (n <= 0 || static_cast<std::size_t>(n) >= size)
    {
        return "/tmp";
    }
    return buffer;
}

void writeBacktrace(const char* info, const char* directory, const char* extension, bool append, bool withCallback)
{
    // Held to the end so that reports of several threads do not mix.
    SLockGuard guard;

    void* frames[kMaxFrames];
    const int frameCount = backtrace(frames, kMaxFrames);

    char stackMap[kStackMapSize];
    char* heapMap = nullptr;
    const char* mapText = nullptr;
    const int objects = countMappedObjects();
    // Up to 27 objects are rendered on the stack. With 30 objects, 150 * 30 = 4500 bytes are
    // allocated; with 80, the list is cut to 50 entries in 7500 bytes.
    if (objects > 0 && objects <= kStackMapObjects)
    {
        renderMap(stackMap, sizeof(stackMap), kStackMapObjects);
        mapText = stackMap;
    }
    else if (objects > kStackMapObjects)
    {
        const int shown = objects < kMaxMapObjects ? objects : kMaxMapObjects;
        const std::size_t size = kBytesPerObject * static_cast<std::size_t>(shown);
        heapMap = static_cast<char*>(std::malloc(size));
        // If the allocation fails, the report is still written, just without the map.
        if (heapMap != nullptr)
        {
            renderMap(heapMap, size, shown);
            mapText = heapMap;
        }
    }

    const int pid = static_cast<int>(getpid());
    char path[1024];
    char processLine[1100];
    int pathLength;
    if (withCallback)
    {
        CZyString baseName;
        // The callback fills baseName as a side effect, so it has to run before the path is built.
        const CZyString line = sInfoCallback(baseName);
        pathLength = std::snprintf(path, sizeof(path), "%s/%s.%s", directory, baseName.getBuffer(), extension);
        std::snprintf(processLine, sizeof(processLine), "\n%s\n", line.getBuffer());
    }
    else
    {
        pathLength = std::snprintf(path, sizeof(path), "%s/PID%d.%s", directory, pid, extension);
        std::snprintf(processLine, sizeof(processLine), "\nTID: %d PID: %d\n", plat_thread_self(), pid);
    }

    // snprintf reports the full length, so a path too long for the buffer counts as an open
    // failure instead of naming some other file.
    const int fd =
        (pathLength > 0 && static_cast<std::size_t>(pathLength) < sizeof(path)) ? openBacktraceFile(path, append) : -1;
    if (fd < 0)
    {
        std::printf("Cannot open %s\n", path);
        std::fflush(stdout);
    }
    else
    {
        {
            // The inner scope ends the writer, and with it the last flush, before the descriptor
            // is closed.
            CFileWriter out(fd);
            out.put("\n[QNX backtrace] INFO - ");
            out.put(info);
            out.put("\n");
            out.put(processLine);
            out.put("data below is the actual callstack created with QNX libbacktrace.so\n");
            out.put("usable for analysis with proper project MAP file\n\n");
            for (int i = 0; i < frameCount; ++i)
            {
                if (i % 6 == 0)
                {
                    out.put("\n");
                }
                out.printf("%08lX ", reinterpret_cast<unsigned long>(frames[i]));
            }
            if (mapText != nullptr)
            {
                out.put("\n\n");
                out.put(mapText);
                out.put("\n\n");
            }
        }
        ::close(fd);
    }
    std::free(heapMap);
}
} // namespace ZyPrivate

namespace ZyBacktrace
{
// Waits for a report running in another thread, since that one holds sLock while it uses the
// callback.
void setInfos(tInfoCallback callback)
{
    SLockGuard guard;
    sInfoCallback = callback != nullptr ? callback : &defaultInfos;
}

void doBacktrace(const CZyString& info, const CZyString& directory, const CZyString& extension, bool append)
{
    ZyPrivate::writeBacktrace(info.getBuffer(), directory.getBuffer(), extension.getBuffer(), append, true);
}

// Takes plain C strings and passes withCallback as false, so neither the callback nor its
// CZyString objects are involved.
void doBacktraceNoAlloc(const char* info, const char* directory, const char* extension, bool append)
{
    if (info == nullptr || directory == nullptr || extension == nullptr)
    {
        doCheapAssert(__LINE__, "ZyBacktrace");
        return;
    }
    ZyPrivate::writeBacktrace(info, directory, extension, append, false);
}
} // namespace ZyBacktrace
