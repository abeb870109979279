// plat-write: writes its arguments, joined by spaces, to a served path in one
// write (as the shell's echo into a device does).
#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

// Parses the options, joins the remaining arguments into one string, and passes it to a single
// plat_write, so a short count is reported as an error instead of being followed by a second
// write.
int main(int argc, char** argv)
{
    bool newline = false;
    int i = 1;
    // A lone "-" ends the options and is taken as the path.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            printf("usage: %s [-n] <path> <text>...\n"
                   "Writes the text (arguments joined by spaces) to path in one write.\n"
                   "  -n  append a newline\n",
                   argv[0]);
            return 0;
        }
        if (!strcmp(argv[i], "-n"))
            newline = true;
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }
    // Just the path is required. With no text the write has length 0, or 1 with -n.
    if (i + 1 > argc)
    {
        fprintf(stderr, "usage: %s [-n] <path> <text>...\n", argv[0]);
        return 2;
    }
    const char* path = argv[i++];
    std::string text;
    for (; i < argc; ++i)
        text += (text.empty() ? "" : " ") + std::string(argv[i]);
    if (newline)
        text += "\n";
    int fd = plat_open(path, O_WRONLY);
    if (fd < 0)
    {
        fprintf(stderr, "%s: %s: %s\n", argv[0], path, strerror(errno));
        return 1;
    }
    ssize_t n = plat_write(fd, text.data(), text.size());
    // Saved before plat_close, which may change errno.
    int err = errno;
    plat_close(fd);
    if (n != (ssize_t)text.size())
    {
        fprintf(stderr, "%s: %s: %s\n", argv[0], path, n < 0 ? strerror(err) : "short write");
        return 1;
    }
    return 0;
}
