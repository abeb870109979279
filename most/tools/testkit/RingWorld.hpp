// What the tests on the simulated ring share: the ring's control file and
// its transaction log.
#pragma once

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mosttools
{
char const kRingCtl[] = "/dev/most/ringctl";

// Writes one command to the ring's control file: 0 or the errno.
inline int ringCtl(std::string const& cmd)
{
    int const fd = plat_open(kRingCtl, O_WRONLY);
    if (fd < 0)
        return errno;
    int const r = plat_write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size()) ? 0 : errno;
    plat_close(fd);
    return r;
}

// The ring's nodes and state as its control file reads ("" when it cannot).
inline std::string ringState()
{
    int const fd = plat_open(kRingCtl, O_RDONLY);
    if (fd < 0)
        return "";
    char text[1024] = {};
    ssize_t const n = plat_read(fd, text, sizeof text - 1);
    plat_close(fd);
    return n > 0 ? std::string(text, std::size_t(n)) : std::string();
}

// The lines of the ring's transaction log (on its first node) that hold
// every one of the parts.
inline std::vector<std::string> ringLines(plat::test::World const& world, std::vector<std::string> const& parts,
                                          std::string const& first = "local")
{
    std::ifstream log(world.nodeDir(first) + "/devsim/most-ringsim.log");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(log, line))
    {
        bool all = true;
        for (std::string const& p : parts)
            all = all && line.find(p) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

// ringLines once it finds any, looking again for up to `wait`: the ring logs
// a control message's delivery after every node has it.
inline std::vector<std::string> ringLinesSoon(plat::test::World const& world, std::vector<std::string> const& parts,
                                              std::chrono::milliseconds wait, std::string const& first = "local")
{
    auto const end = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        std::vector<std::string> found = ringLines(world, parts, first);
        if (!found.empty() || std::chrono::steady_clock::now() >= end)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace mosttools
