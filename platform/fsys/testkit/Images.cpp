/*
 * Prepares file-system images for tests by running the standard command-line tools as child
 * processes. An image begins as a file of zeros, which mke2fs or mkfs.vfat then formats in place
 * and debugfs can edit afterwards. The tools get their arguments as a vector with no shell
 * between, so labels and debugfs requests with spaces need no quoting. The namespace helper
 * changes the calling process itself instead of starting a child.
 */
#include <plat/test/Images.hpp>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat
{
namespace test
{

namespace
{
// For "/a/b/c.img" this makes "/a" and "/a/b"; the last component is left to the caller. Results
// are ignored because a directory may exist already, and a real failure shows when the file is
// opened.
void makeParents(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
}
} // namespace

int runProgram(const std::vector<std::string>& argv, std::string* out)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    pid_t pid = -1;
    int rc = ENOENT;
    std::string const name = argv.at(0);
    // posix_spawnp returns its error instead of setting errno. ENOENT alone moves on to the next
    // place; another error ends the search.
    for (const std::string& p : {name, "/usr/sbin/" + name, "/sbin/" + name})
        if ((rc = posix_spawnp(&pid, p.c_str(), &fa, nullptr, args.data(), environ)) != ENOENT)
            break;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Read to the end before waitpid: a child with more output than the pipe holds would block and
    // not exit.
    while (rc == 0 && ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(buf, size_t(n));
    ::close(fds[0]);
    if (out)
        *out = text;
    if (rc != 0)
        return -1;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool zeroImage(const std::string& path, unsigned kib)
{
    makeParents(path);
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Widened before the multiplication, so a large kib does not wrap in unsigned arithmetic; 4096
    // gives 4194304 bytes.
    bool const ok = ::ftruncate(fd, off_t(kib) * 1024) == 0;
    ::close(fd);
    return ok;
}

bool makeExt4(const std::string& path, unsigned kib)
{
    return zeroImage(path, kib) && runProgram({"mke2fs", "-q", "-F", "-t", "ext4", path}) == 0;
}

bool makeVfat(const std::string& path, unsigned kib)
{
    return zeroImage(path, kib) && runProgram({"mkfs.vfat", path}) == 0;
}

bool makeLabelledVfat(const std::string& path, const std::string& label, unsigned kib)
{
    return zeroImage(path, kib) && runProgram({"mkfs.vfat", "-n", label, path}) == 0;
}

bool makeLabelledExt2(const std::string& path, const std::string& label, unsigned kib)
{
    return zeroImage(path, kib) && runProgram({"mke2fs", "-q", "-F", "-t", "ext2", "-L", label, path}) == 0;
}

bool privateMountNamespace(std::string* why)
{
    if (::geteuid() != 0)
    {
        if (why)
            *why = "a mount namespace of its own needs root";
        return false;
    }
    // A new namespace starts with copies of the mounts that may still propagate to their peers, so
    // they are made private after the unshare.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        if (why)
            *why = std::string("no private mount namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool debugfsWrite(const std::string& path, const std::vector<std::string>& requests)
{
    for (const std::string& r : requests)
        if (runProgram({"debugfs", "-w", "-R", r, path}) != 0)
            return false;
    return true;
}

bool damageExt(const std::string& path)
{
    return debugfsWrite(path, {"ssv state 0", "clri <2>"});
}

std::string dumpe2fsField(const std::string& path, const std::string& name)
{
    std::string out;
    if (runProgram({"dumpe2fs", "-h", path}, &out) != 0)
        return std::string();
    size_t at = 0;
    while (at < out.size())
    {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        std::string const line = out.substr(at, nl - at);
        at = nl + 1;
        // The colon and the match at the line start keep "Block count" from matching "Reserved
        // block count:".
        if (line.compare(0, name.size() + 1, name + ":") == 0)
        {
            size_t const v = line.find_first_not_of(' ', name.size() + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
    }
    return std::string();
}

} // namespace test
} // namespace plat
