// Tests of registry restarts: the name registry of a test world, killed and
// started again, and whether an interface is listed at it.
#pragma once

#include <plat/test/World.hpp>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <plat/fd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sbtest
{
// A regular expression that matches exactly name.
inline std::string exactPattern(std::string const& name)
{
    std::string p = "^";
    for (char c : name)
        p += c == '.' ? std::string("[.]") : std::string(1, c);
    return p + "$";
}

// How many entries of that name the registry at path holds (a duplicate
// shows as two); -1 when it cannot be asked.
inline int registered(std::string const& name, std::string const& path = "/srv/nameregistry")
{
    int const h = SBOpen(path.c_str());
    if (h < 0)
        return -1;
    SFNDInterfaceDescription found[8];
    int n = 0;
    int const r = SBMatchInterfaceList(h, exactPattern(name).c_str(), found, 8, &n);
    SBClose(h);
    return r == 0 ? n : -1;
}

// Whether every name is registered at path within ms (measured, not scaled).
inline bool listedWithin(std::vector<std::string> const& names, int ms, std::string const& path = "/srv/nameregistry")
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        bool all = true;
        for (std::string const& name : names)
            all = all && registered(name, path) > 0;
        if (all)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether, within ms, the section of the status report of the registry at
// path (its title, as "Server Disconnect Notifications") lists count
// notifications of process pid (an extended notification counts two).
inline bool armedWithin(std::string const& section, int pid, int ms, int count = 1,
                        std::string const& path = "/srv/nameregistry")
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "%8d  ", pid);
    std::string const title = "\n" + section + ":\n";
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        std::string status;
        int const fd = plat_open(path.c_str(), O_RDONLY);
        if (fd >= 0)
        {
            char buf[4096];
            ssize_t n = 0;
            while ((n = plat_read(fd, buf, sizeof buf)) > 0)
                status.append(buf, static_cast<std::size_t>(n));
            plat_close(fd);
        }
        std::size_t const at = status.find(title);
        if (at != std::string::npos)
        {
            std::size_t const stop = status.find("\n\n", at + 2);
            std::string const part = status.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
            int n = 0;
            for (std::size_t i = part.find("\n" + std::string(tag)); i != std::string::npos;
                 i = part.find("\n" + std::string(tag), i + 1))
                ++n;
            if (n >= count)
                return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether, within ms, the registry holds count server-disconnect
// notifications of process pid (a client re-armed after a restart).
inline bool disconnectArmedWithin(int pid, int ms, int count = 1, std::string const& path = "/srv/nameregistry")
{
    return armedWithin("Server Disconnect Notifications", pid, ms, count, path);
}

// Whether, within ms, the registry holds count client-detach notifications
// of process pid (a server that hears of its clients' end).
inline bool detachArmedWithin(int pid, int ms, int count = 1, std::string const& path = "/srv/nameregistry")
{
    return armedWithin("Client Detach Notifications", pid, ms, count, path);
}

// The name registry of a test world, killed and started again.
class RestartedRegistry
{
public:
    // extra: further options of the daemon (a master, an id).
    explicit RestartedRegistry(plat::test::World& world, std::string node = "local",
                               std::vector<std::string> extra = {})
        : mWorld(world), mNode(std::move(node)), mExtra(std::move(extra))
    {
    }

    // The path to reach it from the test's own node.
    std::string path() const { return "/net/" + mNode + "/srv/nameregistry"; }

    // Starts it; true once it answers.
    bool start()
    {
        std::vector<std::string> argv = {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"};
        argv.insert(argv.end(), mExtra.begin(), mExtra.end());
        mProcess = mWorld.spawn(mNode, argv);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            int const h = SBOpen(path().c_str());
            if (h >= 0)
            {
                SBClose(h);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void kill()
    {
        ASSERT_TRUE(mProcess->kill(SIGKILL));
        mProcess->wait();
    }

    bool lists(std::vector<std::string> const& names, int ms) { return listedWithin(names, ms, path()); }
    int count(std::string const& name) { return registered(name, path()); }

private:
    plat::test::World& mWorld;
    std::string mNode;
    std::vector<std::string> mExtra;
    std::unique_ptr<plat::test::Process> mProcess;
};
} // namespace sbtest
