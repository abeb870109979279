// The node's mount table and the model mount: images checked with the real
// file-system tools, mounts recorded in a file of the node's runtime
// directory under flock.
#include <plat/fsys.h>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

// One line of the table file: device, dir, type and the flags in hex, separated by tabs, with a
// fifth field "shown" when that member is set.
struct SEntry
{
    std::string device;
    std::string dir;
    std::string type;
    int flags = 0;
    bool shown = false; // the image's files were copied under dir
};

// The bits that only tell plat_mount what to do are not recorded: a remount with 0x2001 is stored
// as 0x1.
const int kKeptFlags = ~(PLAT_MOUNT_REMOUNT | PLAT_MOUNT_FORCE | PLAT_MOUNT_UNMOUNT);

// Read from the environment at each call, so one process sees a change of PLAT_MOUNT at its next
// call.
bool loopMode()
{
    const char* m = getenv("PLAT_MOUNT");
    return m && std::strcmp(m, "loop") == 0;
}

// "/a//b/" -> "/a/b"; empty for a path that is not absolute.
std::string normalize(const char* path)
{
    if (!path || path[0] != '/')
        return std::string();
    // A slash is kept only when the output does not already end in one, and "/" itself survives
    // the trimming. "." and ".." are not resolved, so "/a/./b" and "/a/b" are different mount
    // points to the table.
    std::string out;
    for (const char* p = path; *p; ++p)
        if (*p != '/' || out.empty() || out.back() != '/')
            out += *p;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Tab and newline separate the table's fields and lines, so a value holding one would break the
// file when it is read again. max counts the NUL: a value that passes fits its array in
// plat_mount_entry uncut.
bool fieldOk(const std::string& s, size_t max)
{
    return !s.empty() && s.size() < max && s.find_first_of("\t\n") == std::string::npos;
}

// The prefix has to end at a path component: "/a/bc" is not under "/a/b". "/" needs its own case
// because the character after it is already part of a name.
bool under(const std::string& path, const std::string& dir)
{
    return path == dir || (path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || (path.size() > dir.size() && path[dir.size()] == '/')));
}

// The table file, locked for as long as the object lives.
class CTable
{
public:
    CTable()
    {
        // Only the file is created here, not the folders above it. Any failure leaves mFd at -1,
        // which callers must test with ok() before they use the table.
        std::string const path = std::string(plat_runtime_dir()) + "/nodes/" + plat_node_name() + "/mounts";
        mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (mFd < 0)
            return;
        // The lock belongs to this open, not to the process: a second CTable made while the first
        // is alive in the same thread would wait forever. Callers therefore end one table's scope
        // before they make another.
        while (::flock(mFd, LOCK_EX) != 0)
            if (errno != EINTR)
            {
                ::close(mFd);
                mFd = -1;
                return;
            }
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::pread(mFd, buf, sizeof buf, off_t(text.size()))) > 0)
            text.append(buf, size_t(n));
        size_t at = 0;
        while (at < text.size())
        {
            size_t const nl = text.find('\n', at);
            std::string const line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            SEntry e;
            // npos is handed on from a to c, so a line with fewer than three tabs ends in one test
            // and is skipped. A skipped line is gone from the file after the next save().
            size_t const a = line.find('\t');
            size_t const b = a == std::string::npos ? a : line.find('\t', a + 1);
            size_t const c = b == std::string::npos ? b : line.find('\t', b + 1);
            if (c == std::string::npos)
                continue;
            e.device = line.substr(0, a);
            e.dir = line.substr(a + 1, b - a - 1);
            e.type = line.substr(b + 1, c - b - 1);
            char* end = nullptr;
            // strtol stops behind the hex digits, so for "1\tshown" the flags are 1 and end points
            // at "\tshown".
            e.flags = int(std::strtol(line.c_str() + c + 1, &end, 16));
            e.shown = end && std::strcmp(end, "\tshown") == 0;
            entries.push_back(e);
        }
    }
    ~CTable()
    {
        if (mFd >= 0)
            ::close(mFd); // releases the lock
    }
    bool ok() const { return mFd >= 0; }

    // Compares whole strings, so dir must come from normalize(). The pointer leads into entries
    // and dies with the next push_back or erase.
    SEntry* find(const std::string& dir)
    {
        for (SEntry& e : entries)
            if (e.dir == dir)
                return &e;
        return nullptr;
    }
    // The mount that holds path: the longest mount point it lies under.
    const SEntry* holder(const std::string& path) const
    {
        const SEntry* best = nullptr;
        for (const SEntry& e : entries)
            if (under(path, e.dir) && (!best || e.dir.size() > best->dir.size()))
                best = &e;
        return best;
    }
    // Needs ok(). The table is rewritten in place, under the lock; putting a new file in its place
    // by rename would leave other processes locking the old one. Returns 0 or an errno value, not
    // -1.
    int save()
    {
        std::string text;
        for (const SEntry& e : entries)
        {
            char f[16];
            std::snprintf(f, sizeof f, "%x", unsigned(e.flags));
            text += e.device + '\t' + e.dir + '\t' + e.type + '\t' + f + (e.shown ? "\tshown\n" : "\n");
        }
        if (::ftruncate(mFd, 0) != 0 || ::pwrite(mFd, text.data(), text.size(), 0) != ssize_t(text.size()))
            return errno ? errno : EIO;
        return 0;
    }

    std::vector<SEntry> entries;

private:
    int mFd = -1;
};

// The image file behind a device path, "/net/<node>/..." on that node.
std::string imageOf(const std::string& device)
{
    // "/net/n2/dev/sd0" becomes the runtime directory plus "/nodes/n2/fs/dev/sd0"; 5 is the length
    // of "/net/". A path with no slash after the node names no device and gives an empty string,
    // which plat_mount answers with ENOENT.
    if (device.compare(0, 5, "/net/") == 0)
    {
        size_t const slash = device.find('/', 5);
        if (slash == std::string::npos)
            return std::string();
        std::string const node = device.substr(5, slash - 5);
        if (node == plat_node_name())
            return plat_system_path(device.substr(slash));
        return std::string(plat_runtime_dir()) + "/nodes/" + node + "/fs" + device.substr(slash);
    }
    return plat_system_path(device);
}

bool isExt(const std::string& type)
{
    return type == "ext2" || type == "ext3" || type == "ext4";
}

// Runs argv (argv[0] looked up in PATH) with its output dropped and extra
// added to the environment: its exit status, or -1.
int runTool(std::vector<std::string> argv, const char* extra = nullptr)
{
    // With /dev/null as its input a tool that asks a question reads end of file instead of waiting
    // for an answer.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The pointers lead into argv, which was passed by value and lives until the return, past the
    // spawn.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    if (extra)
        env.push_back(const_cast<char*>(extra));
    env.push_back(nullptr);
    pid_t pid;
    int const rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A tool that was killed by a signal has no exit status and counts as -1, like one that could
    // not be started.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs a checker read-only on the image: its exit status, or -1.
int runChecker(const char* tool, const std::string& image)
{
    return runTool({tool, "-n", image});
}

// Owns the library's handle and closes it at the end of the scope, on early returns too.
struct SExt
{
    ext2_filsys fs = nullptr;
    ~SExt()
    {
        if (fs)
            ext2fs_close_free(&fs);
    }
};

// Without EXT2_FLAG_RW the image is opened read-only. On failure the handle is set to null, so
// that ~SExt has nothing to close, and every error of the library becomes EINVAL.
int openExt(const std::string& image, SExt& e)
{
    errcode_t const rc =
        ext2fs_open(image.c_str(), EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0, unix_io_manager, &e.fs);
    if (rc != 0)
    {
        e.fs = nullptr;
        return EINVAL;
    }
    return 0;
}

// Put together from bytes, so neither the host's byte order nor an odd offset such as boot + 11
// matters.
uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// 0, or the errno of an image that does not mount as type.
int checkImage(const std::string& image, const std::string& type)
{
    if (isExt(type))
    {
        bool clean;
        {
            // In a block of its own, so that the library has closed the image before e2fsck opens
            // it.
            SExt e;
            if (int const rc = openExt(image, e))
                return rc;
            uint16_t const state = e.fs->super->s_state;
            clean = (state & EXT2_VALID_FS) && !(state & EXT2_ERROR_FS);
        }
        // Only an image that is not marked clean is given to the checker. A checker that cannot be
        // run returns -1 and so also ends in EUCLEAN.
        if (!clean && runChecker("e2fsck", image) != 0)
            return EUCLEAN;
        return 0;
    }
    if (type == "vfat")
    {
        uint8_t boot[512];
        int const fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        // A missing image is EINVAL here, not ENOENT, which plat_mount uses for a device path it
        // cannot resolve.
        if (fd < 0)
            return errno == ENOENT ? EINVAL : errno;
        ssize_t const n = ::pread(fd, boot, sizeof boot, 0);
        ::close(fd);
        if (n != ssize_t(sizeof boot) || boot[510] != 0x55 || boot[511] != 0xAA)
            return EINVAL;
        uint16_t const bps = le16(boot + 11);
        if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
            return EINVAL;
        // FAT32 has its type text at offset 82, FAT12 and FAT16 at 54, where the first three
        // letters are the same for both.
        bool const fat32 = std::memcmp(boot + 82, "FAT32", 5) == 0;
        if (!fat32 && std::memcmp(boot + 54, "FAT", 3) != 0)
            return EINVAL;
        // Bit 0 of this byte is set while the volume is in use and cleared by a proper unmount;
        // its offset differs because FAT32 has a longer header.
        bool const dirty = (boot[fat32 ? 65 : 37] & 1) != 0;
        if (dirty && runChecker("fsck.vfat", image) != 0)
            return EUCLEAN;
        return 0;
    }
    return ENODEV;
}

int mkdirs(const std::string& path)
{
    // Starts at 1 to pass the leading slash: "/a/b" makes "/a", then "/a/b". Folders that exist
    // already are no error, so concurrent callers do not disturb each other.
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
        {
            std::string const part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return errno;
        }
    return 0;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// Whether dir (a native path) is a mount point in /proc/self/mountinfo.
bool kernelMounted(const std::string& native)
{
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return false;
    // The mount point is the fifth field of a mountinfo line, hence the four that are skipped.
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
    {
        char point[4096];
        if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1 && native == point)
            found = true;
    }
    std::fclose(f);
    return found;
}

unsigned long linuxFlags(int flags)
{
    unsigned long f = 0;
    if (flags & PLAT_MOUNT_READONLY)
        f |= MS_RDONLY;
    if (flags & PLAT_MOUNT_NOATIME)
        f |= MS_NOATIME;
    return f;
}

bool emptyDir(const std::string& native)
{
    // A folder that cannot be opened counts as not empty, so showFiles copies nothing into it.
    DIR* d = ::opendir(native.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        {
            empty = false;
            break;
        }
    ::closedir(d);
    return empty;
}

// Makes the tree below top read-only and drops what is neither a file nor a
// folder: a link of the image must not lead out of it.
int sealEntry(const char* path, const struct stat* st, int kind, struct FTW* at)
{
    // Level 0 is the mount point itself, which keeps its mode. The walk has to be FTW_DEPTH: a
    // folder made 0555 before its entries were visited would refuse the unlink below to anyone but
    // root. FTW_PHYS reports links as links, so they reach the unlink instead of being followed.
    if (at->level == 0)
        return 0;
    if (kind == FTW_DP || kind == FTW_D || kind == FTW_DNR)
        ::chmod(path, 0555);
    else if (kind == FTW_F && S_ISREG(st->st_mode))
        ::chmod(path, 0444);
    else
        ::unlink(path);
    return 0;
}

int openEntry(const char* path, const struct stat*, int kind, struct FTW* at)
{
    // Undoes sealEntry's modes for the removal. This walk runs without FTW_DEPTH, so each folder
    // is writable before its entries are visited; unlink and rmdir need write permission on the
    // parent folder.
    if (at->level > 0 && (kind == FTW_D || kind == FTW_DP || kind == FTW_DNR))
        ::chmod(path, 0755);
    return 0;
}

int dropEntry(const char* path, const struct stat*, int kind, struct FTW* at)
{
    // FTW_DP means that a folder's entries were visited already, so rmdir finds it empty. The
    // mount point at level 0 stays.
    if (at->level > 0 && kind == FTW_DP)
        ::rmdir(path);
    else if (at->level > 0)
        ::unlink(path);
    return 0;
}

// The model mount shows the image's files read-only under the mount point
// (copies: a write there never reaches the image). Only into an empty
// folder, so that what stood there before comes back unharmed; true when
// it copied.
bool showFiles(const std::string& image, const std::string& type, const std::string& native)
{
    if (!emptyDir(native))
        return false;
    if (isExt(type))
    {
        // debugfs takes the command as one string with the path in quotes, and a quote in the path
        // would end it early. Nothing is copied then, and the mount is recorded without "shown".
        if (native.find('"') != std::string::npos)
            return false;
        runTool({"debugfs", "-R", "rdump / \"" + native + "\"", image});
    }
    else if (type == "vfat")
        runTool({"mcopy", "-s", "-n", "-i", image, "::/", native + "/"}, "MTOOLS_SKIP_CHECK=1");
    else
        return false;
    ::nftw(native.c_str(), &sealEntry, 16, FTW_PHYS | FTW_DEPTH);
    // True even if the tool failed halfway: the entry is then marked shown, and the unmount clears
    // away what did arrive.
    return true;
}

// Removes what showFiles copied (and whatever was written there since).
void hideFiles(const std::string& native)
{
    ::nftw(native.c_str(), &openEntry, 16, FTW_PHYS);
    ::nftw(native.c_str(), &dropEntry, 16, FTW_PHYS | FTW_DEPTH);
}

// A loop device attached to the image, auto-cleared at its unmount: its
// open descriptor (held until the mount, or the device clears at once), or -1.
int attachLoop(const std::string& image, bool ro, std::string& dev, int& err)
{
    int const ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0)
    {
        err = errno;
        return -1;
    }
    int const n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
    // Saved before the close, which may change errno.
    err = errno;
    ::close(ctl);
    if (n < 0)
        return -1;
    dev = "/dev/loop" + std::to_string(n);
    int const img = ::open(image.c_str(), (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    int lo = ::open(dev.c_str(), (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    bool ok = img >= 0 && lo >= 0 && ::ioctl(lo, LOOP_SET_FD, img) == 0;
    err = errno;
    if (ok)
    {
        struct loop_info64 info;
        std::memset(&info, 0, sizeof info);
        // The kernel detaches the device when its last user goes. That is why the unmount needs no
        // detaching of its own, and why lo must stay open until the mount holds the device.
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(lo, LOOP_SET_STATUS64, &info) != 0)
        {
            err = errno;
            ::ioctl(lo, LOOP_CLR_FD, 0);
            ok = false;
        }
    }
    // The loop device keeps its own reference to the image, so this descriptor is no longer
    // needed.
    if (img >= 0)
        ::close(img);
    if (!ok && lo >= 0)
    {
        ::close(lo);
        lo = -1;
    }
    return lo;
}

int loopMount(const SEntry& e, int flags, const std::string& image)
{
    // Returns 0 or an errno value, which plat_mount passes to fail(). For an unmount or remount
    // only e.dir and the flags count, so the image may be empty.
    if (::geteuid() != 0)
        return EPERM;
    std::string const native = plat_system_path(e.dir);
    if (flags & PLAT_MOUNT_UNMOUNT)
        return ::umount2(native.c_str(), (flags & PLAT_MOUNT_FORCE) ? MNT_FORCE : 0) == 0 ? 0 : errno;
    if (flags & PLAT_MOUNT_REMOUNT)
        return ::mount(nullptr, native.c_str(), nullptr, MS_REMOUNT | linuxFlags(flags), nullptr) == 0 ? 0 : errno;
    int err = 0;
    std::string dev;
    int const lo = attachLoop(image, flags & PLAT_MOUNT_READONLY, dev, err);
    if (lo < 0)
        return err ? err : ENXIO;
    err = ::mount(dev.c_str(), native.c_str(), e.type.c_str(), linuxFlags(flags), nullptr) == 0 ? 0 : errno;
    // A failed mount detaches the image again; after a good one the mount keeps the device in use
    // and closing lo changes nothing.
    if (err)
        ::ioctl(lo, LOOP_CLR_FD, 0);
    ::close(lo);
    return err;
}

} // namespace

extern "C" int plat_mount(const char* device, const char* dir, int flags, const char* type, const void*, int)
{
    std::string const point = normalize(dir);
    if (point.empty() || !fieldOk(point, sizeof(plat_mount_entry::dir)))
        return fail(EINVAL);
    bool const loop = loopMode();
    if (flags & (PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_REMOUNT))
    {
        CTable t;
        if (!t.ok())
            return -1;
        SEntry* e = t.find(point);
        // In loop mode the table alone is not enough: an entry the kernel no longer has mounted,
        // say after a restart, counts as not mounted.
        if (!e || (loop && !kernelMounted(plat_system_path(point))))
            return fail(EINVAL);
        // The kernel goes first. If it refuses, the table is left as it was and still matches the
        // real mounts.
        if (loop)
            if (int const rc = loopMount(*e, flags, std::string()))
                return fail(rc);
        // An unmount must read e->shown before the erase, which invalidates e. A remount replaces
        // the recorded flags instead of adding to them: 0x2000 on a mount recorded with 0x1 leaves
        // 0, so it is no longer read-only.
        if (flags & PLAT_MOUNT_UNMOUNT)
        {
            if (e->shown)
                hideFiles(plat_system_path(point));
            t.entries.erase(t.entries.begin() + (e - t.entries.data()));
        }
        else
            e->flags = flags & kKeptFlags;
        int const rc = t.save();
        return rc ? fail(rc) : 0;
    }
    if (!device || !type)
        return fail(EINVAL);
    SEntry ne;
    ne.device = device;
    ne.dir = point;
    ne.type = type;
    ne.flags = flags & kKeptFlags;
    if (!fieldOk(ne.device, sizeof(plat_mount_entry::device)) || !fieldOk(ne.type, sizeof(plat_mount_entry::type)))
        return fail(EINVAL);
    {
        // An early look that spares the image check when dir is taken. The block ends the lock, so
        // other callers need not wait while the device is asked and a checker runs.
        CTable t;
        if (!t.ok())
            return -1;
        if (t.find(point))
            return fail(EBUSY);
    }
    struct stat st;
    if (plat_stat(device, &st) != 0)
        return fail(ENOENT);
    std::string const image = imageOf(ne.device);
    if (image.empty())
        return fail(ENOENT);
    if (int const rc = checkImage(image, ne.type))
        return fail(rc);
    // Looked up again because another process may have mounted here since the first look. From now
    // on the lock is held until save(), so two mounts on one point cannot both succeed.
    CTable t;
    if (!t.ok())
        return -1;
    if (t.find(point))
        return fail(EBUSY);
    if (int const rc = mkdirs(plat_system_path(point)))
        return fail(rc);
    if (loop)
    {
        if (int const rc = loopMount(ne, flags, image))
            return fail(rc);
    }
    else
        ne.shown = showFiles(image, ne.type, plat_system_path(point));
    // Recorded last, so a mount that failed leaves no entry behind.
    t.entries.push_back(ne);
    int const rc = t.save();
    return rc ? fail(rc) : 0;
}

extern "C" int plat_fsys_mounted_on(const char* dir, char* buf, size_t size)
{
    std::string const point = normalize(dir);
    CTable t;
    if (!t.ok())
        return -1;
    const SEntry* e = point.empty() ? nullptr : t.find(point);
    if (!e || (loopMode() && !kernelMounted(plat_system_path(point))))
        return fail(EINVAL);
    // For "/dev/sd0" a size of 9 copies the name and its NUL, while 4 copies "/dev" with no NUL.
    // Both return 8, by which the caller can tell that it did not fit.
    if (buf && size)
        std::memcpy(buf, e->device.c_str(), std::min(size, e->device.size() + 1));
    return int(e->device.size());
}

namespace
{

// The mount that holds path into e; ENODEV when there is none.
int holderOf(const char* path, SEntry& e)
{
    std::string const p = normalize(path);
    if (p.empty())
        return ENODEV;
    CTable t;
    if (!t.ok())
        return errno ? errno : EIO;
    const SEntry* h = t.holder(p);
    if (!h || (loopMode() && !kernelMounted(plat_system_path(h->dir))))
        return ENODEV;
    // h leads into the table, which goes at the return, so the entry is copied out.
    e = *h;
    return 0;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An 11-byte label field without its padding.
std::string fatLabel(const uint8_t* p)
{
    std::string l(reinterpret_cast<const char*>(p), 11);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\0'))
        l.pop_back();
    // The comparison works only after the trimming, since the field is padded with blanks to 11
    // bytes.
    return l == "NO NAME" ? std::string() : l;
}

// The volume entry of the root directory (FAT12/16: the root region;
// FAT32: the root's first cluster), else the boot sector's label.
int vfatLabel(const std::string& image, std::string& label)
{
    int const fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return EIO;
    uint8_t boot[512];
    bool ok = ::pread(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot) && boot[510] == 0x55 && boot[511] == 0xAA;
    uint32_t const bps = le16(boot + 11), spc = boot[13], reserved = le16(boot + 14), fats = boot[16];
    uint32_t const fat16Size = le16(boot + 22);
    // FAT32 leaves the 16-bit FAT size at 0 and keeps the real one in the 32-bit field at offset
    // 36.
    bool const fat32 = fat16Size == 0;
    ok = ok && bps >= 512 && bps <= 4096 && spc != 0;
    if (!ok)
    {
        ::close(fd);
        return EIO;
    }
    uint8_t const* const bootLabel = boot + (fat32 ? 71 : 43);
    // 0x29 says that the label field of the boot sector is present; without it those bytes mean
    // nothing.
    bool const hasBootLabel = boot[fat32 ? 66 : 38] == 0x29;
    uint64_t at, size;
    if (fat32)
    {
        // Clusters are numbered from 2, at the first sector behind the FATs. With 32 reserved
        // sectors, two FATs of 1000 sectors and root cluster 2, data is 2032 and at is 2032 * 512
        // = 1040384. Only this one cluster is searched.
        uint64_t const data = uint64_t(reserved) + uint64_t(fats) * le32(boot + 36);
        uint32_t const root = le32(boot + 44);
        at = (data + uint64_t(root >= 2 ? root - 2 : 0) * spc) * bps;
        size = uint64_t(spc) * bps;
    }
    else
    {
        // The root region follows the FATs directly: 1 reserved sector and two FATs of 32 give
        // sector 65, byte 33280. Its 512 entries take 16384 bytes.
        at = (uint64_t(reserved) + uint64_t(fats) * fat16Size) * bps;
        size = uint64_t(le16(boot + 17)) * 32;
    }
    // a root region is at most 64 KiB entries of 32 bytes; one cluster at most 32 MiB
    std::vector<uint8_t> dir(size_t(std::min<uint64_t>(size, 1u << 21)));
    ssize_t const n = dir.empty() ? 0 : ::pread(fd, dir.data(), dir.size(), off_t(at));
    ::close(fd);
    // Goes by the bytes that were read, in whole entries, so a truncated image yields fewer
    // entries and a failed read none.
    for (ssize_t i = 0; n > 0 && i + 32 <= n; i += 32)
    {
        const uint8_t* const d = dir.data() + i;
        if (d[0] == 0)
            break;
        // 0xE5 marks a deleted entry and 0x0F a piece of a long name. The latter has the volume
        // bit 0x08 set as well, so it must be passed over before the test below.
        if (d[0] == 0xE5 || d[11] == 0x0F)
            continue;
        if ((d[11] & 0x08) && !(d[11] & 0x10))
        {
            label = fatLabel(d);
            return 0;
        }
    }
    label = hasBootLabel ? fatLabel(bootLabel) : std::string();
    return 0;
}

} // namespace

extern "C" int plat_fsys_mounted_at(const char* path, char* buf, size_t size)
{
    SEntry e;
    if (int const rc = holderOf(path, e))
        return fail(rc);
    if (buf && size)
        std::memcpy(buf, e.dir.c_str(), std::min(size, e.dir.size() + 1));
    return int(e.dir.size());
}

extern "C" int plat_fsys_label(const char* path, char* buf, size_t size)
{
    SEntry e;
    if (int const rc = holderOf(path, e))
        return fail(rc);
    std::string label;
    if (isExt(e.type))
    {
        SExt x;
        if (openExt(imageOf(e.device), x))
            return fail(EIO);
        // The superblock's field has no NUL when the label fills it, hence strnlen with the
        // field's size.
        const char* const name = reinterpret_cast<const char*>(x.fs->super->s_volume_name);
        label.assign(name, strnlen(name, sizeof x.fs->super->s_volume_name));
    }
    else if (e.type == "vfat")
    {
        if (int const rc = vfatLabel(imageOf(e.device), label))
            return fail(rc);
    }
    else
        return fail(ENOTSUP);
    if (buf && size)
    {
        // A size of 1 copies nothing and writes just the NUL. The full length is returned all the
        // same, so the caller can see that the label was cut.
        size_t const n = std::min(size - 1, label.size());
        std::memcpy(buf, label.data(), n);
        buf[n] = '\0';
    }
    return int(label.size());
}

namespace
{

// The node path of a native descriptor's file (its native path less the
// node's file root).
std::string nodePathOf(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t const n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    std::string native(target, size_t(n));
    std::string const root = plat_system_path(std::string("/"));
    char real[4096];
    // The link in /proc is a resolved path, so the root has to be resolved too; otherwise a root
    // reached through a symbolic link would never match as a prefix.
    std::string base = ::realpath(root.c_str(), real) ? std::string(real) : root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/" || base.empty())
        return native;
    if (native == base)
        return "/";
    // With base "/srv/n1", "/srv/n1/data/a" becomes "/data/a". The added slash keeps "/srv/n10/a"
    // from matching; a file outside the root keeps its native path.
    if (native.compare(0, base.size() + 1, base + "/") == 0)
        return native.substr(base.size());
    return native;
}

// DCMD_FSYS_LABEL, DCMD_FSYS_MOUNTED_ON and DCMD_FSYS_MOUNTED_AT on a file
// of the node: the mount that holds it.
int nativeDevctl(int fd, int dcmd, void* data, size_t nbytes, int* dev_info)
{
    if (dcmd != PLAT_DCMD_FSYS_LABEL && dcmd != PLAT_DCMD_FSYS_MOUNTED_ON && dcmd != PLAT_DCMD_FSYS_MOUNTED_AT)
        return ENOTTY;
    if (!data || nbytes == 0)
        return EINVAL;
    std::string const path = nodePathOf(fd);
    if (path.empty())
        return EBADF;
    // The result goes back as the return value, as with plat_devctl, so errno is put back to what
    // the caller had, although the calls below may set it.
    int const saved = errno;
    int rc = 0;
    if (dcmd == PLAT_DCMD_FSYS_LABEL)
    {
        if (plat_fsys_label(path.c_str(), static_cast<char*>(data), nbytes) < 0)
            rc = errno;
    }
    else
    {
        SEntry e;
        rc = holderOf(path.c_str(), e);
        if (!rc)
        {
            std::string const& text = dcmd == PLAT_DCMD_FSYS_MOUNTED_ON ? e.device : e.dir;
            // Unlike plat_fsys_mounted_on, this ends the text with a NUL even when it is cut;
            // nbytes is at least 1 here.
            size_t const n = std::min(nbytes - 1, text.size());
            std::memcpy(data, text.data(), n);
            static_cast<char*>(data)[n] = '\0';
        }
    }
    errno = saved;
    if (dev_info)
        *dev_info = 0;
    return rc;
}

// Runs when the program or library is loaded, before main, so no caller has to register the
// handler.
__attribute__((constructor)) void answerNativeDevctls()
{
    plat_set_native_devctl(&nativeDevctl);
}

} // namespace

extern "C" int plat_statvfs(const char* path, struct statvfs* st)
{
    std::string const p = normalize(path);
    if (p.empty() || !st)
        return fail(EINVAL);
    SEntry e;
    bool mounted = false;
    // In loop mode the file system is really mounted, and the system's own statvfs below already
    // answers for it.
    if (!loopMode())
    {
        CTable t;
        if (!t.ok())
            return -1;
        if (const SEntry* h = t.holder(p))
        {
            e = *h;
            mounted = true;
        }
    }
    if (!mounted)
        return ::statvfs(plat_system_path(p).c_str(), st);
    if (!isExt(e.type))
        return fail(ENOTSUP);
    SExt x;
    // An unreadable image becomes EIO, which keeps EINVAL for a bad path or a null st.
    if (int const rc = openExt(imageOf(e.device), x))
        return fail(rc == EINVAL ? EIO : rc);
    std::memset(st, 0, sizeof *st);
    st->f_bsize = x.fs->blocksize;
    st->f_frsize = x.fs->blocksize;
    st->f_blocks = ext2fs_blocks_count(x.fs->super);
    st->f_bfree = ext2fs_free_blocks_count(x.fs->super);
    uint64_t const reserved = ext2fs_r_blocks_count(x.fs->super);
    // The blocks kept for root are not available to others. Both counts are unsigned, so 100 free
    // with 150 reserved must give 0 and not wrap.
    st->f_bavail = st->f_bfree > reserved ? st->f_bfree - reserved : 0;
    st->f_files = x.fs->super->s_inodes_count;
    st->f_ffree = x.fs->super->s_free_inodes_count;
    st->f_favail = st->f_ffree;
    st->f_namemax = EXT2_NAME_LEN;
    st->f_flag = (e.flags & PLAT_MOUNT_READONLY) ? ST_RDONLY : 0;
    return 0;
}

extern "C" int plat_mount_list(struct plat_mount_entry* entries, int max)
{
    CTable t;
    if (!t.ok())
        return -1;
    int n = 0;
    for (const SEntry& e : t.entries)
    {
        if (loopMode() && !kernelMounted(plat_system_path(e.dir)))
            continue;
        // n goes on counting past max, so a call with null entries or max 0 tells how many entries
        // to make room for.
        if (entries && n < max)
        {
            plat_mount_entry& o = entries[n];
            std::snprintf(o.device, sizeof o.device, "%s", e.device.c_str());
            std::snprintf(o.dir, sizeof o.dir, "%s", e.dir.c_str());
            std::snprintf(o.type, sizeof o.type, "%s", e.type.c_str());
            o.flags = e.flags;
        }
        ++n;
    }
    return n;
}
