// Two linked nodes for the IPC tests and benchmarks: the platform's IPC
// daemon on A and B, the master name registry on B and on A a registry that
// forwards to it. Each registry hands out IPC channels from its own pool
// (A: 10-11, B: 20-21 unless given). The calling process is entered on A.
#pragma once

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <sbclient/SBClient.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>

namespace ipcworld
{
inline bool waitForPath(char const* path)
{
    for (int i = 0; i < 200; ++i)
    {
        int const fd = plat_open(path, O_RDONLY);
        if (fd >= 0)
        {
            plat_close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Until this node's registry knows name over TCP (else the IPC device),
// within 20 s; the attach made to find out is undone. ipc: the IPC
// connection information found.
inline bool awaitExport(char const* name, bool tcp, SIPCConnectionInfo* ipc = nullptr)
{
    int const handle = SBOpen("/srv/nameregistry");
    bool known = false;
    for (int i = 0; handle >= 0 && i < 800 && !known; ++i)
    {
        SPartyID client = {0u, 0u};
        if (tcp)
        {
            STCPConnectionInfo info;
            known = SBAttachInterfaceTCP(handle, name, 1, 0, &info) == 0;
            client = info.clientId;
        }
        else
        {
            SIPCConnectionInfo info;
            known = SBAttachInterfaceIPC(handle, name, 1, 0, &info) == 0;
            client = info.clientId;
            if (known && ipc != nullptr)
                *ipc = info;
        }
        if (known)
            SBDetachInterface(handle, &client);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (handle >= 0)
        SBClose(handle);
    return known;
}

struct TwoNodes
{
    TwoNodes(std::string const& poolA = "10-11", std::string const& poolB = "20-21")
        : world("node A 1\nnode B 2\nlink A B 0-31\n")
    {
        using plat::test::World;
        world.enter("A");
        daemon.reset(new plat::test::IpcDaemon(world, {"A", "B"}));
        world.writeFile("B", "nr.cfg", "[IPC_CHANNELS]\n" + poolB + "\n");
        world.writeFile("A", "nr.cfg", "[FORWARD]\n*\n[IPC_CHANNELS]\n" + poolA + "\n");
        master = world.spawn("B", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-f",
                                   world.nodeDir("B") + "/nr.cfg"});
        if (!daemon->ready() || !waitForPath("/net/B/srv/nameregistry"))
            return;
        slave = world.spawn("A", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                                  "/net/B/srv/nameregistry", "-f", world.nodeDir("A") + "/nr.cfg"});
        up = waitForPath("/srv/nameregistry");
    }

    plat::test::World world;
    std::unique_ptr<plat::test::IpcDaemon> daemon;
    std::unique_ptr<plat::test::Process> master;
    std::unique_ptr<plat::test::Process> slave;
    bool up = false;
};
} // namespace ipcworld
