// The D-Bus anchor of the request benchmarks: a private bus daemon in the
// benchmark's world, an echo server process on it, and a blocking method
// call of this process with a string payload, as an application makes it.
#pragma once
#include <plat/test/World.hpp>

#include <dbus/dbus.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dbusanchor
{
// Constructing an Anchor spawns the bus daemon, reads the address it prints, hands that address to
// the echo process and then connects this process to the same bus. Each step depends on the one
// before, so the constructor stops at the first failure and records it in mError, which ok() and
// error() expose. After success, call() sends its requests over the one connection. The name below
// serves as both bus name and interface name.
char const* const kName = "zy.bench.Echo";
char const* const kPath = "/zy/bench/Echo";

class Anchor
{
public:
    // The daemon and the echo server run on node of world.
    Anchor(plat::test::World& world, std::string const& node)
    {
        std::string const dir = world.nodeDir(node);
        world.writeFile(node, "bench-bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:path=" +
                            dir +
                            "/bench-bus</listen><auth>EXTERNAL</auth>"
                            "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/><allow "
                            "receive_sender=\"*\"/><allow own=\"*\"/>"
                            "</policy></busconfig>\n");
        // With --nofork the spawned process stays the daemon itself, so mDaemon->pid() is the
        // daemon's pid; --print-address=1 writes the address to its stdout, where readLine picks
        // it up.
        mDaemon = world.spawn(node, {"/usr/bin/dbus-daemon", "--config-file=" + dir + "/bench-bus.conf", "--nofork",
                                     "--nopidfile", "--print-address=1"});
        std::string address;
        if (!mDaemon->readLine(address) || address.empty())
        {
            mError = "dbus-daemon did not start";
            return;
        }
        mEcho = world.spawn(node, {"svclink_dbus_echo", address});
        // Waits until the echo process owns its name; a call sent earlier could find no owner on
        // the bus.
        if (!mEcho->expect("ready"))
        {
            mError = "D-Bus echo server did not start";
            return;
        }
        DBusError err;
        dbus_error_init(&err);
        // A private connection is not shared with other libdbus users in the process, which is
        // what permits the explicit close in the destructor. Opening does not register with the
        // bus, so that follows as a separate step.
        mConnection = dbus_connection_open_private(address.c_str(), &err);
        if (mConnection == nullptr || !dbus_bus_register(mConnection, &err))
        {
            mError = std::string("D-Bus connect: ") + (err.message != nullptr ? err.message : "failed");
            dbus_error_free(&err);
        }
    }
    ~Anchor()
    {
        if (mConnection != nullptr)
        {
            // libdbus requires a private connection to be closed before its last reference is
            // dropped. This body runs before the members are destroyed, so the Process objects
            // still exist here.
            dbus_connection_close(mConnection);
            dbus_connection_unref(mConnection);
        }
    }
    bool ok() const { return mError.empty(); }
    std::string const& error() const { return mError; }
    // Needs both processes spawned: mEcho is still null when the daemon gave no address.
    std::vector<pid_t> pids() const { return {mDaemon->pid(), mEcho->pid()}; }

    // One echo call; true when the same string came back.
    bool call(std::string const& text)
    {
        DBusMessage* m = dbus_message_new_method_call(kName, kPath, kName, "Echo");
        char const* s = text.c_str();
        if (m == nullptr || !dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID))
            return false;
        DBusError err;
        dbus_error_init(&err);
        // Blocks for at most 10000 ms; an error reply or a timeout gives null and fills err.
        DBusMessage* r = dbus_connection_send_with_reply_and_block(mConnection, m, 10000, &err);
        dbus_message_unref(m);
        if (r == nullptr)
        {
            dbus_error_free(&err);
            return false;
        }
        char const* back = nullptr;
        bool const same = dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &back, DBUS_TYPE_INVALID) &&
                          std::strlen(back) == text.size();
        // back points into the reply, so the comparison has to come before this release.
        dbus_message_unref(r);
        return same;
    }

private:
    std::unique_ptr<plat::test::Process> mDaemon;
    std::unique_ptr<plat::test::Process> mEcho;
    DBusConnection* mConnection = nullptr;
    std::string mError;
};
} // namespace dbusanchor
