// plat-devctl: sends one devctl to a served path and prints the answer.
#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace
{

// Turns the command line into a single devctl call on an opened path. Options are read first, then
// exactly two operands must remain; the data area is sized and filled before the path is opened,
// and one buffer both carries the bytes out and receives the answer. Exit status is 2 for a bad
// command line, 1 when the open or the devctl fails, and 0 otherwise.
void usage(FILE* f, const char* argv0)
{
    fprintf(f,
            "usage: %s [-s size] [-x hexdata] <path> <dcmd>\n"
            "Sends devctl dcmd (decimal or 0x hex) to path and prints dev_info and the\n"
            "returned bytes in hex.\n"
            "  -s size     data area size (default: the size encoded in dcmd)\n"
            "  -x hexdata  bytes sent to the device (direction to)\n",
            argv0);
}

// Appends to out without clearing it, so repeated -x options join up: "0a" then "ff" gives 0a ff.
// An empty string succeeds and adds nothing; on failure, pairs already converted stay in out.
bool parseHex(const char* s, std::vector<unsigned char>& out)
{
    size_t n = strlen(s);
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2)
    {
        char b[3] = {s[i], s[i + 1], 0};
        char* end;
        unsigned long v = strtoul(b, &end, 16);
        if (*end)
            return false;
        out.push_back((unsigned char)v);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // -1 means no -s was given, which keeps an explicit size of 0 distinct.
    long size = -1;
    std::vector<unsigned char> in;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (!strcmp(argv[i], "-s") && i + 1 < argc)
        {
            char* end;
            size = strtol(argv[++i], &end, 0);
            if (*end || size < 0 || size > 65536)
            {
                fprintf(stderr, "%s: bad size '%s'\n", argv[0], argv[i]);
                return 2;
            }
        }
        else if (!strcmp(argv[i], "-x") && i + 1 < argc)
        {
            if (!parseHex(argv[++i], in))
            {
                fprintf(stderr, "%s: bad hex data '%s'\n", argv[0], argv[i]);
                return 2;
            }
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (argc - i != 2)
    {
        usage(stderr, argv[0]);
        return 2;
    }
    const char* path = argv[i];
    char* end;
    unsigned long dcmd = strtoul(argv[i + 1], &end, 0);
    if (*end || dcmd > 0xffffffffu)
    {
        fprintf(stderr, "%s: bad dcmd '%s'\n", argv[0], argv[i + 1]);
        return 2;
    }
    // The -x bytes can enlarge the area but never get cut: -s 2 with four bytes gives n = 4, while
    // -s 8 leaves four trailing zeros.
    size_t n = size >= 0 ? (size_t)size : PLAT_DEVCTL_DATA_SIZE(dcmd);
    if (in.size() > n)
        n = in.size();
    std::vector<unsigned char> data(n, 0);
    std::copy(in.begin(), in.end(), data.begin());
    int fd = plat_open(path, O_RDWR);
    if (fd < 0)
    {
        fprintf(stderr, "%s: %s: %s\n", argv[0], path, strerror(errno));
        return 1;
    }
    int info = 0;
    // The error comes back as the return value, so closing fd before testing it loses nothing.
    int err = plat_devctl(fd, (int)(uint32_t)dcmd, data.empty() ? nullptr : data.data(), data.size(), &info);
    plat_close(fd);
    if (err)
    {
        fprintf(stderr, "%s: devctl 0x%08lx: %s\n", argv[0], dcmd, strerror(err));
        return 1;
    }
    printf("dev_info %d\n", info);
    // Prints the whole area, whatever length the device filled.
    if (dcmd & PLAT_DEVDIR_FROM)
    {
        for (unsigned char c : data)
            printf("%02x", c);
        printf("\n");
    }
    return 0;
}
