// flashit: the platform's flash writing tool on a raw flash device.
//   flashit [-v] -p DEV -a ADDR -e SIZE      erase the units covering ADDR .. ADDR+SIZE
//   flashit [-v] -p DEV -a ADDR -f FILE      program FILE at ADDR (and read it back)
// Both -e and -f: the erase first. Exit 0, or 1 with a message on stderr.
#include <devsim/FlashCommands.hpp>
#include <plat/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// One message carries at most this much.
const size_t kChunk = 0x10000;

void usage(FILE* out)
{
    std::fprintf(out, "usage: flashit [-v] -p DEVICE -a ADDRESS [-e SIZE] [-f FILE]\n"
                      "  -p DEVICE   raw flash device (e.g. /dev/fs0)\n"
                      "  -a ADDRESS  byte offset in the device (decimal or 0x hex)\n"
                      "  -e SIZE     erase the units that cover ADDRESS .. ADDRESS+SIZE-1\n"
                      "  -f FILE     program FILE at ADDRESS and verify it\n"
                      "  -v          say what is done\n"
                      "  -h, --help  this text\n");
}

// strtoull itself skips blanks and takes a sign, so "-1" would wrap to a huge value; hence the
// test for a leading digit. Base 0 reads "0x10000" as 65536, but also a leading zero as octal:
// "010" gives 8. Values above 32 bits are refused because the erase record carries offsets as
// uint32_t. out is written only on success.
bool number(const char* text, uint64_t& out)
{
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = v;
    return true;
}

// Returns the exit status, so that main can end with "return fail(...)". With err 0 the colon and
// the system's error text are left out.
int fail(const std::string& message, int err = 0)
{
    std::fprintf(stderr, "flashit: %s%s%s\n", message.c_str(), err != 0 ? ": " : "",
                 err != 0 ? std::strerror(err) : "");
    return 1;
}

std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
    return b;
}

// The whole native file, at most cap bytes.
bool readInput(const std::string& path, uint64_t cap, std::vector<uint8_t>& out, std::string& error)
{
    // Type and size are checked before the buffer is sized, so a folder, a device or a file larger
    // than the room behind the address never gets read into memory.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > cap)
    {
        error = path + " is not a file of at most " + hex(cap) + " bytes (the room behind the address)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    out.resize(size_t(st.st_size));
    // Also covers a failed open: the stream is then already in a failed state and the read fails.
    // An empty file passes with an empty vector.
    if (!in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())))
    {
        error = "cannot read " + path;
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    std::string device, file;
    uint64_t address = 0, eraseSize = 0;
    bool haveAddress = false, haveErase = false;
    int opt;
    // With opterr 0 and the leading ':' in the option string getopt prints nothing itself and
    // answers ':' for a missing value, apart from '?' for an unknown option.
    opterr = 0;
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    while ((opt = getopt_long(argc, argv, ":hvp:a:e:f:", longOptions, nullptr)) != -1)
    {
        switch (opt)
        {
        case 'h':
            usage(stdout);
            return 0;
        case 'v':
            verbose = true;
            break;
        case 'p':
            device = optarg;
            break;
        case 'f':
            file = optarg;
            break;
        case 'a':
            if (!number(optarg, address))
                return fail(std::string("bad address '") + optarg + "'");
            haveAddress = true;
            break;
        case 'e':
            if (!number(optarg, eraseSize) || eraseSize == 0)
                return fail(std::string("bad erase size '") + optarg + "'");
            haveErase = true;
            break;
        case ':':
            usage(stderr);
            return fail(std::string("option -") + char(optopt) + " needs a value");
        default:
            usage(stderr);
            // a long option has no letter of its own
            return fail(std::string("unknown option ") +
                        (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1])));
        }
    }
    if (optind < argc)
    {
        usage(stderr);
        return fail(std::string("unexpected argument '") + argv[optind] + "'");
    }
    if (device.empty() || !haveAddress || (!haveErase && file.empty()))
    {
        usage(stderr);
        return fail("-p, -a and one of -e and -f are needed");
    }

    int const fd = plat_open(device.c_str(), O_RDWR);
    if (fd < 0)
        return fail("cannot open " + device, errno);
    // Closes the descriptor on each return below. fail() gets errno as an argument, so the value
    // is taken before this close can change it.
    struct Closer
    {
        int fd;
        ~Closer() { plat_close(fd); }
    } const closer{fd};
    uint32_t info[4] = {0, 0, 0, 0};
    // plat_devctl returns the error number instead of setting errno. A unit of 0 counts as a
    // failure too, since the erase loop divides by it.
    int err = plat_devctl(fd, int(devsim::flashcmd::kArrayInfo), info, sizeof info, nullptr);
    if (err != 0 || info[2] == 0)
        return fail("cannot read the geometry of " + device, err);
    // Widened to 64 bits: address and eraseSize can each be up to 0xFFFFFFFF, and their sum must
    // not wrap before it is compared with total.
    uint64_t const total = info[1], unit = info[2];
    if (verbose)
        std::printf("flashit: %s: %s bytes, units of %s\n", device.c_str(), hex(total).c_str(), hex(unit).c_str());

    // Holds for programming as well: past this point total - address is at least 1.
    if (address >= total)
        return fail(hex(address) + " is past the end of " + device);
    if (haveErase)
    {
        // end is exclusive, so a range that stops exactly at total is accepted.
        uint64_t const end = address + eraseSize;
        if (end > total)
            return fail("erase " + hex(address) + " .. " + hex(end - 1) + " is past the end of the device");
        // Starts at the beginning of the unit that holds address. With units of 0x10000, address
        // 0x18000 and size 0x10000, end is 0x28000 and the units at 0x10000 and 0x20000 are erased
        // whole, including bytes outside the range asked for.
        for (uint64_t s = address / unit * unit; s < end; s += unit)
        {
            // One unit per call, so that a failure can name the unit. s stays below total, a
            // 32-bit value, so the cast loses nothing.
            uint32_t rec[3] = {0, uint32_t(s), uint32_t(unit)};
            err = plat_devctl(fd, int(devsim::flashcmd::kErase), rec, sizeof rec, nullptr);
            if (err != 0)
                return fail("erase of the unit at " + hex(s) + " failed", err);
            if (verbose)
                std::printf("flashit: erased %s .. %s\n", hex(s).c_str(), hex(s + unit - 1).c_str());
        }
    }

    if (!file.empty())
    {
        std::vector<uint8_t> data;
        std::string error;
        if (!readInput(file, address < total ? total - address : 0, data, error))
            return fail(error);
        // plat_write takes no offset: this seek sets the start, and the writes below rely on the
        // position moving on with each of them.
        if (plat_lseek(fd, off_t(address), SEEK_SET) != off_t(address))
            return fail("cannot seek to " + hex(address), errno);
        for (size_t at = 0; at < data.size();)
        {
            // A file of 0x18000 bytes goes out as 0x10000 and then 0x8000. For an empty file
            // neither this loop nor the read back runs.
            size_t const n = std::min(kChunk, data.size() - at);
            ssize_t const w = plat_write(fd, data.data() + at, n);
            // A short write ends the run instead of being continued. It sets no errno, so EIO
            // stands in for it.
            if (w != ssize_t(n))
            {
                int const e = w < 0 ? errno : EIO;
                return fail("write at " + hex(address + at) + " failed", e);
            }
            at += n;
        }
        // Programming only clears bits: what was not erased shows here.
        std::vector<uint8_t> back(kChunk);
        // The writes left the position behind the data; the read back has to start at address
        // again.
        if (plat_lseek(fd, off_t(address), SEEK_SET) != off_t(address))
            return fail("cannot seek to " + hex(address), errno);
        for (size_t at = 0; at < data.size();)
        {
            size_t const n = std::min(kChunk, data.size() - at);
            ssize_t const r = plat_read(fd, back.data(), n);
            if (r != ssize_t(n))
            {
                int const e = r < 0 ? errno : EIO;
                return fail("read back at " + hex(address + at) + " failed", e);
            }
            // Compared byte by byte so that the message gives the exact device offset of the first
            // difference.
            for (size_t i = 0; i < n; ++i)
                if (back[i] != data[at + i])
                    return fail("verify failed at " + hex(address + at + i) + " (not erased?)");
            at += n;
        }
        if (verbose)
            std::printf("flashit: programmed %s bytes of %s at %s\n", hex(data.size()).c_str(), file.c_str(),
                        hex(address).c_str());
    }
    return 0;
}
