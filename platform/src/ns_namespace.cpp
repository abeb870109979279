// Path namespace of a node: attach records under nodes/<n>/ns/<path>/@.
#include "rm_internal.hpp"

#include "plat_internal.h"
#include <plat/iomsg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat_ns
{
namespace
{

// Publishes, removes and finds the servers of a node's paths as small text files in a directory
// tree that mirrors the path space. Attach and detach change the tree under a file lock, while
// lookup and the listing calls read it unlocked, which works because a record appears by link()
// only once it is written in full. A record counts only while its process lives, judged by pid and
// start time, so readers skip leftovers and the next attach to that path replaces them. Keys held
// in memory tell this program's records from those left before an exec.
const char kRecordName[] = "@";
const char kLockName[] = "@lock";

// Empty components vanish, so "//a/b/" gives a and b, and "/" gives an empty list.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size())
    {
        while (i < path.size() && path[i] == '/')
            ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/')
            ++j;
        if (j > i)
            out.push_back(path.substr(i, j - i));
        i = j;
    }
    return out;
}

// An empty result means the node is unknown; callers must test for it, since appending to it would
// give a path at the file system's root.
std::string nsRoot(uint32_t nd)
{
    const char* dir = plat__node_dir(nd);
    if (!dir)
        return std::string();
    return std::string(dir) + "/ns";
}

// The path is rebuilt from "/" one component at a time, so dir must be absolute. On failure errno
// is that of the mkdir that failed, which attach returns.
bool mkdirs(const std::string& dir)
{
    std::string cur;
    for (const std::string& c : components(dir))
    {
        cur += "/" + c;
        // EEXIST is the normal case for the upper levels and also covers another process creating
        // the same directory at this moment.
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// One read of at most 255 bytes is enough for a record, and an empty file counts as a failure.
// O_NOFOLLOW makes a symbolic link in the record's place fail too.
bool readFile(const std::string& path, std::string& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    out.assign(buf, (size_t)n);
    return true;
}

// Serialises attaches and detaches of one node (check, take over, rmdir).
class NsLock
{
public:
    // The root directory must exist already, or the lock file cannot be created. Each instance
    // opens the file anew, and flock belongs to the open file description, so this excludes other
    // threads of the process as well as other processes.
    explicit NsLock(const std::string& root)
    {
        fd_ = open((root + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~NsLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The keys of the records this program published. A record of this
// process with another key was left by the program it ran before an exec:
// its channel number may be one of this program's own by now.
std::mutex& ownKeysMu()
{
    // Allocated once and not destroyed, so that a detach during process exit still finds it.
    static std::mutex* mu = new std::mutex;
    return *mu;
}
// Access only with ownKeysMu held. An exec starts with an empty set, which is what exposes the
// records of the earlier program.
std::set<uint32_t>& ownKeys()
{
    static std::set<uint32_t>* keys = new std::set<uint32_t>;
    return *keys;
}
bool ownRecord(const Record& r)
{
    if (r.pid != getpid())
        return false;
    std::lock_guard<std::mutex> g(ownKeysMu());
    return ownKeys().count(r.key) != 0;
}

// Whether the owner's channel still takes connections (a process that
// destroyed it, or exec'ed another program, leaves a record of no use).
bool ownerServes(uint32_t nd, const Record& r)
{
    // A trial connection is the test. Only ESRCH counts as proof that the channel is gone; after
    // another error the owner keeps its record.
    int coid = plat_connect_attach(nd, r.pid, r.chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid >= 0)
    {
        plat_connect_detach(coid);
        return true;
    }
    return errno != ESRCH;
}

} // namespace

// Works on the text alone and does not look at the file system: "/a/./b/../c" becomes "/a/c". A
// relative or empty path gives false and leaves out untouched.
bool normalise(const std::string& in, std::string& out)
{
    if (in.empty() || in[0] != '/')
        return false;
    std::vector<std::string> parts;
    for (const std::string& c : components(in))
    {
        if (c == ".")
            continue;
        if (c == "..")
        {
            // At the root ".." has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    out.clear();
    for (const std::string& c : parts)
        out += "/" + c;
    if (out.empty())
        out = "/";
    return true;
}

// "/net/n1/dev/x" gives node n1 and rest "/dev/x", and "/net/n1" gives rest "/". A path without a
// node name, such as "/net/", is not a network path.
bool splitNet(const std::string& path, std::string& node, std::string& rest)
{
    static const char kNet[] = "/net/";
    if (path.compare(0, sizeof kNet - 1, kNet) != 0)
        return false;
    size_t start = sizeof kNet - 1;
    size_t end = path.find('/', start);
    node = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (node.empty())
        return false;
    rest = end == std::string::npos ? std::string("/") : path.substr(end);
    return true;
}

// Attach appends the path to the namespace root, so dot components could lead out of the tree, and
// the reserved names would collide with the record and lock files.
bool validAttachPath(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    size_t len = strlen(path);
    if (len > PLAT_PATH_MAX)
        return false;
    for (size_t i = 0; i < len; ++i)
    {
        unsigned char ch = (unsigned char)path[i];
        if (ch < 0x20 || ch == 0x7f)
            return false;
    }
    for (const std::string& c : components(path))
        if (c == ".." || c == "." || c == kRecordName || c == kLockName)
            return false;
    return true;
}

// The five numbers take at most 67 characters with blanks and newline, which fits both this buffer
// and the one in readFile.
std::string formatRecord(const Record& r)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%d %d %u %u %llu\n", (int)r.pid, r.chid, r.handle, r.key, r.start);
    return buf;
}

bool parseRecord(const std::string& text, Record& r)
{
    int pid = 0, chid = -1;
    unsigned handle = 0, key = 0;
    unsigned long long start = 0;
    char nl = 0;
    // The sixth conversion must take the newline that ends a record, so text cut off within its
    // last number is refused and not read as a smaller start time.
    if (sscanf(text.c_str(), "%d %d %u %u %llu%c", &pid, &chid, &handle, &key, &start, &nl) != 6 || nl != '\n')
        return false;
    if (pid <= 0 || chid < 0)
        return false;
    // r is written only after every check has passed, so a failed parse leaves it as it was.
    r.pid = pid;
    r.chid = chid;
    r.handle = handle;
    r.key = key;
    r.start = start;
    return true;
}

namespace
{

// Start time (field 22 of /proc/<pid>/stat) and state of a process; false
// when it does not exist.
bool procStat(pid_t pid, unsigned long long* start, char* state)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    // The command name may hold spaces and parentheses: count from the last ')'.
    char* p = strrchr(buf, ')');
    if (!p || p[1] != ' ' || !p[2])
        return false;
    *state = p[2];
    *start = 0;
    // The ')' ends field 2, and each blank after it begins the next field: the first one leads to
    // the state (field 3), the twentieth to field 22.
    int field = 2;
    for (char* q = p + 1; *q; ++q)
        if (*q == ' ' && ++field == 22)
        {
            *start = strtoull(q + 1, nullptr, 10);
            break;
        }
    return true;
}

} // namespace

unsigned long long processStart(pid_t pid)
{
    unsigned long long start = 0;
    char state = 0;
    return procStat(pid, &start, &state) ? start : 0;
}

// A pid alone may have been reused, so the start time must match as well; a start of 0 means it is
// not known and accepts any process with that pid.
bool processAlive(pid_t pid, unsigned long long start)
{
    if (pid <= 0)
        return false;
    // EPERM still proves that the process exists, only under another user.
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    unsigned long long now = 0;
    char state = 0;
    if (!procStat(pid, &now, &state))
        return false;
    if (state == 'Z' || state == 'X') // died, not yet reaped
        return false;
    return start == 0 || now == start;
}

// Returns 0 or an errno value, EEXIST when a live owner holds the path. The path "/" has its
// record directly in the root.
int attach(uint32_t nd, const std::string& path, const Record& r)
{
    std::string root = nsRoot(nd);
    if (root.empty())
        return ENOENT;
    std::string dir = root + (path == "/" ? std::string() : path);
    // The root comes first because the lock file lies in it; the directories below are made only
    // under the lock, as detach removes empty ones under it.
    if (!mkdirs(root))
        return errno ? errno : EIO;
    NsLock lock(root);
    if (!lock.ok())
        return errno ? errno : EIO;
    if (!mkdirs(dir))
        return errno ? errno : EIO;
    std::string rec = dir + "/" + kRecordName;
    // Written in full under a private name, then published with link(), which
    // fails like O_EXCL when a record exists.
    char tmp[64];
    snprintf(tmp, sizeof tmp, "/.@tmp.%d.%u", (int)getpid(), r.key);
    std::string tmpPath = dir + tmp;
    // The pid and key in the name keep this file apart from those of other attaches, and O_EXCL
    // refuses a name already in use.
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    std::string text = formatRecord(r);
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!written)
    {
        unlink(tmpPath.c_str());
        return EIO;
    }
    int err = 0;
    // The second round is for a stale record: the first link fails with EEXIST, the old record is
    // removed, and the link is tried again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (link(tmpPath.c_str(), rec.c_str()) == 0)
        {
            err = 0;
            std::lock_guard<std::mutex> g(ownKeysMu());
            // Added before the lock is released, so another thread's attach cannot meet this
            // record while its key is still missing and take it for one left before an exec.
            ownKeys().insert(r.key);
            break;
        }
        err = errno;
        if (err != EEXIST)
            break;
        std::string old;
        Record owner;
        if (readFile(rec, old) && parseRecord(old, owner) && processAlive(owner.pid, owner.start) &&
            (owner.pid != getpid() || ownRecord(owner)) && ownerServes(nd, owner))
            break;           // a live owner: EEXIST
        unlink(rec.c_str()); // a dead owner's record is taken over
    }
    unlink(tmpPath.c_str());
    return err;
}

// Removes the record only if pid and key still match, so one that another owner has taken over
// stays. The key is forgotten in either case.
void detach(uint32_t nd, const std::string& path, const Record& r)
{
    std::string root = nsRoot(nd);
    if (root.empty())
        return;
    NsLock lock(root);
    std::string dir = root + (path == "/" ? std::string() : path);
    std::string rec = dir + "/" + kRecordName;
    std::string text;
    Record cur;
    if (readFile(rec, text) && parseRecord(text, cur) && cur.pid == r.pid && cur.key == r.key)
        unlink(rec.c_str());
    {
        std::lock_guard<std::mutex> g(ownKeysMu());
        ownKeys().erase(r.key);
    }
    // Drop the directories that no longer lead to a record.
    while (dir.size() > root.size() && rmdir(dir.c_str()) == 0)
        dir.erase(dir.rfind('/'));
}

// Gives the live matches from the longest prefix to the shortest. With records at "/a" and "/",
// looking up "/a/b" yields prefix "/a" with rest "b", then prefix "/" with rest "a/b"; an exact
// match has an empty rest.
std::vector<Match> lookup(uint32_t nd, const std::string& path)
{
    std::vector<Match> out;
    std::string root = nsRoot(nd);
    if (root.empty())
        return out;
    std::vector<std::string> parts = components(path);
    // k counts the components in the prefix and runs from all of them down to 0, the root's own
    // record.
    for (size_t k = parts.size() + 1; k-- > 0;)
    {
        std::string prefix;
        for (size_t i = 0; i < k; ++i)
            prefix += "/" + parts[i];
        std::string text;
        Match m;
        if (!readFile(root + prefix + "/" + kRecordName, text) || !parseRecord(text, m.rec))
            continue;
        if (!processAlive(m.rec.pid, m.rec.start))
            continue;
        m.prefix = prefix.empty() ? "/" : prefix;
        for (size_t i = k; i < parts.size(); ++i)
            m.rest += (i > k ? "/" : "") + parts[i];
        out.push_back(m);
    }
    return out;
}

namespace
{

// Adds the live owners of the records under dir (a namespace tree) to out.
void collectServers(const std::string& dir, int depth, std::vector<pid_t>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        plat_ns::Record r;
        std::string text;
        struct stat st;
        if (name == plat_ns::kRecordName)
        {
            // A process that serves several paths is listed once.
            if (plat_ns::readFile(path, text) && plat_ns::parseRecord(text, r) &&
                plat_ns::processAlive(r.pid, r.start) && std::find(out.begin(), out.end(), r.pid) == out.end())
                out.push_back(r.pid);
        }
        else if (depth < 64 && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            collectServers(path, depth + 1, out);
    }
    closedir(d);
}

} // namespace

// A child is listed when a live process serves it or something below it, so an intermediate
// directory such as "dev" appears for "/dev/x". False means the path has no directory in the tree;
// true with no names is possible.
bool servedNames(uint32_t nd, const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    const std::string root = nsRoot(nd);
    if (root.empty())
        return false;
    const std::string dir = root + (path == "/" ? std::string() : path);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        // The leading characters cover the record, the lock and attach's temporary files, none of
        // which is a served name.
        if (name == "." || name == ".." || name[0] == '@' || name[0] == '.')
            continue;
        std::vector<pid_t> owners;
        struct stat st;
        const std::string sub = dir + "/" + name;
        if (lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            collectServers(sub, 0, owners);
        if (!owners.empty())
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace plat_ns

// The result is the full count and may exceed max, so a caller can pass max 0 with null pids to
// learn the size. A directory that cannot be opened gives 0.
extern "C" int plat__ns_servers(const char* ns_dir, pid_t* pids, int max)
{
    if (!ns_dir || max < 0 || (max > 0 && !pids))
    {
        errno = EINVAL;
        return -1;
    }
    std::vector<pid_t> found;
    plat_ns::collectServers(ns_dir, 0, found);
    const int n = int(std::min<size_t>(found.size(), size_t(max)));
    std::copy(found.begin(), found.begin() + n, pids);
    return int(found.size());
}
