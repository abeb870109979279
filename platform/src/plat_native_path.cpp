// The native file of a unit path, for other programs (rpm, sh, scripts).
#include "plat_internal.h"
#include "rm_internal.hpp"

#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <string>

namespace
{
// "/dev/shmem" or below it: the rest after "/dev/shmem", else false.
bool shmRest(const std::string& path, std::string& rest)
{
    static const std::string kShm = "/dev/shmem";
    if (path.compare(0, kShm.size(), kShm) != 0 || (path.size() > kShm.size() && path[kShm.size()] != '/'))
        return false;
    rest = path.substr(kShm.size());
    return true;
}
} // namespace

std::string plat_native_path(const std::string& path)
{
    std::string node;
    std::string rest = path;
    uint32_t nd = PLAT_ND_LOCAL_NODE;
    bool const net = plat_ns::splitNet(path, node, rest);
    if (net)
    {
        nd = plat__node_id(node.c_str());
        if (nd == 0)
            return path;
    }
    std::string shm;
    if (shmRest(rest, shm))
    {
        const char* dir = plat__node_dir(nd == plat_node_self_nd() ? PLAT_ND_LOCAL_NODE : nd);
        return dir ? std::string(dir) + "/shm" + shm : path;
    }
    if (net || path.compare(0, 5, "/dev/") == 0 || path == "/dev")
        return path;
    return plat_system_path(path);
}
