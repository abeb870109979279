// The file-transfer service and the transfer root: every path of a PC is
// resolved beneath the root by the kernel (openat2), never by looking at
// its text.
#include "Daemon.hpp"

#include <corekit_net/ZyIOStallWatch.hpp>
#include <plat/neutrino.h>

#include <linux/openat2.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>

namespace pcbridge
{
namespace
{
int gRoot = -1;

// Content is read under one stall deadline per this many bytes.
std::size_t const kContentSlice = 1u << 20;
std::size_t const kPiece = 4096;

std::string relative(std::string const& path)
{
    std::size_t const b = path.find_first_not_of('/');
    return b == std::string::npos ? std::string(".") : path.substr(b);
}
} // namespace

bool openTransferRoot(std::string const& dir)
{
    // Missing parents are made too; the root itself is private to the daemon.
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
    {
        mkdir(dir.substr(0, at).c_str(), 0755);
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    {
        return false;
    }
    gRoot = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return gRoot >= 0;
}

int openBeneathRoot(std::string const& path, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string const rel = relative(path);
    long const fd = syscall(SYS_openat2, gRoot, rel.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

namespace
{
class CommandBridge : public Bridge
{
public:
    explicit CommandBridge(Handle* h) : Bridge(h) {}

    void describe(std::string&) const override {}

    void run() override
    {
        logMsg(0, "CommandThread started - %s %d", mHandle->peerText().c_str(), plat_thread_self());
        // No opening here: the deadline runs from each request's first byte.
        frameDone(*mHandle);
        while (mContinue)
        {
            CommandRequest r;
            if (!readRequest(&r))
            {
                break;
            }
            serve(r);
        }
        logMsg(1, "CommandThread stopped - %s", mHandle->peerText().c_str());
    }

private:
    bool readRequest(CommandRequest* r)
    {
        char buf[kCommandRequestMax + 1];
        std::size_t n = 0;
        pollfd p{mHandle->sock, POLLIN, 0};
        while (poll(&p, 1, -1) < 0)
        {
            if (errno != EINTR)
            {
                return false;
            }
        }
        stallGuard().watch(mHandle->stall, ZyIO::stallTimeoutMs());
        mHandle->watching = true;
        // Byte by byte: the content of a DOWNLOAD follows at once.
        for (;;)
        {
            if (n == kCommandRequestMax)
            {
                logWarn(1, "CommandThread: request above %zu bytes", kCommandRequestMax);
                return false;
            }
            ssize_t const got = recv(mHandle->sock, buf + n, 1, 0);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got <= 0)
            {
                return false;
            }
            ++n;
            if (n >= 4 && std::memcmp(buf + n - 4, "\r\n\r\n", 4) == 0)
            {
                break;
            }
            if (n == 2 && std::memcmp(buf, "\r\n", 2) == 0)
            {
                break;
            }
        }
        frameDone(*mHandle);
        std::size_t used = 0;
        if (n == 2)
        {
            logWarn(0, "No command specified");
            return false;
        }
        if (parseCommandRequest(buf, n, r, &used) != CommandParse::OK)
        {
            logWarn(0, "CommandThread: malformed request");
            return false;
        }
        logMsg(1, "Command: %s", r->command.c_str());
        for (auto const& h : r->headers)
        {
            logMsg(2, "  %s: %s", h.first.c_str(), h.second.c_str());
        }
        return true;
    }

    void serve(CommandRequest const& r)
    {
        if (r.command.compare(0, 8, "DOWNLOAD") == 0)
        {
            receive(r);
        }
        else if (r.command.compare(0, 6, "UPLOAD") == 0)
        {
            send(r);
        }
        else
        {
            logWarn(0, "Unknown command");
            mContinue = false;
        }
    }

    bool answer(std::string const& text) { return sendBytes(*mHandle, text.data(), text.size()); }

    void error(char const* fmt, std::string const& file)
    {
        char text[1200];
        snprintf(text, sizeof text, fmt, file.c_str());
        logWarn(1, "CommandThread: %s", text);
        answer(std::string("ERROR\r\nMESSAGE: ") + text + "\r\n\r\n");
        mContinue = false;
    }

    static bool lengthOf(std::string const& text, long* out)
    {
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        {
            return false;
        }
        long const v = strtol(text.c_str(), nullptr, 10);
        if (v > 0x7FFFFFFFL)
        {
            return false;
        }
        *out = v;
        return true;
    }

    // The content goes to a temporary file beside FILE, which replaces FILE
    // only once every byte arrived: a failed transfer leaves FILE as it was.
    void receive(CommandRequest const& r)
    {
        auto const len = r.headers.find("LENGTH");
        if (len == r.headers.end())
        {
            error("LENGTH field missing in request", "");
            return;
        }
        auto const f = r.headers.find("FILE");
        if (f == r.headers.end())
        {
            error("FILE field missing in request", "");
            return;
        }
        std::string const& file = f->second;
        long length = 0;
        if (!lengthOf(len->second, &length))
        {
            error("LENGTH field invalid in request", "");
            return;
        }
        std::string const rel = relative(file);
        std::size_t const slash = rel.rfind('/');
        std::string const dir = slash == std::string::npos ? std::string(".") : rel.substr(0, slash);
        std::string const base = slash == std::string::npos ? rel : rel.substr(slash + 1);
        int const dirFd =
            base.empty() || base == "." || base == ".." ? -1 : openBeneathRoot(dir, O_PATH | O_DIRECTORY, 0);
        if (dirFd < 0)
        {
            error("Error creating file %s", file);
            return;
        }
        std::string tmp;
        int fd = -1;
        std::random_device rd;
        for (int tries = 0; fd < 0 && tries < 16; ++tries)
        {
            char suffix[16];
            snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(rd()));
            tmp = "." + base.substr(0, 200) + suffix + ".part";
            fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST)
            {
                break;
            }
        }
        if (fd < 0)
        {
            close(dirFd);
            error("Error creating file %s", file);
            return;
        }
        bool ok = copyIn(fd, static_cast<std::size_t>(length));
        ok = close(fd) == 0 && ok;
        if (!ok)
        {
            unlinkat(dirFd, tmp.c_str(), 0);
            close(dirFd);
            error("Receiving error creating file %s", file);
            return;
        }
        if (renameat(dirFd, tmp.c_str(), dirFd, base.c_str()) != 0)
        {
            unlinkat(dirFd, tmp.c_str(), 0);
            close(dirFd);
            error("Error creating file %s", file);
            return;
        }
        close(dirFd);
        if (!answer("OK\r\n\r\n"))
        {
            mContinue = false;
        }
    }

    bool copyIn(int fd, std::size_t length)
    {
        std::unique_ptr<char[]> piece(new char[kPiece * 16]);
        std::size_t done = 0;
        while (done < length)
        {
            if (done % kContentSlice == 0)
            {
                stallGuard().watch(mHandle->stall, ZyIO::stallTimeoutMs());
                mHandle->watching = true;
            }
            std::size_t const sliceLeft = kContentSlice - done % kContentSlice;
            std::size_t const want = std::min({length - done, kPiece * 16, sliceLeft});
            ssize_t const got = recv(mHandle->sock, piece.get(), want, 0);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got <= 0)
            {
                frameDone(*mHandle);
                return false;
            }
            for (ssize_t w = 0; w < got;)
            {
                ssize_t const put = write(fd, piece.get() + w, static_cast<std::size_t>(got - w));
                if (put < 0 && errno == EINTR)
                {
                    continue;
                }
                if (put <= 0)
                {
                    frameDone(*mHandle);
                    return false;
                }
                w += put;
            }
            done += static_cast<std::size_t>(got);
        }
        frameDone(*mHandle);
        return true;
    }

    void send(CommandRequest const& r)
    {
        auto const f = r.headers.find("FILE");
        if (f == r.headers.end())
        {
            error("FILE field missing in request", "");
            return;
        }
        std::string const& file = f->second;
        // Non-blocking: a FIFO must not hold the open.
        int const fd = openBeneathRoot(file, O_RDONLY | O_NONBLOCK, 0);
        if (fd < 0)
        {
            error("%s: error opening file", file);
            return;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            close(fd);
            error("%s: Not a regular file", file);
            return;
        }
        char head[1200];
        snprintf(head, sizeof head, "OK\r\nFILE: %s\r\nLENGTH: %lld\r\n\r\n", file.c_str(),
                 static_cast<long long>(st.st_size));
        if (!answer(head))
        {
            close(fd);
            mContinue = false;
            return;
        }
        off_t offset = 0;
        while (offset < st.st_size)
        {
            ssize_t const n = sendfile(mHandle->sock, fd, &offset, static_cast<std::size_t>(st.st_size - offset));
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                // Fewer bytes than LENGTH tell the PC.
                mContinue = false;
                break;
            }
        }
        close(fd);
    }

    bool mContinue = true;
};
} // namespace

void startCommandBridge(Handle* h)
{
    startBridge<CommandBridge>(h);
}
} // namespace pcbridge
