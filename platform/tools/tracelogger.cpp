// tracelogger: records the node's kernel trace into a trace file.
//
// It turns the node's recording on, remembers where the node's recording file
// stood, and at SIGTERM (or after -n buffers of 64 KiB of events) turns the
// recording off and writes the trace file: a header of NUL-terminated
// "TRACE_<KEY>::<value>" texts between "TRACE_HEADER_BEGIN::" and
// "TRACE_HEADER_END::", then the node's event lines recorded meanwhile.
#include <plat/neutrino.h>
#include <plat/slog.h>
#include <plat/syspath.h>
#include <plat/trace.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

// Switches the kernel trace on, waits until a signal arrives or enough bytes have been added,
// switches it off, and copies the new part of the node's ktrace file behind a header. The
// recording file is shared and may hold older events, so the size seen at the start marks where
// this run's part begins. main does this in a fixed order: block signals, parse, start, wait,
// stop, read, trim, write. The output is put together in memory and reaches its final name by a
// rename.
extern "C" const char* plat__node_dir(uint32_t nd);

namespace
{

constexpr off_t kBufferBytes = 64 * 1024;
constexpr const char* kDefaultFile = "/dev/shmem/tracebuffer.kev";
constexpr const char* kVersion = "1.0";

void usage(FILE* f)
{
    fprintf(f, "usage: tracelogger [-n buffers] [-f file] [-S size] [-r] [-w]\n"
               "  -n N     stop after N buffers of 64 KiB of events (0: until SIGTERM; default 32)\n"
               "  -f file  trace file (default /dev/shmem/tracebuffer.kev)\n"
               "  -S size  trace size, K/M/G suffixes; with -r only its last bytes are kept\n"
               "  -r       ring mode\n"
               "  -w       wide events (accepted)\n");
}

// A size with an optional K/M/G suffix; -1 when it does not read so.
long long parseSize(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno || end == text || v < 0)
        return -1;
    long long mul = 1;
    if (*end == 'K' || *end == 'k')
        mul = 1024;
    else if (*end == 'M' || *end == 'm')
        mul = 1024 * 1024;
    else if (*end == 'G' || *end == 'g')
        mul = 1024LL * 1024 * 1024;
    else if (*end)
        return -1;
    // Steps over the suffix, so that a second letter, as in "64KB", is found below and refused.
    if (mul > 1)
        ++end;
    // The bound is divided rather than the value multiplied, so the product stays within 2^50 and
    // cannot overflow.
    if (*end || v > (1LL << 50) / mul)
        return -1;
    return v * mul;
}

// Each header text carries its own NUL; appending the string alone would run the entries together.
void addEntry(std::string& out, const std::string& text)
{
    out += text;
    out += '\0';
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: a stop that comes early still gets its trace file.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    long long buffers = 32;
    std::string file = kDefaultFile;
    // -1 means that no -S was given; 0 is a valid size.
    long long size = -1;
    bool ring = false;
    std::string args;
    // Collected before getopt runs, since the GNU version may reorder argv.
    for (int i = 0; i < argc; ++i)
        args += (i ? " " : "") + std::string(argv[i]);
    int c;
    while ((c = getopt(argc, argv, "n:f:S:rwh")) != -1)
    {
        switch (c)
        {
        case 'n':
        {
            char* end = nullptr;
            buffers = strtoll(optarg, &end, 10);
            if (!*optarg || *end || buffers < 0)
            {
                fprintf(stderr, "tracelogger: bad buffer count '%s'\n", optarg);
                return 2;
            }
            break;
        }
        case 'f':
            file = optarg;
            break;
        case 'S':
            size = parseSize(optarg);
            if (size < 0)
            {
                fprintf(stderr, "tracelogger: bad size '%s'\n", optarg);
                return 2;
            }
            break;
        case 'r':
            ring = true;
            break;
        case 'w':
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc)
    {
        fprintf(stderr, "tracelogger: unexpected argument '%s'\n", argv[optind]);
        return 2;
    }
    const char* nd = plat__node_dir(0);
    if (!nd)
    {
        fprintf(stderr, "tracelogger: not in a world (PLAT_RUNTIME_DIR)\n");
        return 1;
    }
    plat_slogf(PLAT_SLOG_SETCODE(21, 0), PLAT_SLOG_INFO, "tracelogger: %s", args.c_str());

    // The blocked signals stay pending, so one sent before this line still makes the descriptor
    // readable. The mask set above must therefore stay in place.
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC);

    const std::string events = std::string(nd) + "/ktrace";
    // The mode is set before the start event, and any failure ends the run before a trace file is
    // touched.
    if ((ring && plat_trace_event(PLAT_NTO_TRACE_SETRINGMODE) != 0) ||
        (!ring && plat_trace_event(PLAT_NTO_TRACE_SETLINEARMODE) != 0) || plat_trace_event(PLAT_NTO_TRACE_START) != 0)
    {
        fprintf(stderr, "tracelogger: cannot start the kernel trace: %s\n", strerror(errno));
        return 1;
    }
    struct stat st;
    // A recording file that does not exist yet counts as empty, so its whole content will belong
    // to this run.
    const off_t start = stat(events.c_str(), &st) == 0 ? st.st_size : 0;
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in >= 0)
        inotify_add_watch(in, events.c_str(), IN_MODIFY);
    printf("tracelogger: recording\n");
    fflush(stdout);

    // The default of 32 buffers gives 32 * 65536 = 2097152 bytes. With -n 0 the limit is 0 and the
    // size check is skipped.
    const off_t limit = buffers > 0 ? off_t(buffers) * kBufferBytes : 0;
    for (;;)
    {
        // Checked before each wait, so growth between taking the start size and the first poll is
        // not missed.
        if (limit && stat(events.c_str(), &st) == 0 && st.st_size - start >= limit)
            break;
        // When inotify is not available, in is negative and poll ignores that entry.
        pollfd p[2] = {{sfd, POLLIN, 0}, {in, POLLIN, 0}};
        // Without the watch, the size is looked at every 100 ms.
        const int r = poll(p, 2, in >= 0 ? -1 : 100);
        if (r < 0 && errno != EINTR)
            break;
        // The signal is not read from the descriptor; that it is readable is enough, as the loop
        // ends here.
        if (p[0].revents & POLLIN)
            break;
        if (p[1].revents & POLLIN)
        {
            char b[4096];
            // The queued events must be drained, or poll would return at once each time. The
            // descriptor is non-blocking, so read fails when the queue is empty and ends this
            // loop.
            while (read(in, b, sizeof b) > 0)
            {
            }
        }
    }
    plat_trace_event(PLAT_NTO_TRACE_STOP);

    std::string out;
    addEntry(out, "TRACE_HEADER_BEGIN::");
    addEntry(out, std::string("TRACE_NODE::") + plat_node_name());
    addEntry(out, "TRACE_CPUS::" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    addEntry(out, "TRACE_CLOCK::1000000000");
    addEntry(out, std::string("TRACE_VERSION::") + kVersion);
    addEntry(out, "TRACE_HEADER_END::");

    std::string body;
    const int ef = open(events.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (ef >= 0)
    {
        // Skips what was in the file before this run. If the seek fails, the body stays empty and
        // just the header is written.
        if (lseek(ef, start, SEEK_SET) == start)
        {
            char b[64 * 1024];
            ssize_t n;
            while ((n = read(ef, b, sizeof b)) > 0)
                body.append(b, size_t(n));
        }
        close(ef);
    }
    // "a\nb\nc" is cut back to "a\nb\n"; a body with no newline at all becomes empty.
    if (!body.empty() && body.back() != '\n')
        body.erase(body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1); // a line still being written
    // The size applies in ring mode alone and limits the events, not the header.
    if (ring && size >= 0 && body.size() > size_t(size))
    {
        // The ring keeps whole lines only.
        size_t from = body.size() - size_t(size);
        // The cut is moved forward to a line start. With "aa\nbb\ncc\n" (9 bytes) and size 5, from
        // is 4, inside "bb"; the next newline is at 5, so from becomes 6 and "cc\n" stays. With
        // size 6 the cut falls on a line start and "bb" is kept too.
        if (from > 0 && body[from - 1] != '\n')
        {
            const size_t nl = body.find('\n', from);
            from = nl == std::string::npos ? body.size() : nl + 1;
        }
        body.erase(0, from);
    }
    out += body;

    const std::string target = plat_native_path(file);
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the target in one step; a reader does not meet a half-written trace.
    const std::string tmp = target + ".part";
    const int of = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = of >= 0;
    size_t done = 0;
    while (ok && done < out.size())
    {
        // write may take fewer bytes than asked, so done moves on by what was accepted.
        const ssize_t w = write(of, out.data() + done, out.size() - done);
        if (w <= 0)
            ok = false;
        else
            done += size_t(w);
    }
    // Some file systems report a failed write no earlier than at close, so its result counts as
    // well.
    if (of >= 0 && close(of) != 0)
        ok = false;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0)
    {
        fprintf(stderr, "tracelogger: cannot write %s: %s\n", target.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}
