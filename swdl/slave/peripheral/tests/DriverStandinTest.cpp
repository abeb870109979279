// The outside drivers' stand-ins take their calls in exactly the forms of
// the drivers: another size, another direction (another code) or a
// malformed record is refused, before any script runs.
#include <devsim/Bytes.hpp>
#include <devsim/test/Host.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
// The upgrade request: condition, then the path field of 256 bytes.
std::string upgradeRecord(uint8_t condition, std::string const& path, size_t size = 260)
{
    devsim::Bytes b = {condition, 0, 0, 0};
    b.insert(b.end(), path.begin(), path.end());
    b.resize(size, 0);
    return devsim::toHex(b) + " " + std::to_string(size);
}

TEST(DriverStandins, CallsOfAnotherFormAreRefused)
{
    plat::test::World world;
    std::string const board = world.dir() + "/standins.board";
    std::ofstream(board) << "device inic-flasher /dev/inic/flasher\n"
                         << "device sirius-tuner /dev/siriustuner\n"
                         << "device mechupd-updd /dev/ddrv/updd\n"
                         << "device mechupd-cmdd /dev/ddrv/cmdd\n";
    devsim::test::HostProcess host(world, "local",
                                   {plat::test::World::binary("swdl-sim"), "--board", "standins", "--file", board});
    ASSERT_TRUE(host.ready());
    devsim::test::Client client(world);
    // The client's descriptors of the four nodes.
    std::string fd[4];
    char const* const nodes[] = {"/dev/inic/flasher rw", "/dev/siriustuner rw", "/dev/ddrv/updd rw",
                                 "/dev/ddrv/cmdd wo"};
    for (int i = 0; i < 4; ++i)
    {
        std::string const a = client.ask(std::string("open ") + nodes[i]);
        ASSERT_EQ(0u, a.rfind("ok ", 0)) << nodes[i] << ": " << a;
        fd[i] = a.substr(3);
    }
    devsim::Bytes const bad2 = {0xAA, 0xBB};
    struct
    {
        int node; // of fd
        std::string request;
        std::string answer;
    } const rows[] = {
        // The flash driver: start, load (the path and its NUL, at most 200 bytes), progress.
        {0, "devctl 00000501 - 0", "ok 0 "},
        {0, "devctl 00000501 00 1", "error EINVAL"},
        {0, "devctl 80C80504 2F612E62696E00 7", "ok 0 2F612E62696E00"},
        {0, "devctl 80C80504 2F612E62696E 6", "error EINVAL"},
        {0, "devctl 80C80504 2F6100622E00 6", "error EINVAL"},
        {0, "devctl 80C80504 2F61 201", "error EINVAL"},
        {0, "devctl 40C80504 2F6100 3", "error ENOTTY"},
        {0, "devctl C0010505 00 1", "ok 0 C8"},
        {0, "devctl C0010505 0000 2", "error EINVAL"},
        {0, "devctl 00000502 - 0", "ok 0 "},
        {0, "devctl 00000506 - 0", "error ENOTTY"},
        // The tuner driver: 10-byte sets, 4-byte words, the 260-byte request.
        {1, "devctl 800AF064 01000040000000000000 10", "ok 0 01000040000000000000"},
        {1, "devctl 800AF064 010000400000000000 9", "error EINVAL"},
        {1, "devctl 400AF066 - 10", "ok 0 00000000000000000000"},
        {1, "devctl 800AF066 - 10", "error ENOTTY"},
        {1, "devctl 4004F000 - 4", "ok 0 00000000"},
        {1, "devctl 4004F000 - 8", "error EINVAL"},
        {1, "devctl 0000F068 - 0", "ok 0 "},
        {1, "devctl 8104F08D " + upgradeRecord(1, "/var/xm/fw.bin"),
         "ok 0 " + upgradeRecord(1, "/var/xm/fw.bin").substr(0, 520)},
        {1, "devctl 8104F08D " + upgradeRecord(3, "/var/xm/fw.bin"), "error EINVAL"},
        {1, "devctl 8104F08D " + upgradeRecord(2, ""), "error EINVAL"},
        {1, "devctl 8104F08D " + upgradeRecord(2, std::string("/a\0b", 4)), "error EINVAL"},
        {1, "devctl 8104F08D " + upgradeRecord(2, std::string(256, 'p')), "error EINVAL"},
        {1, "devctl 8104F08D " + upgradeRecord(1, "/a", 259), "error EINVAL"},
        // The drive service: the order with its NUL as the last byte; the two commands.
        {2, "read 256", "ok 000100"},
        {2, "write 2F612E62696E", "error EINVAL"},
        {2, "write 2F6100622E62696E00", "error EINVAL"},
        {2, "write 2F612E62696E00", "ok 7"},
        {3, "write 642D7265736574", "ok 7"},
        {3, "write 642D656C6F6164", "ok 7"},
        {3, "write 642D726573657400", "error EINVAL"},
        {3, "write " + devsim::toHex(bad2), "error EINVAL"},
    };
    for (auto const& r : rows)
    {
        size_t const verb = r.request.find(' ');
        std::string const request = r.request.substr(0, verb) + " " + fd[r.node] + r.request.substr(verb);
        EXPECT_EQ(r.answer, client.ask(request)) << request;
    }
    EXPECT_TRUE(devsim::test::logHasInOrder(
        devsim::test::logPath(world, "local", "standins"),
        {"inic-start /dev/inic/flasher", "drv-refused /dev/inic/flasher cmd=00000501 why=size",
         "inic-load /dev/inic/flasher path=/a.bin", "drv-refused /dev/inic/flasher cmd=80C80504 why=record",
         "sirius-upgrade /dev/siriustuner condition=1 path=/var/xm/fw.bin", "drive-order /dev/ddrv/updd text=/a.bin",
         "drive-cmd /dev/ddrv/cmdd text=d-reset", "drive-cmd /dev/ddrv/cmdd text=d-eload"}));
}
} // namespace
