// FlashAgent on "hu-omap" with the controller's model on "ioc": an update's
// objects from sgswdl-probe reach the controller through the real channel.
#include <testkit/FrameworkTest.hpp>

#include <sbclient/SBClient.h>

#include <devsim/Bytes.hpp>
#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kAgentWait = 20000;
char const* const kAgentMap = "--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl";

class IocAgent : public ::testing::Test
{
protected:
    // Only channel 7 joins the two nodes, so every frame between agent and model has to use it.
    // Node local carries the master registry.
    IocAgent() : world("node local 1\nnode hu-omap 3\nnode ioc 5\nlink hu-omap ioc 7-7\n") {}

    // Order matters: links and registries come first, then the model, then the agent and the probe
    // that talks to it. A failed ASSERT here keeps the test body from running, so the body may use
    // probe unchecked.
    void SetUp() override
    {
        for (char const* node : {"local", "hu-omap", "ioc"})
            world.enableSlog(node);
        world.enter();
        ipcd.reset(new plat::test::IpcDaemon(world, {"hu-omap", "ioc"}));
        ASSERT_TRUE(ipcd->ready());
        master = fwtest::startNameregistry(world);
        ASSERT_TRUE(master);
        registry = world.spawn("hu-omap", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                                           "/net/local/srv/nameregistry"});
        int handle = -1;
        // The registry needs time to come up after spawn. The handle only proves that it answers
        // and is closed at once.
        ASSERT_TRUE(fwtest::waitUntil([&] { return (handle = SBOpen("/net/hu-omap/srv/nameregistry")) >= 0; },
                                      plat::test::scaledTimeout(kAgentWait)));
        SBClose(handle);
        std::string const board = world.dir() + "/ioc.board";
        // The temporary stream is closed at the end of the statement, so the board file is
        // complete before the model reads it.
        std::ofstream(board) << "device ioc /dev/ioc name=HU:V850=1;Jacinto=2;Omap=2\n";
        model.reset(new devsim::test::HostProcess(world, "ioc",
                                                  {World::binary("swdl-sim"), "--board", "ioc", "--file", board}));
        ASSERT_TRUE(model->ready());
        agent = world.spawn("hu-omap", {World::binary("FlashAgent"), kAgentMap}, {"HOSTNAME=hu-omap"});
        probe = world.spawn("hu-omap", {World::binary("sgswdl-probe"), kAgentMap});
        ASSERT_TRUE(probe->expect("connected", nullptr, kAgentWait));
    }

    // The probe's next line of a finished object that starts with prefix
    // ("" when none came).
    std::string next(std::string const& prefix)
    {
        std::string l;
        // Each line read gets the full wait again, so the limit is on silence, not on the whole
        // call. A skipped line is consumed: asking for objects in another order than they finish
        // would lose one. Nothing clears seen, so a failure also prints lines skipped by earlier
        // calls.
        while (probe->readLine(l, kAgentWait))
        {
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find(" finished=1") != std::string::npos)
                return l;
            seen.push_back(l);
        }
        for (std::string const& s : seen)
            ADD_FAILURE() << "probe: " << s;
        return "";
    }

    std::string shm(char const* name)
    {
        int const fd = plat_open((std::string("/net/hu-omap/dev/shmem/") + name).c_str(), O_RDONLY);
        if (fd < 0)
            return "missing";
        char c = 0;
        ssize_t const n = plat_read(fd, &c, 1);
        plat_close(fd);
        // The byte's value is given in decimal: byte 0x02 gives "2", while the character '2' would
        // give "50". A failed read also counts as "empty".
        return n == 1 ? std::to_string(static_cast<int>(c)) : "empty";
    }

    std::vector<std::string> seen;
    // Members are destroyed in reverse order, so world outlives the processes, the model and the
    // IPC daemon declared after it.
    World world;
    std::unique_ptr<Process> master, registry, agent, probe;
    std::unique_ptr<devsim::test::HostProcess> model;
    std::unique_ptr<plat::test::IpcDaemon> ipcd;
};
} // namespace

TEST_F(IocAgent, AnUpdateIdentifiesErasesProgramsAndVerifiesTheController)
{
    ASSERT_TRUE(probe->writeLine("register 1"));
    ASSERT_TRUE(probe->writeLine("createActivate ident 2 Tag=IOC_IDENTIFY"));
    // Object ids count up from 0x20000001 in order of creation. The space after 0x0 keeps a longer
    // error code from matching.
    EXPECT_NE("", next("status reg=1 id=0x20000001 error=0x0 "));
    EXPECT_EQ("1", shm("V850Bolo.info"));
    EXPECT_EQ("2", shm("JacintoBolo.info"));
    EXPECT_EQ("2", shm("OmapBolo.info"));
    ASSERT_TRUE(fwtest::waitUntil(
        [this]
        {
            for (plat::test::SlogRecord const& r : world.slog("hu-omap"))
                if (r.text.find("SWDL: HW-Identifier = HU:V850=1;Jacinto=2;Omap=2") != std::string::npos)
                    return true;
            return false;
        }));
    // One queue: erase, program and verify of one area, one after another.
    ASSERT_TRUE(probe->writeLine("createActivate erase 2 Tag=IOC_ERASE Address=010000 AreaSize=000400 Checksum=CRC32"));
    EXPECT_NE("", next("status reg=1 id=0x20000002 error=0x0 "));
    // 1024 bytes are exactly the erased 0x400, so the verify finds the whole area programmed.
    ASSERT_TRUE(probe->writeLine("createActivate image 2 Tag=IOC_FLASH bytes=1024"));
    EXPECT_NE("", next("status reg=1 id=0x20000003 error=0x0 "));
    ASSERT_TRUE(probe->writeLine("createActivate check 2 Tag=IOC_VERIFY"));
    EXPECT_NE("", next("status reg=1 id=0x20000004 error=0x0 "));
    // This rebuilds the probe's payload, 00 to FF four times over, to get the CRC expected of the
    // model.
    devsim::Bytes image(1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i & 0xFF);
    char crc[9];
    snprintf(crc, sizeof crc, "%08X", devsim::crc32(image.data(), image.size()));
    std::string status;
    int const fd = plat_open("/net/ioc/dev/devsim/ioc", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    ssize_t n;
    // The report may take several reads; the loop ends at end of file or on an error.
    while ((n = plat_read(fd, buffer, sizeof buffer)) > 0)
        status.append(buffer, static_cast<size_t>(n));
    plat_close(fd);
    EXPECT_NE(std::string::npos, status.find(std::string("area6=010000+000400:programmed=1024:crc=") + crc)) << status;
}
