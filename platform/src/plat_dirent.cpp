// Directory listing of a node's namespace: served names merged with the
// real directory's entries.
#include <plat/dirent.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include "plat_internal.h"
#include "rm_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Lists a directory from a snapshot taken when it is opened. plat_opendir gathers the real entries
// and the served names into one list without duplicates, plat_readdir_r hands them out one by one,
// and plat_closedir frees the list. Later changes to the directory or to the servers therefore do
// not show in an open listing.
struct plat_dir
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    size_t next = 0;
};

namespace
{

// The real directory's entries; false with errno when it cannot be read.
bool readReal(const std::string& dir, std::vector<std::pair<std::string, unsigned char>>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* e = readdir(d))
    {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.emplace_back(e->d_name, e->d_type);
        errno = 0;
    }
    // Saved because closedir may change errno, which the caller inspects.
    int const err = errno;
    closedir(d);
    errno = err;
    return err == 0;
}

} // namespace

extern "C" plat_dir_t* plat_opendir(const char* path)
{
    if (!path)
    {
        errno = EFAULT;
        return nullptr;
    }
    std::string norm;
    if (!plat_ns::normalise(path, norm))
    {
        errno = EINVAL;
        return nullptr;
    }
    std::string node;
    std::string rest = norm;
    uint32_t nd = PLAT_ND_LOCAL_NODE;
    bool const remote = plat_ns::splitNet(norm, node, rest);
    if (remote)
    {
        uint32_t const id = plat__node_id(node.c_str());
        if (id == 0)
        {
            errno = ENOENT;
            return nullptr;
        }
        // The own node reached through "/net/" is treated as local, so its real directory is
        // listed too; another node shows only its served names.
        nd = id == plat_node_self_nd() ? PLAT_ND_LOCAL_NODE : id;
    }
    std::vector<std::string> served;
    bool const anyServed = plat_ns::servedNames(nd, rest, served) && !served.empty();

    std::unique_ptr<plat_dir> dir(new plat_dir);
    if (!remote || nd == PLAT_ND_LOCAL_NODE)
    {
        // A path that exists only in the namespace has no real directory, so ENOENT is accepted
        // when something is served there.
        if (!readReal(plat_system_path(rest), dir->entries) && !(errno == ENOENT && anyServed))
            return nullptr;
    }
    else if (!anyServed)
    {
        errno = ENOENT;
        return nullptr;
    }
    for (const std::string& n : served)
    {
        // Real a and b with served b and c give a, b, c; b keeps the type from the real directory.
        bool const known = std::any_of(dir->entries.begin(), dir->entries.end(),
                                       [&n](const std::pair<std::string, unsigned char>& e) { return e.first == n; });
        if (!known)
            dir->entries.emplace_back(n, DT_UNKNOWN);
    }
    return dir.release();
}

extern "C" int plat_readdir_r(plat_dir_t* dir, struct dirent* entry, struct dirent** result)
{
    // Errors are returned as the value, not through errno. The end of the list is 0 with a null
    // result.
    if (!dir || !entry || !result)
        return dir ? EFAULT : EBADF;
    if (dir->next >= dir->entries.size())
    {
        *result = nullptr;
        return 0;
    }
    const std::pair<std::string, unsigned char>& e = dir->entries[dir->next++];
    std::memset(entry, 0, sizeof *entry);
    // next is already advanced, so the numbers start at 1.
    entry->d_ino = dir->next;
    entry->d_type = e.second;
    entry->d_reclen = sizeof *entry;
    // A longer name is cut, and the zeroed entry supplies the terminator.
    size_t const n = std::min(e.first.size(), sizeof entry->d_name - 1);
    std::memcpy(entry->d_name, e.first.data(), n);
    *result = entry;
    return 0;
}

extern "C" int plat_closedir(plat_dir_t* dir)
{
    if (!dir)
    {
        errno = EBADF;
        return -1;
    }
    delete dir;
    return 0;
}
