// Test-only NOR flash: serves a raw flash device from a backing file.
//   norflash-emu --file=PATH --size=N --unit=N [--path=/dev/fs0] [--chip=N]
//                [--fail-erase=UNIT] [--stop-after=N]
// Reads and writes go to the byte offset; a write can only clear bits (the
// stored byte is old AND new); the erase devctl sets one unit to 0xFF. With
// --stop-after the writer is killed once N bytes were written (power cut);
// of the interrupted write only whole 4-byte words from its start land, as
// NOR programs words. A line "stop-after N" on stdin arms the same cut again
// (answered "armed"). Prints "ready" once attached.
#include <plat/devctl.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{
uint32_t const kArrayInfo = 0xC0100903u;
uint32_t const kErase = 0x800C0900u;
// Bounds the buffer for one message. A longer read is shortened to this, a longer write is refused
// with EINVAL.
size_t const kMaxTransfer = 65536;

int gFile = -1;
uint32_t gSize = 0;
uint32_t gUnit = 0;
uint32_t gChip = 0;
// -1 matches no unit, since number() accepts no negative option value.
long gFailUnit = -1;
// Atomic because the stdin thread stores it while the dispatch loop reads it; a negative value
// means no cut is armed.
std::atomic<long long> gStopAfter(-1); // bytes still allowed before the cut
plat_iofunc_attr_t gAttr;
volatile sig_atomic_t gStop = 0;

void usage(FILE* out, char const* prog)
{
    std::fprintf(out,
                 "usage: %s --file=PATH --size=BYTES --unit=BYTES [--path=/dev/fs0] [--chip=BYTES]\n"
                 "          [--fail-erase=UNIT] [--stop-after=BYTES]\n",
                 prog);
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    // The reply only points at this buffer and is sent after the handler returns, so the buffer
    // has to outlive the call.
    static thread_local std::vector<uint8_t> out;
    // At or past the end n stays 0, which the client sees as end of file. With a size of 4096, a
    // read of 200 bytes at offset 4000 returns 96.
    size_t n = 0;
    if (ocb->offset >= 0 && ocb->offset < (int64_t)gSize)
        n = std::min<size_t>({(size_t)msg->nbytes, kMaxTransfer, (size_t)(gSize - ocb->offset)});
    out.resize(n);
    if (n > 0 && pread(gFile, out.data(), n, (off_t)ocb->offset) != (ssize_t)n)
        return EIO;
    ocb->offset += (int64_t)n;
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    PLAT_SETIOV(ctp->iov, out.data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

// Kills the process behind the connection with SIGKILL, so it gets no chance to clean up, then
// reports the cut on stdout. The pid check matters because kill() with pid 0 would signal the
// emulator's own process group.
void powerCut(plat_resmgr_context_t* ctp)
{
    struct plat_client_info ci;
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) == 0 && ci.pid > 0)
        kill(ci.pid, SIGKILL);
    std::printf("cut\n");
    std::fflush(stdout);
}

// Handles a write as read, AND, write back on the backing file. Checks come first, so a refused
// write changes neither the file nor the remaining budget.
int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    if (msg->nbytes < 0 || (size_t)msg->nbytes > kMaxTransfer)
        return EINVAL;
    // Unlike a read, a write that crosses the end is refused whole instead of being shortened.
    if (ocb->offset < 0 || ocb->offset + msg->nbytes > (int64_t)gSize)
        return ENOSPC;
    std::vector<uint8_t> in((size_t)msg->nbytes);
    long const got = plat_resmgr_msgread(ctp, in.data(), in.size(), PLAT_IO_WRITE_HDR);
    if (got != (long)in.size())
        return EIO;
    size_t n = in.size();
    bool cut = false;
    long long const left = gStopAfter.load();
    // A write that exactly uses up the budget is cut too. With 10 bytes left, a 16-byte write
    // lands 10 / 4 * 4 = 8 bytes; with 3 left, nothing lands.
    if (left >= 0 && (long long)n >= left)
    {
        n = (size_t)left / 4u * 4u;
        cut = true;
    }
    std::vector<uint8_t> old(n);
    if (n > 0 && pread(gFile, old.data(), n, (off_t)ocb->offset) != (ssize_t)n)
        return EIO;
    // Programming 0x3C over 0xF0 leaves 0x30; only an erase brings bits back to 1.
    for (size_t i = 0; i < n; ++i)
        old[i] &= in[i];
    if (n > 0 && pwrite(gFile, old.data(), n, (off_t)ocb->offset) != (ssize_t)n)
        return EIO;
    if (left >= 0)
        gStopAfter -= (long long)n;
    // The surviving words are already in the file when the writer dies. Disarming afterwards lets
    // the next process write without a cut until a new one is armed.
    if (cut)
    {
        powerCut(ctp);
        gStopAfter = -1;
        return EIO;
    }
    ocb->offset += (int64_t)n;
    PLAT_IO_SET_WRITE_NBYTES(ctp, n);
    return 0;
}

// Builds the reply header over the request in the same message buffer, so anything needed from msg
// must be read before the memset. The data is copied to a static buffer because callers pass stack
// memory and the reply goes out after they return.
int replyDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, const void* data, size_t n)
{
    plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
    static thread_local std::vector<char> out;
    out.assign((const char*)data, (const char*)data + n);
    std::memset(rep, 0, sizeof *rep);
    rep->nbytes = (uint32_t)n;
    PLAT_SETIOV(&ctp->iov[0], rep, sizeof *rep);
    PLAT_SETIOV(&ctp->iov[1], out.data(), n);
    return PLAT_RESMGR_NPARTS(2);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    // The default handler goes first; only commands it leaves open reach the flash commands below.
    int const r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    uint32_t const dcmd = (uint32_t)msg->dcmd;
    if (dcmd == kArrayInfo)
    {
        uint32_t const info[4] = {0u, gSize, gUnit, gChip};
        // A client with a smaller buffer gets just the leading bytes of the record.
        return replyDevctl(ctp, msg, info, std::min(sizeof info, (size_t)msg->nbytes));
    }
    if (dcmd == kErase)
    {
        uint32_t rec[3];
        if (msg->nbytes < sizeof rec ||
            plat_resmgr_msgread(ctp, rec, sizeof rec, PLAT_IO_DEVCTL_HDR) != (long)sizeof rec)
            return EINVAL;
        uint32_t const offset = rec[1];
        // The request must name the start of a unit inside the device and a length of exactly one
        // unit. With 0x1000-byte units, offset 0x1800 is refused.
        if (gUnit == 0 || offset % gUnit != 0 || offset >= gSize || rec[2] != gUnit)
            return EINVAL;
        // The simulated failure comes before the fill, so the unit keeps its old contents.
        if ((long)(offset / gUnit) == gFailUnit)
            return EIO;
        std::vector<uint8_t> ff(gUnit, 0xFF);
        if (pwrite(gFile, ff.data(), ff.size(), (off_t)offset) != (ssize_t)ff.size())
            return EIO;
        return replyDevctl(ctp, msg, nullptr, 0);
    }
    return ENOTTY;
}

// Accepts a whole non-negative number and nothing after it. Base 0 takes 0x for hex and a leading
// 0 for octal, so 010 is 8. Empty text, trailing characters and overflow fail, though out may have
// been changed by then.
bool number(char const* text, long long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}
} // namespace

// Checks the options, prepares the backing file, attaches the path and then serves messages until
// SIGTERM. Exit code 2 means bad options, 1 a failed setup step.
int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    std::string file;
    std::string path = "/dev/fs0";
    long long size = 0, unit = 0, chip = -1;
    for (int i = 1; i < argc; ++i)
    {
        std::string const arg = argv[i];
        std::string const value = arg.find('=') == std::string::npos ? "" : arg.substr(arg.find('=') + 1);
        long long v = 0;
        if (arg == "-h" || arg == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        else if (arg.rfind("--file=", 0) == 0 && !value.empty())
            file = value;
        else if (arg.rfind("--path=", 0) == 0 && !value.empty())
            path = value;
        else if (arg.rfind("--size=", 0) == 0 && number(value.c_str(), v))
            size = v;
        else if (arg.rfind("--unit=", 0) == 0 && number(value.c_str(), v))
            unit = v;
        else if (arg.rfind("--chip=", 0) == 0 && number(value.c_str(), v))
            chip = v;
        else if (arg.rfind("--fail-erase=", 0) == 0 && number(value.c_str(), v))
            gFailUnit = (long)v;
        else if (arg.rfind("--stop-after=", 0) == 0 && number(value.c_str(), v))
            gStopAfter.store(v);
        else
        {
            // A known option with an empty or malformed value ends up here as well.
            std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    // The order matters: unit is known to be positive before the modulo divides by it. The upper
    // limit keeps size, and unit with it, within the 32-bit globals.
    if (file.empty() || size <= 0 || unit <= 0 || size % unit != 0 || size > 0x40000000LL)
    {
        std::fprintf(stderr, "%s: --file, and --size a multiple of --unit, are required\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    gSize = (uint32_t)size;
    gUnit = (uint32_t)unit;
    // Without --chip the whole device is reported as a single chip.
    gChip = chip < 0 ? gSize : (uint32_t)chip;
    // A new backing file is erased flash.
    gFile = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (gFile < 0)
    {
        std::fprintf(stderr, "%s: cannot open '%s': %s\n", argv[0], file.c_str(), std::strerror(errno));
        return 1;
    }
    // Just the missing tail is filled, so contents survive a restart on the same file. A 4096-byte
    // file used with size 8192 gains 4096 bytes of 0xFF.
    off_t const have = lseek(gFile, 0, SEEK_END);
    if (have < (off_t)gSize)
    {
        std::vector<uint8_t> ff((size_t)(gSize - have), 0xFF);
        if (pwrite(gFile, ff.data(), ff.size(), have) != (ssize_t)ff.size())
        {
            std::fprintf(stderr, "%s: cannot fill '%s'\n", argv[0], file.c_str());
            return 1;
        }
    }
    // The handler does no more than set the flag; the loop below notices it and cleans up.
    signal(SIGTERM, [](int) { gStop = 1; });
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        std::perror("dispatch_create");
        return 1;
    }
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    // Fills both tables with defaults, so the three own handlers must be set after it.
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = ioRead;
    io.write = ioWrite;
    io.devctl = ioDevctl;
    plat_iofunc_attr_init(&gAttr, S_IFBLK | 0600, nullptr, nullptr);
    gAttr.nbytes = (off_t)gSize;
    plat_resmgr_attr_t ra;
    std::memset(&ra, 0, sizeof ra);
    // replyDevctl answers in two parts, header and data.
    ra.nparts_max = 2;
    ra.msg_max_size = 4096;
    if (plat_resmgr_attach(dpp, &ra, path.c_str(), PLAT_FTYPE_ANY, 0, &cf, &io, &gAttr) < 0)
    {
        std::printf("attach %s\n", std::strerror(errno));
        std::fflush(stdout);
        return 1;
    }
    // Detached because getline can block for as long as stdin stays open, and a join would hold up
    // the exit. End of input ends just this thread, not the emulator.
    std::thread(
        []
        {
            std::string line;
            long long v = 0;
            while (std::getline(std::cin, line))
            {
                // 11 is the length of the prefix including its space; a line with a bad number
                // gets no answer.
                if (line.rfind("stop-after ", 0) == 0 && number(line.c_str() + 11, v))
                {
                    gStopAfter.store(v);
                    std::printf("armed\n");
                    std::fflush(stdout);
                }
            }
        })
        .detach();
    // Printed after the attach, so whoever waits for this line can open the path.
    std::printf("ready\n");
    std::fflush(stdout);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    struct timespec tick = {0, 100 * 1000 * 1000};
    // The 100 ms limit makes the loop look at gStop again even when no message arrives.
    plat_dispatch_timeout(dpp, &tick);
    while (!gStop)
    {
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
    }
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
    close(gFile);
    return 0;
}
