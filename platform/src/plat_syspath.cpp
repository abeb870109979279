// Fixed system paths under PLAT_FS_ROOT.
#include <plat/syspath.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Puts the directory from PLAT_FS_ROOT in front of absolute paths, so "/srv/" and "/etc/x" give
// "/srv/etc/x"; relative paths, and all paths when the root is unset, empty or "/", come back
// unchanged.
std::string plat_system_path(const std::string& path)
{
    const char* root = getenv("PLAT_FS_ROOT");
    if (!root || !*root || path.empty() || path[0] != '/')
        return path;
    std::string r(root);
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (r == "/")
        return path;
    return r + path;
}

extern "C" ssize_t plat_system_path_r(const char* path, char* buf, size_t size)
{
    if (!path || !buf)
    {
        errno = EINVAL;
        return -1;
    }
    std::string p = plat_system_path(std::string(path));
    // Equal is too long as well, because the terminating zero needs a byte.
    if (p.size() >= size)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, p.c_str(), p.size() + 1);
    return ssize_t(p.size());
}
