// The second core's jobs in FlashAgent on "hu-jacinto", driven by
// sgswdl-probe with file objects from the core's "/dev/shmem".
#include "../../service/tests/AgentWorld.hpp"

#include <swdlsim/SecondCoreBoot.hpp>

#include <plat/fd.h>

#include <fcntl.h>
#include <filesystem>

namespace jacintoagent
{
namespace
{
using namespace agenttest;
namespace fs = std::filesystem;

class JacintoAgent : public AgentWorld
{
protected:
    void SetUp() override
    {
        std::string const bin = fs::path(World::binary("devf-generic")).parent_path();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        AgentWorld::SetUp();
    }
    std::string shm() { return world.nodeDir("hu-jacinto") + "/shm"; }
    void put(std::string const& name, swdlsim::tBytes const& bytes)
    {
        fs::create_directories(shm());
        std::ofstream(shm() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string finished(Process& p, std::string const& id)
    {
        std::string const prefix = "status reg=1 id=" + id + " error=";
        std::string l;
        while (p.readLine(l, kWait))
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find("finished=1") != std::string::npos)
                return l.substr(prefix.size(), l.find(' ', prefix.size()) - prefix.size());
        return "";
    }
    swdlsim::tBytes readFlash(std::string const& device, uint32_t address, size_t n)
    {
        swdlsim::tBytes out(n);
        int const fd = plat_open(device.c_str(), O_RDONLY);
        size_t done = 0;
        if (fd >= 0 && plat_lseek(fd, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address))
            while (done < n)
            {
                ssize_t const r = plat_read(fd, out.data() + done, std::min<size_t>(n - done, 0x10000));
                if (r <= 0)
                    break;
                done += static_cast<size_t>(r);
            }
        if (fd >= 0)
            plat_close(fd);
        EXPECT_EQ(n, done);
        return out;
    }
};

TEST_F(JacintoAgent, FileObjectsProgramTheBootSlots)
{
    swdlsim::tBytes const old = swdlsim::makeSlotImage(true, 0x30000, 4);
    swdlsim::tBytes const neu = swdlsim::makeSlotImage(true, 0x30000, 5);
    put("boot-old.ifs", old);
    put("boot-new.ifs", neu);
    put("JacintoBolo.info", {1});
    fs::create_directories(world.fsRoot("hu-jacinto") + "/var/opt/sys");
    std::unique_ptr<Process> p = probe(false);
    ask(*p, "register 1", 1);
    std::string const slots =
        " BootIfsAddress1=20000 BootIfsAddress2=100000 ApplEfsAddress1=200000 ApplEfsAddress2=300000";
    for (std::string const& line :
         {std::string(
              "createActivate boot-old.ifs 1 Tag=NOR_P1_FLASH CPU=Jacinto Address=20000 MountPoint=/dev/shmem/"),
          "createActivate boot-new.ifs 1 Tag=NOR_P1_FLASH CPU=Jacinto FsImageType=IFS Signature=yes" + slots +
              " MountPoint=/dev/shmem/"})
    {
        std::vector<std::string> const created = ask(*p, line, 1);
        ASSERT_EQ(1u, created.size());
        std::string const id = created[0].substr(created[0].find("id=") + 3, 10);
        EXPECT_EQ("0x0", finished(*p, id)) << line;
    }
    EXPECT_EQ(neu, readFlash("/net/hu-jacinto/dev/fs1", 0x100000, neu.size()));
    swdlsim::tBytes expectOld = old;
    std::fill(expectOld.begin(), expectOld.begin() + 4, 0);
    EXPECT_EQ(expectOld, readFlash("/net/hu-jacinto/dev/fs1", 0x20000, old.size()));
    EXPECT_TRUE(fs::exists(shm() + "/swapEFS.info"));
}
} // namespace
} // namespace jacintoagent
