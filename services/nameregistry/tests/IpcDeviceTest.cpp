/*
 * Checks how the path of an IPC channel's device is derived from an environment variable, and
 * which bytes a notification leaves on that device. The variable is process-wide, so both tests
 * unset it when they are done. The second test points it into its own world directory, where a
 * plain file takes the device's place and can be read back.
 */
#include "IpcDevice.hpp"
#include "NotificationConnectionTable.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
TEST(IpcDevice, PathTemplateIsNeverAFormat)
{
    struct Case
    {
        const char* tmpl; // null: unset
        const char* path;
    } cases[] = {
        {nullptr, "/dev/ipc/ipc5"},    {"/tmp/ipc/ch%d.dev", "/tmp/ipc/ch5.dev"},
        {"%s/ipc%d", "/dev/ipc/ipc5"}, {"/ipc%d%n", "/dev/ipc/ipc5"},
        {"/ipc%d%d", "/dev/ipc/ipc5"}, {"/ipc", "/dev/ipc/ipc5"},
    };
    for (const Case& c : cases)
    {
        if (c.tmpl)
            setenv("DSI_IPC_PATH_TEMPLATE", c.tmpl, 1);
        else
            unsetenv("DSI_IPC_PATH_TEMPLATE");
        char path[128];
        // A template counts only with a single %d and no other conversion; the other rows fall
        // back to the default path.
        ASSERT_TRUE(IpcDevice::pathOf(5, path, sizeof path));
        EXPECT_STREQ(c.path, path) << (c.tmpl ? c.tmpl : "(unset)");
    }
    unsetenv("DSI_IPC_PATH_TEMPLATE");
}

TEST(IpcDevice, NotificationCarriesTheSession)
{
    plat::test::World world;
    world.enter();
    const std::string dev = world.dir() + "/ipc3";
    std::ofstream(dev).close();
    setenv("DSI_IPC_PATH_TEMPLATE", (world.dir() + "/ipc%d").c_str(), 1);
    IpcDevice::setSession(0x01020304u, 0x0A0B0C0Du);
    {
        NotificationConnectionTable table(0);
        const int fd = table.open(NotificationConnectionTable::IPC, 0xFFFFFFFFu, 3, 0);
        ASSERT_GE(fd, 0);
        table.send(fd, 10, 1, 21, 0x100001u);
        table.release(fd);
    }
    unsetenv("DSI_IPC_PATH_TEMPLATE");
    std::ifstream in(dev, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 21 and 0x100001 come first, then the two session words, all little-endian. The explicit size
    // 16 keeps the string from ending at its first zero byte.
    const std::string want("\x15\0\0\0\x01\0\x10\0\x04\x03\x02\x01\x0D\x0C\x0B\x0A", 16);
    EXPECT_EQ(want, bytes);
}
} // namespace
