// Master and slave: two toolhub processes on two nodes of one world.
#include "hub_config.hpp"

#include <toolhub_builtin.h>

#include <plat/trace.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace hubtest;

namespace
{

// Runs the search with callbacks for the attempt and the sleep, so the waits are recorded instead
// of spent. The failing run would otherwise take 26.5 seconds.
TEST(SyncSchedule, TenAttemptsWithGrowingWaits)
{
    std::vector<int> waits;
    auto sleep = [&](int ms) { waits.push_back(ms); };
    EXPECT_EQ(-1, toolhub_sync_search([](int) { return false; }, sleep));
    // Each step is 100 ms longer than the one before: 1000 + 100, 1100 + 200, 1300 + 300 and so on
    // to 5500. A wait follows every failed attempt, the tenth included.
    EXPECT_EQ((std::vector<int>{1000, 1100, 1300, 1600, 2000, 2500, 3100, 3800, 4600, 5500}), waits);
    waits.clear();
    std::vector<int> tried;
    // The result is the number of the attempt that succeeded, counted from 0, or -1 when none did.
    EXPECT_EQ(3, toolhub_sync_search(
                     [&](int n)
                     {
                         tried.push_back(n);
                         return n == 3;
                     },
                     sleep));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), tried);
    // Three failures give three waits; success returns without another.
    EXPECT_EQ((std::vector<int>{1000, 1100, 1300}), waits);
}

// Gives each test a world of two linked nodes, each with its own system log, kernel trace and
// configuration directory. The hubs are spawned by the tests, since the order of master and slave
// matters.
class Sync : public ::testing::Test
{
protected:
    World w{"node local 1\nnode slave 2\nlink local slave\n"};
    std::string dir;
    std::string slaveDir;

    void SetUp() override
    {
        for (const char* n : {"local", "slave"})
        {
            w.enableSlog(n);
            w.enableKtrace(n);
        }
        // The test process itself acts on node local; openOn reaches the slave through its network
        // path.
        w.enter("local");
        dir = w.nodeDir("local") + "/cfg";
        slaveDir = w.nodeDir("slave") + "/cfg";
        mkdir(dir.c_str(), 0755);
        mkdir(slaveDir.c_str(), 0755);
    }

    // Spawns a hub and waits for its "ready", so a test can use its devices afterwards. The binary
    // goes in front of the arguments. The caller owns the process and has to keep the pointer for
    // as long as the hub should run.
    std::unique_ptr<Process> hub(const std::string& node, std::vector<std::string> args,
                                 const std::vector<std::string>& env = {})
    {
        args.insert(args.begin(), World::binary("toolhub"));
        auto p = w.spawn(node, args, hubEnv(env));
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }

    // Searches the node's whole log. A text that was logged earlier matches too, so a test that
    // waits for a second event needs a text that differs.
    bool logged(const std::string& node, const std::string& text)
    {
        for (const auto& r : w.slog(node))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    bool waitLogged(const std::string& node, const std::string& text)
    {
        return eventually([&] { return logged(node, text); });
    }

    // Local devices are opened by their network path as well, which lets the same code talk to
    // either hub.
    static int openOn(const std::string& node, const char* device, int flags = O_RDWR)
    {
        return plat_open(("/net/" + node + device).c_str(), flags);
    }

    // Opens a connection for each question and gives an empty string if the devctl fails. Empty
    // equals no status a test waits for, so waitRunning simply asks again.
    static std::string statusOn(const std::string& node, const std::string& name)
    {
        const int fd = openOn(node, TOOLHUB_CMD_DEVICE);
        toolhub_status_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        const int rc = plat_devctl(fd, TOOL_STATUS, &r, sizeof r, nullptr);
        plat_close(fd);
        return rc == 0 ? r.text : "";
    }

    bool waitRunning(const std::string& node, const std::string& name)
    {
        return eventually([&] { return statusOn(node, name) == "running"; });
    }

    // A slave found its master and both logged the exchange.
    void expectSynchronised()
    {
        // Two lines are awaited in each log, and they are matched literally. Each is polled for,
        // since the two hubs finish the exchange in their own time.
        EXPECT_TRUE(waitLogged("local", "[toolhub] master and slave succesfully synchronized"));
        EXPECT_TRUE(waitLogged("slave", "[toolhub] slave: master/slave time deviation "));
        EXPECT_TRUE(waitLogged("slave", "[toolhub] slave: synchronisation thread terminating (ok)"));
        EXPECT_TRUE(waitLogged("local", "[toolhub] master: received slave nodename: /net/slave/"));
    }
};

// The three configurations use the same tool id 1 but start different programs, so the program
// that runs tells which configuration is in force.
const std::string kStart1 = tool(1, "thtest", "<SinkId>3</SinkId>") + ids("StartupSpec", {1});
const std::string kStart2 = tool(1, "thtest2", "<SinkId>3</SinkId>") + ids("StartupSpec", {1});
const std::string kStart3 = tool(1, "thtest3", "<SinkId>3</SinkId>") + ids("StartupSpec", {1});

TEST_F(Sync, SlaveStartedFirstFindsItsMasterAndRunsItsSection)
{
    // One file with a section for each node. The slave is started without a configuration
    // directory, so its section can only come from the master.
    std::ofstream(dir + "/toolhub.cfg") << cfg("<Node><NodeName>local</NodeName>" + kStart1 +
                                               "</Node><Node><NodeName>slave</NodeName>" + kStart2 + "</Node>");
    auto slave = hub("slave", {"-m", "local"});
    // Its first attempt failed: the master is not there yet.
    ASSERT_TRUE(waitLogged("slave", "[toolhub] slave: can't opendir /net/local/dev/toolhub"));
    // The master starts only after the slave has logged a failed attempt, which forces at least
    // one retry.
    auto master = hub("local", {"-c", dir, "-e", "/fs/sdb0/cfg"});
    expectSynchronised();
    EXPECT_TRUE(waitLogged("slave", "[toolhub] slave: master found: /net/local/dev/toolhub after "));
    // The line above leaves the number of retries open; this one rules out success at the first
    // attempt.
    EXPECT_FALSE(logged("slave", "after 0 retries"));
    // The master's configuration reached the slave, which ran its section.
    EXPECT_TRUE(waitLogged("slave", "[toolhub] slave RECEIVED CONFIG FILE FROM MASTER"));
    // Only the master was given this directory with -e, so the slave must have received it along
    // with the configuration.
    EXPECT_TRUE(waitLogged("slave", "[toolhub] slave: external configuration directory '/fs/sdb0/cfg'"));
    EXPECT_TRUE(waitRunning("slave", "thtest2"));
    EXPECT_TRUE(waitRunning("local", "thtest"));
    // The thtest of the master's section must not run here.
    EXPECT_NE("running", statusOn("slave", "thtest"));
}

TEST_F(Sync, SlaveKeepsTheConfigurationIdItWasSent)
{
    // The slave's section starts no tool. It only asks for configuration id 3 to be written.
    std::ofstream(dir + "/toolhub.cfg") << cfg(
        "<Node><NodeName>local</NodeName>" + kStart1 +
        "</Node><Node><NodeName>slave</NodeName><BaseSpec><ConfigAction>write</ConfigAction>"
        "<ConfigId>3</ConfigId></BaseSpec></Node>");
    // On the slave the plain toolhub.cfg starts nothing and toolhub3.cfg starts thtest3, so a
    // running thtest3 shows that the stored id was used.
    std::ofstream(slaveDir + "/toolhub.cfg") << cfg("");
    std::ofstream(slaveDir + "/toolhub3.cfg") << cfg(kStart3);
    // The directory for the id file has to exist on the slave's file system before its hub writes
    // there.
    ASSERT_EQ(0, system(("mkdir -p '" + w.fsRoot("slave") + "/var'").c_str()));
    const std::string idFile = w.fsRoot("slave") + "/var/toolhub_config_id";
    auto master = hub("local", {"-c", dir});
    auto slave = hub("slave", {"-m", "local", "-c", slaveDir});
    expectSynchronised();
    EXPECT_TRUE(waitLogged("slave", "[toolhub] CONFIG ID 3 COPIED TO"));
    std::ifstream in(idFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds the digit and its terminating zero. The explicit length 2 is needed, because
    // a string built from the literal alone would end before the zero.
    EXPECT_EQ(std::string("3\0", 2), text);
    // The id is stored for later; the running slave does not switch to it.
    EXPECT_NE("running", statusOn("slave", "thtest3"));
    // Its next start runs toolhub3.cfg.
    slave.reset();
    // The old process is released beforehand, because this assignment would spawn the second hub
    // while the first still existed.
    slave = hub("slave", {"-m", "local", "-c", slaveDir});
    EXPECT_TRUE(waitRunning("slave", "thtest3"));
}

TEST_F(Sync, MasterRefusesForeignPathsAndSlaveBadStreams)
{
    std::ofstream(dir + "/toolhub.cfg") << cfg(kStart1);
    auto master = hub("local", {"-c", dir});
    // A T1 naming a path outside the world's node paths is refused.
    for (const std::string path : {"/tmp/evil/", "/net/nosuchnode/", "/net/../"})
    {
        const int fd = openOn("local", TOOLHUB_SYNC_TIME_DEVICE, O_WRONLY);
        ASSERT_GE(fd, 0) << strerror(errno);
        // The fields of a T1 are separated by '#' and the slave's path comes last. The terminating
        // zero is sent too, hence size + 1.
        const std::string t1 = "1#5#0#" + path;
        EXPECT_EQ(ssize_t(t1.size() + 1), plat_write(fd, t1.c_str(), t1.size() + 1));
        plat_close(fd);
        EXPECT_TRUE(waitLogged("local", "[toolhub] master T1: slave path '" + path + "' refused")) << path;
    }
    // Refusing has to come before use: no attempt to open a device below the foreign path may show
    // in the log.
    EXPECT_FALSE(logged("local", "open(/tmp/evil"));
    // The master still waits for a real slave.
    auto slave = hub("slave", {"-m", "local"});
    expectSynchronised();
    // Lengths out of 0 to 1 MiB drop the stream; the slave keeps serving.
    for (const int32_t bad : {2 * 1024 * 1024, -1})
    {
        // A stream belongs to one open of the device, so each bad length gets its own.
        const int fd = openOn("slave", TOOLHUB_CONFIG_DEVICE, O_WRONLY);
        ASSERT_GE(fd, 0);
        // Cleared so that the EMSGSIZE checked below can only stem from this write.
        errno = 0;
        // The first four bytes of a stream are the length of what follows. 2097152 is above the
        // limit of 1048576, and -1 is below 0.
        EXPECT_EQ(-1, plat_write(fd, &bad, 4));
        EXPECT_EQ(EMSGSIZE, errno);
        // After a bad length the same descriptor takes nothing more, so the text that follows
        // cannot be read as a new length.
        EXPECT_EQ(-1, plat_write(fd, "<TOOLHUB-config>", 16)); // the rest of that stream
        plat_close(fd);
    }
    const std::string text = "/fs/x" + cfg(kStart3);
    const int fd = openOn("slave", TOOLHUB_CONFIG_DEVICE, O_WRONLY);
    // The length covers both parts of the text, the external directory and the configuration
    // behind it.
    const int32_t n = int32_t(text.size());
    EXPECT_EQ(4, plat_write(fd, &n, 4));
    EXPECT_EQ(ssize_t(text.size()), plat_write(fd, text.data(), text.size()));
    plat_close(fd);
    // The tool starts only if the slave still accepts a well-formed stream after the two it
    // dropped.
    EXPECT_TRUE(waitRunning("slave", "thtest3"));
}

TEST_F(Sync, ExternalMediumComesAndGoes)
{
    std::ofstream(dir + "/toolhub.cfg") << cfg(kStart1);
    const std::string usb0 = w.fsRoot("local") + "/fs/usb0/cfg";
    const std::string usb1 = w.fsRoot("local") + "/fs/usb1/cfg";
    ASSERT_EQ(0, system(("mkdir -p '" + usb0 + "' '" + usb1 + "'").c_str()));
    // The %n stands for the number of the medium: the log lines below show the hub looking in both
    // usb0 and usb1.
    auto master = hub("local", {"-t", "-c", dir, "-e", "/fs/usb%n/cfg"});
    // No external file exists yet, so the internal configuration has to be running before the
    // first medium appears.
    EXPECT_TRUE(waitRunning("local", "thtest"));
    std::ofstream(usb0 + "/toolhub.cfg") << cfg(kStart2);
    EXPECT_TRUE(waitLogged("local", "[toolhub] external config is available now: /fs/usb0/cfg/toolhub.cfg"));
    EXPECT_TRUE(waitRunning("local", "thtest2"));
    // Removing the file plays the part of pulling the medium; the directories stay.
    ASSERT_EQ(0, unlink((usb0 + "/toolhub.cfg").c_str()));
    // The line carries the usb1 path although the file was removed from usb0, so it is matched as
    // it stands.
    EXPECT_TRUE(waitLogged("local", "[toolhub] external config is unavailable /fs/usb1/cfg/toolhub.cfg"));
    EXPECT_TRUE(waitLogged("local", "[toolhub] stopping all tools"));
    EXPECT_TRUE(eventually([&] { return statusOn("local", "thtest2") == "stopped"; }));
    EXPECT_TRUE(waitRunning("local", "thtest")); // the internal configuration again
    std::ofstream(usb1 + "/toolhub.cfg") << cfg(kStart3);
    // The path tells this arrival from the one on usb0, whose line is still in the log.
    EXPECT_TRUE(waitLogged("local", "[toolhub] external config is available now: /fs/usb1/cfg/toolhub.cfg"));
    EXPECT_TRUE(waitRunning("local", "thtest3"));
}

// A configuration error of the running master ends it while its
// synchronisation thread waits for a slave's next text (a T1 it refused
// keeps it waiting, as a slave in the middle of its exchange does).
TEST_F(Sync, ConfigurationErrorEndsTheRunningMaster)
{
    std::ofstream(dir + "/toolhub.cfg") << cfg(kStart1);
    auto master = hub("local", {"-c", dir});
    // The master's synchronisation thread waits for the slave's next text.
    const int fd = openOn("local", TOOLHUB_SYNC_TIME_DEVICE, O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string t1 = "1#5#0#/tmp/elsewhere/";
    EXPECT_EQ(ssize_t(t1.size() + 1), plat_write(fd, t1.c_str(), t1.size() + 1));
    plat_close(fd);
    // Once the refusal is logged, the thread has consumed this text and is back to waiting, the
    // state the error below has to interrupt.
    ASSERT_TRUE(waitLogged("local", "[toolhub] master T1: slave path '/tmp/elsewhere/' refused"));
    // This second toolhub only passes the file name on. It exits with 0 although the file is
    // missing; the error is the master's to meet.
    auto client = w.spawn("local", {World::binary("toolhub"), "-C", dir + "/missing.cfg"}, hubEnv());
    EXPECT_EQ(0, client->wait());
    EXPECT_TRUE(waitLogged("local", "[toolhub] toolhub terminating"));
    // Yields a raw wait status. A master killed by a signal fails the WIFEXITED check; an orderly
    // end with code 1 is what counts.
    const int st = master->wait();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(1, WEXITSTATUS(st));
}

TEST_F(Sync, KtraceSyncPointsInBothRecordings)
{
    std::ofstream(dir + "/toolhub.cfg") << cfg(kStart1);
    const char* bin = getenv("ZY_BIN_DIR");
    // The master starts the trace logger as a program of its own and has to find it on its PATH.
    // Without the variable the current directory is used.
    const std::string path = "PATH=" + std::string(bin ? bin : ".") + ":/usr/bin:/bin";
    auto master = hub("local", {"-c", dir}, {path});
    auto slave = hub("slave", {"-m", "local"});
    expectSynchronised();
    const int cmd = openOn("local", TOOLHUB_CMD_DEVICE);
    toolhub_start_t r;
    memset(&r, 0, sizeof r);
    strcpy(r.name, "ktrace");
    strcpy(r.options, "-S1M -n0");
    r.sink_id = TOOLHUB_SINK_SLOG;
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_START, &r, sizeof r, nullptr));
    // The sync points can only be recorded once the logger runs, so its message is awaited first.
    ASSERT_TRUE(master->expect("tracelogger: recording"));
    // Compares the whole payload, so "syncpoint 10" does not pass for "syncpoint 1".
    auto has = [&](const std::string& node, const std::string& text)
    {
        for (const auto& e : w.ktrace(node))
            if (e.event == 110 && e.payload == text)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return has("local", "master enter syncpoint 1"); }));
    EXPECT_TRUE(eventually([&] { return has("local", "master exit syncpoint 1"); }));
    EXPECT_TRUE(eventually([&] { return has("slave", "slave syncpoint 1"); }));
    // The devctl takes the full fixed-size name and may write its reply into it, hence a
    // zero-filled array and not a literal.
    char name[TOOLHUB_NAME_SIZE] = "ktrace";
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_STOP, name, sizeof name, nullptr));
    plat_close(cmd);
}

} // namespace
