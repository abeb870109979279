// swdl-bootcheck: the main core's boot decision for a NOR partition.
//   swdl-bootcheck (--device DEV | --image FILE) --address A --alternative B
//                  --offset O --signature HEX [--signature HEX] [--whole]
// Prints "boots area 0x40000, signature ok; alternative 0x0 ok" (or that no
// area boots) and, with --whole, whether the booted area holds a whole test
// image. Exit 0 when an area boots (and, with --whole, is whole), 1 when
// not, 2 for a bad command line.
//   swdl-bootcheck --second-core [--device DEV] [--loader DEV] [--slot1 A]
//                  [--slot2 B] [--prefer 1|2] [--record FILE]
// The second core's start: the loader copies on DEV of --loader ("/dev/fs0"),
// the boot slots A (0x20000) and B (0x100000) on DEV ("/dev/fs1"); prints
// "boots slot 2 (0x100000), header ok, image ok; IPL 0x40000 ok, 0x80000 ok"
// and, with --record, writes the started slot's number as one byte to FILE
// (the platform's "/dev/shmem/JacintoBolo.info"). Exit 0 when it starts.
#include <swdlsim/BootRom.hpp>
#include <swdlsim/SecondCoreBoot.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace
{
// Decides which boot area or slot a core would start from and reports it as one line of text and
// an exit code. main hands over to secondCore when --second-core stands among the arguments;
// otherwise it parses the main core's options itself. Both paths give the decision code in swdlsim
// a reader callback (offset, length, buffer) instead of a file, so the same decision runs on a
// served device or, for the main core, on an image file. Device reads go through readDevice, and
// the descriptors have to stay open until the last callback has run.
void usage(FILE* out)
{
    std::fprintf(out, "usage: swdl-bootcheck (--device DEV | --image FILE) --address A --alternative B\n"
                      "                      --offset O --signature HEX [--signature HEX] [--whole]\n"
                      "The area the main core starts from: the first of A and B whose bytes at offset O\n"
                      "equal a signature.\n"
                      "  --device DEV   a served raw partition (/dev/fs1)\n"
                      "  --image FILE   a partition image file\n"
                      "  --whole        also check that the booted area holds a whole test image\n"
                      "       swdl-bootcheck --second-core [--device DEV] [--loader DEV] [--slot1 A]\n"
                      "                      [--slot2 B] [--prefer 1|2] [--record FILE]\n"
                      "The slot the second core starts from, and its loader copies.\n"
                      "  --device DEV   the boot slots' raw partition (/dev/fs1)\n"
                      "  --loader DEV   the loader copies' raw partition (/dev/fs0)\n"
                      "  --slot1 A, --slot2 B  the slots' offsets (0x20000, 0x100000)\n"
                      "  --prefer 1|2   the slot tried first\n"
                      "  --record FILE  write the started slot's number there, one byte\n"
                      "  -h, --help     this text\n");
}

// Takes decimal, 0x-prefixed hexadecimal and, because of base 0, octal with a leading zero:
// "0x20000" gives 131072 and "010" gives 8. On failure out keeps its old value.
bool number(char const* text, uint32_t& out)
{
    // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // positive number, so the first character has to be a digit.
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success; a value left from an
    // earlier call would look like an overflow.
    errno = 0;
    unsigned long long const v = std::strtoull(text, &end, 0);
    // Rejects trailing characters such as "12k" and values that need more than 32 bits: 0xFFFFFFFF
    // passes, 0x100000000 does not.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}

// Returns the exit code, so that a caller can report and leave in one statement. The text goes to
// stderr, which keeps stdout for the decision.
int bad(std::string const& why)
{
    std::fprintf(stderr, "swdl-bootcheck: %s\n", why.c_str());
    usage(stderr);
    return 2;
}

// n bytes at offset of a served device, in the pieces the driver answers.
bool readDevice(int fd, uint32_t offset, size_t n, uint8_t* out)
{
    // Each call seeks to an absolute position, so calls don't depend on where the previous one
    // stopped and may share a descriptor.
    if (plat_lseek(fd, off_t(offset), SEEK_SET) != off_t(offset))
        return false;
    for (size_t done = 0; done < n;)
    {
        // Asks for at most 64 KiB at a time and goes on after a short answer: 0x18000 bytes take
        // at least two reads, 0x10000 and then 0x8000. An error or the end of the device before n
        // bytes fails the whole call, with out perhaps partly filled.
        ssize_t const r = plat_read(fd, out + done, std::min<size_t>(n - done, 0x10000));
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Parses its arguments by hand as pairs of option and value; --second-core is the one word without
// a value and may stand anywhere between the pairs. Defaults hold for whatever is not given.
int secondCore(int argc, char** argv)
{
    std::string device = "/dev/fs1", loader = "/dev/fs0", record;
    swdlsim::SSecondCoreLayout layout;
    layout.slot1 = 0x20000;
    layout.slot2 = 0x100000;
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "--second-core")
            continue;
        if (i + 1 >= argc)
            return bad("option '" + a + "' needs a value");
        char const* const v = argv[++i];
        uint32_t n = 0;
        if (a == "--device")
            device = v;
        else if (a == "--loader")
            loader = v;
        else if (a == "--record")
            record = v;
        else if ((a == "--slot1" || a == "--slot2") && number(v, n))
            (a == "--slot1" ? layout.slot1 : layout.slot2) = n;
        else if (a == "--prefer" && number(v, n) && (n == 1 || n == 2))
            layout.preferred = int(n);
        else
            return bad("bad option or value '" + a + " " + v + "'");
    }
    int const fd = plat_open(device.c_str(), O_RDONLY);
    // When both names are equal, one descriptor serves both readers; the close below compares the
    // two so that it is not closed twice.
    int const lfd = loader == device ? fd : plat_open(loader.c_str(), O_RDONLY);
    if (fd < 0 || lfd < 0)
    {
        std::fprintf(stderr, "swdl-bootcheck: cannot open %s: %s\n", (fd < 0 ? device : loader).c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The first reader serves the boot slots, the second the loader copies; swapping them would
    // look for slots on the loader's partition.
    swdlsim::SSecondCoreDecision const d = swdlsim::decideSecondCore(
        layout, [fd](uint32_t o, size_t n, uint8_t* out) { return readDevice(fd, o, n, out); },
        [lfd](uint32_t o, size_t n, uint8_t* out) { return readDevice(lfd, o, n, out); });
    std::printf("%s\n", d.line().c_str());
    if (lfd != fd)
        plat_close(lfd);
    plat_close(fd);
    // With slot 0 the record file is not touched, so an earlier record stays as it was. Otherwise
    // the file is replaced by the binary number: slot 2 gives the byte 0x02, not the character
    // "2".
    if (!record.empty() && d.slot != 0)
    {
        int const out = plat_open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        uint8_t const byte = uint8_t(d.slot);
        bool const ok = out >= 0 && plat_write(out, &byte, 1) == 1;
        if (out >= 0)
            plat_close(out);
        if (!ok)
        {
            std::fprintf(stderr, "swdl-bootcheck: cannot write %s\n", record.c_str());
            return 1;
        }
    }
    return d.starts() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    // Looked for before getopt_long runs, because the table below doesn't know --second-core and
    // would reject it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--second-core") == 0)
            return secondCore(argc, argv);
    // With a null flag pointer getopt_long returns the letter in the last column, which the switch
    // uses. Only -h also works as a short option, since the short option string is just "h".
    static option const options[] = {{"device", required_argument, nullptr, 'd'},
                                     {"image", required_argument, nullptr, 'i'},
                                     {"address", required_argument, nullptr, 'a'},
                                     {"alternative", required_argument, nullptr, 'b'},
                                     {"offset", required_argument, nullptr, 'o'},
                                     {"signature", required_argument, nullptr, 's'},
                                     {"whole", no_argument, nullptr, 'w'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string device, image;
    swdlsim::SBootAreas areas;
    // Zero is a valid address and offset, so separate flags record whether each option was given.
    bool haveA = false, haveB = false, haveO = false, whole = false;
    // Turns off getopt's own messages; bad reports the error instead.
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "h", options, nullptr)) != -1)
    {
        switch (opt)
        {
        case 'h':
            usage(stdout);
            return 0;
        case 'd':
            device = optarg;
            break;
        case 'i':
            image = optarg;
            break;
        case 'a':
            if (!(haveA = number(optarg, areas.address)))
                return bad(std::string("bad address '") + optarg + "'");
            break;
        case 'b':
            if (!(haveB = number(optarg, areas.alternative)))
                return bad(std::string("bad alternative address '") + optarg + "'");
            break;
        case 'o':
            if (!(haveO = number(optarg, areas.signatureOffset)))
                return bad(std::string("bad offset '") + optarg + "'");
            break;
        case 's':
        {
            swdlsim::tBytes s;
            if (!swdlsim::parseSignature(optarg, s))
                return bad(std::string("bad signature '") + optarg + "' (hexadecimal digit pairs)");
            // Signatures gather in command-line order, one entry for each --signature.
            areas.signatures.push_back(s);
            break;
        }
        case 'w':
            whole = true;
            break;
        default:
            return bad(std::string("unknown or incomplete option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return bad(std::string("unexpected argument '") + argv[optind] + "'");
    // The two empty() results are equal when both sources or neither were given, so this demands
    // exactly one of them.
    if (device.empty() == image.empty() || !haveA || !haveB || !haveO || areas.signatures.empty())
        return bad("one of --device and --image, --address, --alternative, --offset and --signature are needed");

    // Stays -1 for an image file; the reader and the final close use that to tell the two sources
    // apart.
    int fd = -1;
    std::ifstream file;
    if (!device.empty())
    {
        fd = plat_open(device.c_str(), O_RDONLY);
        if (fd < 0)
        {
            std::fprintf(stderr, "swdl-bootcheck: cannot open %s: %s\n", device.c_str(), std::strerror(errno));
            return 1;
        }
    }
    else
    {
        file.open(image, std::ios::binary);
        if (!file)
        {
            std::fprintf(stderr, "swdl-bootcheck: cannot open %s\n", image.c_str());
            return 1;
        }
    }
    swdlsim::tPartitionReader const read = [&](uint32_t offset, size_t n, uint8_t* out)
    {
        if (fd >= 0)
            return readDevice(fd, offset, n, out);
        // A read past the end of the file leaves the stream's fail state set, and seekg would then
        // fail too. Clearing it lets a later read at a lower offset succeed.
        file.clear();
        file.seekg(std::streamoff(offset));
        return bool(file.read(reinterpret_cast<char*>(out), std::streamsize(n)));
    };
    swdlsim::SBootDecision const d = swdlsim::BootRom::decide(areas, read);
    std::printf("%s\n", d.line(areas).c_str());
    int rc = d.boots ? 0 : 1;
    if (whole && d.boots)
    {
        // The header first, then the length it names.
        uint8_t head[20];
        uint32_t const length = read(d.area, sizeof head, head) ? swdlsim::testImageLength(head, sizeof head) : 0;
        // A length of 0 (header unreadable or not accepted) or above 0x4000000, 64 MiB, leaves the
        // buffer empty, which skips the second read and counts as no whole image. The limit keeps
        // a garbage length from causing a huge allocation.
        swdlsim::tBytes bytes(length <= 0x4000000 ? length : 0);
        // Reads again from the start of the area, so the buffer holds the header as well as what
        // follows it.
        uint32_t const got = !bytes.empty() && read(d.area, bytes.size(), bytes.data())
                                 ? swdlsim::wholeTestImage(bytes.data(), bytes.size())
                                 : 0;
        if (got != 0)
            std::printf("area 0x%X holds a whole image of 0x%X bytes\n", d.area, got);
        else
            std::printf("area 0x%X holds no whole image\n", d.area);
        // Replaces the boot result: an area that boots but holds no whole image ends with 1.
        rc = got != 0 ? 0 : 1;
    }
    if (fd >= 0)
        plat_close(fd);
    return rc;
}
