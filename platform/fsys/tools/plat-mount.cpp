// plat-mount: the node's mount table.
//   plat-mount list
//   plat-mount mount [-r] [-u] [-n] -t TYPE DEVICE DIR
//   plat-mount umount [-f] DIR
#include <plat/fsys.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

int usage(const char* self, FILE* to, int rc)
{
    std::fprintf(to,
                 "usage: %s list\n"
                 "       %s mount [-r] [-u] [-n] -t TYPE DEVICE DIR\n"
                 "       %s umount [-f] DIR\n\n"
                 "list    one line per mount: DEVICE on DIR type TYPE (ro|rw[,noatime])\n"
                 "mount   -r read-only, -u remount (changes the flags of the mount at DIR;\n"
                 "        DEVICE and TYPE may be -), -n noatime\n"
                 "umount  -f forced\n",
                 self, self, self);
    return rc;
}

int list()
{
    int const n = plat_mount_list(nullptr, 0);
    if (n < 0)
    {
        std::fprintf(stderr, "plat-mount: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<plat_mount_entry> e(size_t(n) + 1);
    int const got = plat_mount_list(e.data(), int(e.size()));
    for (int i = 0; i < got && i < int(e.size()); ++i)
        std::printf("%s on %s type %s (%s%s)\n", e[i].device, e[i].dir, e[i].type,
                    (e[i].flags & PLAT_MOUNT_READONLY) ? "ro" : "rw",
                    (e[i].flags & PLAT_MOUNT_NOATIME) ? ",noatime" : "");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(argv[0], stderr, 2);
    std::string const cmd = argv[1];
    if (cmd == "-h" || cmd == "--help")
        return usage(argv[0], stdout, 0);
    if (cmd == "list" && argc == 2)
        return list();
    int flags = 0;
    const char* type = nullptr;
    std::vector<const char*> args;
    for (int i = 2; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (cmd == "mount" && a == "-r")
            flags |= PLAT_MOUNT_READONLY;
        else if (cmd == "mount" && a == "-u")
            flags |= PLAT_MOUNT_REMOUNT;
        else if (cmd == "mount" && a == "-n")
            flags |= PLAT_MOUNT_NOATIME;
        else if (cmd == "mount" && a == "-t" && i + 1 < argc)
            type = argv[++i];
        else if (cmd == "umount" && a == "-f")
            flags |= PLAT_MOUNT_FORCE;
        else if (a == "--")
        {
            for (++i; i < argc; ++i)
                args.push_back(argv[i]);
        }
        else if (!a.empty() && a[0] == '-' && a != "-")
        {
            std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[i]);
            return usage(argv[0], stderr, 2);
        }
        else
            args.push_back(argv[i]);
    }
    int rc;
    const char* what;
    if (cmd == "mount" && args.size() == 2 && (type || (flags & PLAT_MOUNT_REMOUNT)))
    {
        what = args[1];
        rc = plat_mount(std::strcmp(args[0], "-") ? args[0] : nullptr, args[1], flags,
                        type && std::strcmp(type, "-") ? type : nullptr, nullptr, 0);
    }
    else if (cmd == "umount" && args.size() == 1)
    {
        what = args[0];
        rc = plat_mount(nullptr, args[0], flags | PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0);
    }
    else
        return usage(argv[0], stderr, 2);
    if (rc != 0)
    {
        std::fprintf(stderr, "%s: %s %s: %s\n", argv[0], cmd.c_str(), what, std::strerror(errno));
        return 1;
    }
    return 0;
}
