// The NOR jobs in FlashAgent on "hu-omap", driven by sgswdl-probe as the
// master drives it: the factory's rows, the driver that the first NOR job
// starts, and a fail-safe update cut by a power loss and finished by the
// recovery update after the reboot.
#include "../../service/tests/AgentWorld.hpp"

#include <swdlsim/BootRom.hpp>

#include <plat/fd.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>

namespace agenttest
{
namespace
{
namespace fs = std::filesystem;
typedef std::vector<unsigned char> tBytes;

char const* const kDevice = "/net/hu-omap/dev/fs1";

tBytes readFlash(tZyUInt32 address, size_t n)
{
    tBytes out(n);
    int const fd = plat_open(kDevice, O_RDONLY);
    EXPECT_GE(fd, 0);
    size_t done = 0;
    if (fd >= 0 && plat_lseek(fd, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address))
    {
        while (done < n)
        {
            ssize_t const r = plat_read(fd, out.data() + done, std::min<size_t>(n - done, 0x10000));
            if (r <= 0)
                break;
            done += static_cast<size_t>(r);
        }
    }
    if (fd >= 0)
        plat_close(fd);
    EXPECT_EQ(n, done);
    return out;
}

bool writeFlash(tZyUInt32 address, tBytes const& bytes)
{
    int const fd = plat_open(kDevice, O_RDWR);
    bool ok = fd >= 0 && plat_lseek(fd, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address);
    for (size_t done = 0; ok && done < bytes.size(); done += 0x10000)
    {
        size_t const n = std::min<size_t>(bytes.size() - done, 0x10000);
        ok = plat_write(fd, bytes.data() + done, n) == static_cast<ssize_t>(n);
    }
    if (fd >= 0)
        plat_close(fd);
    return ok;
}

// A line to the driver's control node on "hu-omap"; its first answer line.
std::string control(std::string const& line)
{
    int const fd = plat_open("/net/hu-omap/dev/devsim/devf-generic", O_RDWR);
    if (fd < 0)
        return "open failed";
    std::string answer;
    if (plat_write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
    {
        char b[256];
        ssize_t const n = plat_read(fd, b, sizeof b);
        answer.assign(b, n > 0 ? static_cast<size_t>(n) : 0);
    }
    plat_close(fd);
    return answer.substr(0, answer.find('\n'));
}

// The probe's payload "bytes=N": byte i is i & 0xFF.
tBytes probeBytes(size_t n)
{
    tBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i & 0xFF);
    return b;
}

class NorAgent : public AgentWorld
{
protected:
    void SetUp() override
    {
        // FlashAgent's search path holds the driver, as on the target.
        std::string const bin = fs::path(World::binary("devf-generic")).parent_path();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        AgentWorld::SetUp();
    }
    // The error of id's finished status on session reg; "cut" when
    // FlashAgent is gone first, "" when nothing came in time.
    std::string finished(Process& p, int reg, std::string const& id)
    {
        std::string const prefix = "status reg=" + std::to_string(reg) + " id=" + id + " error=";
        std::string l;
        for (int waited = 0; waited < plat::test::scaledTimeout(kWait); waited += 200)
        {
            if (p.readLine(l, 200))
            {
                waited = 0;
                if (l.compare(0, prefix.size(), prefix) == 0 && l.find("finished=1") != std::string::npos)
                    return l.substr(prefix.size(), l.find(' ', prefix.size()) - prefix.size());
            }
            else if (!omap->running())
            {
                return "cut";
            }
        }
        return "";
    }
    std::string omapFs() { return world.fsRoot("hu-omap"); }
};

TEST_F(NorAgent, FactoryRowsAndTheDriverTheFirstJobStarts)
{
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000001 name=era module=0"}),
              ask(*p, "createActivate era 2 Tag=NOR_P1_ERASE CPU=Omap Address=40000 size=0x20000", 1));
    EXPECT_EQ("0x0", finished(*p, 1, "0x20000001"));
    EXPECT_TRUE(waitSlog("hu-omap", "[SWDL Flash Base] Flashdriver started, PID="));
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000002 name=img module=0"}),
              ask(*p, "createActivate img 2 Tag=NOR_P1_FLASH CPU=Omap Address=40000 bytes=0x1800", 1));
    EXPECT_EQ("0x0", finished(*p, 1, "0x20000002"));
    EXPECT_EQ(probeBytes(0x1800), readFlash(0x40000, 0x1800));
    EXPECT_EQ(tBytes(0x100, 0xFF), readFlash(0x41800, 0x100));
    // An action the main core's NOR rows do not know: the error job.
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000003 name=ver module=0"}),
              ask(*p, "createActivate ver 2 Tag=NOR_P1_VERIFY CPU=Omap Address=40000 bytes=16", 1));
    EXPECT_EQ("0x9000", finished(*p, 1, "0x20000003"));
    EXPECT_EQ(1, slog("hu-omap", "[SWDL Flash Base] Flashdriver started, PID="));
}

// The fail-safe road: area A at 0x40000 is rewritten while B at 0 holds the
// old image; the signature is the image's first four bytes.
class NorAgentPowerCut : public NorAgent
{
protected:
    static std::string keys(bool recovery)
    {
        return std::string("Tag=NOR_P1 CPU=Omap Address=40000 AlternativeAddress=0 OffsetSignature=0 "
                           "Signature=00010203") +
               (recovery ? " Recovery=1" : "");
    }
    // The update's three objects, each waited for; the errors.
    std::vector<std::string> update(bool recovery)
    {
        std::unique_ptr<Process> p = probe(true);
        ask(*p, "register 1", 1);
        std::string const k = keys(recovery);
        std::vector<std::string> errors;
        char const* const lines[] = {"era 2 size=0x40000 Tag=NOR_P1_ERASE ", "img 2 bytes=0x30000 Tag=NOR_P1_FLASH ",
                                     "sig 2 bytes=4 FsImageType=Signature Offset=0 Tag=NOR_P1_FLASH "};
        for (char const* line : lines)
        {
            std::vector<std::string> const created = ask(*p, std::string("createActivate ") + line + k, 1);
            if (created.empty())
                break;
            std::string const id = created[0].substr(created[0].find("id=") + 3, 10);
            errors.push_back(finished(*p, 1, id));
            if (errors.back() != "0x0")
                break;
        }
        return errors;
    }
    // The power cycle of "hu-omap": what runs there ends, its shared memory
    // goes, the flash images stay; the driver and FlashAgent start again.
    void powerCycle()
    {
        for (std::unique_ptr<Process>* p : {&omap, &mDriver, &registries["hu-omap"]})
        {
            if (*p)
            {
                (*p)->kill(SIGKILL);
                (*p)->wait();
            }
        }
        registries["hu-omap"] = world.spawn("hu-omap", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry",
                                                        "-m", "/net/local/srv/nameregistry"});
        int handle = -1;
        ASSERT_TRUE(fwtest::waitUntil([&] { return (handle = SBOpen("/net/hu-omap/srv/nameregistry")) >= 0; },
                                      plat::test::scaledTimeout(kWait)));
        SBClose(handle);
        std::error_code ignored;
        fs::remove_all(world.nodeDir("hu-omap") + "/shm", ignored);
        fs::create_directories(world.nodeDir("hu-omap") + "/shm");
        mDriver = world.spawn("hu-omap", {World::binary("devf-generic"), "-r"});
        ASSERT_TRUE(mDriver->expect("ready", nullptr, kWait));
        omap = startAgent("hu-omap", {kOmapMap});
    }
    void expectBoots(tZyUInt32 area, tBytes const& image, std::string const& when)
    {
        swdlsim::SBootAreas areas;
        areas.address = 0x40000;
        areas.alternative = 0;
        areas.signatureOffset = 0;
        areas.signatures = {{0x00, 0x01, 0x02, 0x03}};
        tBytes const partition = readFlash(0, 0x80000);
        swdlsim::SBootDecision const d = swdlsim::BootRom::decide(areas, partition);
        EXPECT_TRUE(d.boots) << when;
        EXPECT_EQ(area, d.area) << when << ": " << d.line(areas);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), partition.begin() + d.area)) << when;
        EXPECT_TRUE(std::equal(mOld.begin(), mOld.end(), partition.begin())) << when << ": B is untouched";
    }

    std::unique_ptr<Process> mDriver;
    tBytes mOld;
};

TEST_F(NorAgentPowerCut, CutInProgrammingThenRecovery)
{
    fs::create_directories(omapFs() + "/etc/devsim");
    std::ofstream(omapFs() + "/etc/devsim/nor.layout")
        << "device flash /dev/fs1 size=0x100000 unit=0x10000 image=/var/devsim/fs1.img\n";
    mDriver = world.spawn("hu-omap", {World::binary("devf-generic"), "-r"});
    ASSERT_TRUE(mDriver->expect("ready", nullptr, kWait));
    // B: the old image, signed; A: an image older still, unsigned.
    mOld.resize(0x30000);
    for (size_t i = 0; i < mOld.size(); ++i)
        mOld[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    std::copy_n("\x00\x01\x02\x03", 4, mOld.begin());
    ASSERT_TRUE(writeFlash(0, mOld));
    ASSERT_TRUE(writeFlash(0x40000, tBytes(0x30000, 0x5A)));
    // The cut half way through A's image kills FlashAgent, the writer.
    ASSERT_EQ("ok", control("cut fs1 bytes=0x18000"));
    EXPECT_EQ(std::vector<std::string>({"0x0", "cut"}), update(false));
    int const status = omap->wait(kWait);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_NE(-1, mDriver->wait(kWait)) << "the driver ends at the cut";
    powerCycle();
    expectBoots(0, mOld, "after the cut");
    // The recovery update finishes the job.
    EXPECT_EQ(std::vector<std::string>({"0x0", "0x0", "0x0"}), update(true));
    expectBoots(0x40000, probeBytes(0x30000), "after the recovery");
}
} // namespace
} // namespace agenttest
