// The devices of toolhub: what each one serves and the reply of every command.
#include "hub_fixture.hpp"

#include <algorithm>

using namespace hubtest;

TEST_F(Hub, DevicesRefuseWhatTheyDoNotServe)
{
    auto hub = start();
    int in = plat_open(TOOLHUB_IN_DEVICE, O_RDWR);
    ASSERT_GE(in, 0) << strerror(errno);
    char c;
    EXPECT_EQ(-1, plat_read(in, &c, 1));
    EXPECT_EQ(EOPNOTSUPP, errno);
    int st = plat_open(TOOLHUB_STATUS_DEVICE, O_RDWR);
    ASSERT_GE(st, 0);
    EXPECT_EQ(-1, plat_write(st, "x", 1));
    EXPECT_EQ(ENOSYS, errno);
    int32_t v = 0;
    EXPECT_EQ(ENOSYS, plat_devctl(st, SINKHIST_EREASE, &v, sizeof v, nullptr));
    int cmd = openCmd();
    for (int n : {8, 9, 10, 15, 0x40})
        EXPECT_EQ(EOPNOTSUPP, plat_devctl(cmd, PLAT_DIO_(PLAT_DEVDIR_TOFROM, 5, n, 4), &v, sizeof v, nullptr)) << n;
    // A read or TOOL_EXEC_STOP before any command named a tool.
    EXPECT_EQ(-1, plat_read(cmd, &c, 1));
    EXPECT_EQ(EBADF, errno);
    char name[TOOLHUB_NAME_SIZE] = "nosuchtool";
    EXPECT_EQ(EBADF, plat_devctl(cmd, TOOL_EXEC_STOP, name, sizeof name, nullptr));
    // Lines without a blank are taken and dropped.
    EXPECT_EQ(3, plat_write(in, "abc", 3));
    plat_close(in);
    plat_close(st);
    plat_close(cmd);
}

// The server writes exactly the reply bytes of each command: the bytes
// after them keep the client's filling.
TEST_F(Hub, EveryCommandRepliesItsSize)
{
    // -t: the configuration path of CONFIG_EXEC_START is filler here.
    auto hub = start({"-t", "-c", "/nonexistent/dir"});
    int cmd = openCmd();
    struct Case
    {
        int code;
        size_t size;
        size_t reply;
    } cases[] = {
        {TOOL_START, 1208, 1204},      {TOOL_ATTACH, 204, 4},         {TOOL_DETACH, 204, 4},
        {TOOL_TRIGGER, 464, 4},        {TOOL_STOP, 200, 4},           {TOOL_STOP_ALL, 200, 4},
        {TOOL_HELP, 2700, 2700},       {TOOL_STATUS, 225, 225},       {TOOL_VERSION, 300, 300},
        {TOOL_ACTIVE_SINKS, 320, 320}, {TOOL_ERROR_STATUS, 204, 204}, {PRELOAD_TRIGGER, 600, 4},
        {SINKHIST_EREASE, 4, 4},       {TOOL_FILESINK_PATH, 1224, 4}, {CONFIG_EXEC_START, 200, 4},
        {PRELOAD_REGISTER, 200, 4},    {PRELOAD_UNREGISTER, 200, 0},  {PRELOAD_GET_ARGS, 1000, 1000},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(c.size, PLAT_DEVCTL_DATA_SIZE(c.code));
        std::vector<unsigned char> buf(c.size, 0xAA);
        if (c.size >= TOOLHUB_NAME_SIZE)
            strcpy(reinterpret_cast<char*>(buf.data()), "nosuchtool");
        else
            memset(buf.data(), 0, c.size); // sink 0: nothing erased
        const std::vector<unsigned char> before = buf;
        ASSERT_EQ(0, plat_devctl(cmd, c.code, buf.data(), buf.size(), nullptr)) << std::hex << c.code;
        EXPECT_TRUE(std::equal(buf.begin() + long(c.reply), buf.end(), before.begin() + long(c.reply)))
            << std::hex << c.code;
    }
    plat_close(cmd);
}

TEST_F(Hub, StatusDeviceGivesTheListThenEndOfFile)
{
    auto hub = start();
    int st = plat_open(TOOLHUB_STATUS_DEVICE, O_RDONLY);
    char buf[4096];
    EXPECT_EQ(0, plat_read(st, buf, sizeof buf)); // nothing ever ran
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    ssize_t n = plat_read(st, buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string line = "[thtest] running (console) error:0 starts:1\n";
    EXPECT_EQ(line + '\0', std::string(buf, size_t(n)));
    EXPECT_EQ(0, plat_read(st, buf, sizeof buf));
    EXPECT_EQ(n, plat_read(st, buf, sizeof buf));
    plat_close(st);
    plat_close(cmd);
}
