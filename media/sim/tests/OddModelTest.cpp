// odd-model in a world: the tray, loading and ejecting in time, the drive's
// answers read through the pass-through, the drive-access devctl, its
// control commands and its help.
#include <mediasim/OddModel.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/test/Host.hpp>

#include <plat/cam.h>
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace
{

struct Answer
{
    int err = 0;
    uint8_t cam = 0;
    uint8_t scsi = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;
    uint32_t code() const { return sense.size() < 14 ? 0 : uint32_t(sense[2]) << 16 | sense[12] << 8 | sense[13]; }
};

// One pass-through: the record, 32 bytes of sense room, dataIn bytes of data.
Answer passThrough(int fd, std::vector<uint8_t> cdb, size_t dataIn)
{
    std::vector<uint8_t> m(PLAT_CAM_PT_SIZE + 32 + dataIn, 0);
    devsim::putLe32(m.data() + PLAT_CAM_PT_OFF_FLAGS, dataIn ? PLAT_CAM_DIR_IN : PLAT_CAM_DIR_NONE);
    m[PLAT_CAM_PT_OFF_SENSE_LEN] = 32;
    m[PLAT_CAM_PT_OFF_CDB_LEN] = uint8_t(cdb.size());
    devsim::putLe32(m.data() + PLAT_CAM_PT_OFF_SENSE_PTR, PLAT_CAM_PT_SIZE);
    devsim::putLe32(m.data() + PLAT_CAM_PT_OFF_DATA_PTR, dataIn ? PLAT_CAM_PT_SIZE + 32 : 0);
    devsim::putLe32(m.data() + PLAT_CAM_PT_OFF_DATA_LEN, uint32_t(dataIn));
    std::memcpy(m.data() + PLAT_CAM_PT_OFF_CDB, cdb.data(), cdb.size());
    Answer a;
    a.err = plat_devctl(fd, PLAT_DCMD_CAM_PASS_THRU, m.data(), m.size(), nullptr);
    a.cam = m[PLAT_CAM_PT_OFF_CAM_STATUS];
    a.scsi = m[PLAT_CAM_PT_OFF_SCSI_STATUS];
    if (a.cam & PLAT_CAM_AUTOSNS_VALID)
        a.sense.assign(m.begin() + PLAT_CAM_PT_SIZE, m.begin() + PLAT_CAM_PT_SIZE + 32);
    a.data.assign(m.begin() + PLAT_CAM_PT_SIZE + 32, m.end());
    return a;
}

std::string disc(const std::string& name)
{
    return std::string(std::getenv("ZY_SOURCE_DIR")) + "/media/sim/discs/" + name;
}

class OddModelTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    int fd = -1;
    std::string profile; // the standard drive when empty

    void SetUp() override
    {
        std::vector<std::string> argv = {"odd-model"};
        if (!profile.empty())
            argv.push_back("--profile=" + profile);
        host.reset(new devsim::test::HostProcess(world, "local", argv));
        ASSERT_TRUE(host->ready());
        world.enter("local");
        fd = plat_open(mediasim::kOddDevicePath, O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            plat_close(fd);
    }
    uint32_t tur() { return passThrough(fd, {0, 0, 0, 0, 0, 0}, 0).code(); }
    // Media present and tray open of GET EVENT STATUS NOTIFICATION, and its event.
    std::vector<uint8_t> media()
    {
        Answer const a = passThrough(fd, {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
        return {a.data[4], a.data[5]};
    }
};

// A drive of the library's single-slot rows tells an eject from a load and
// holds the ejected disc out of the drive, as its handlers expect.
class OddModelRowTest : public OddModelTest
{
protected:
    OddModelRowTest() { profile = "1"; }
};

TEST_F(OddModelRowTest, EjectAndTheDiscInTheOpenTrayHaveCodesOfTheirOwn)
{
    ASSERT_EQ(host->command("timing load=0 eject=200"), "ok");
    ASSERT_EQ(host->command("insert " + disc("dvd-video.disc")), "ok");
    EXPECT_EQ(tur(), 0u);
    EXPECT_EQ(media(), (std::vector<uint8_t>{2, 0x02}));

    ASSERT_EQ(plat_devctl(fd, PLAT_DCMD_CAM_EJECT_MEDIA, nullptr, 0, nullptr), 0);
    uint32_t code = 0;
    EXPECT_EQ(tur(), 0x020402u); // ejecting, not becoming ready
    while ((code = tur()) == 0x020402u)
        std::this_thread::yield();
    EXPECT_EQ(code, 0x020400u);                          // the disc waits in the open tray
    EXPECT_EQ(media(), (std::vector<uint8_t>{3, 0x01})); // tray open, no medium in the drive
    ASSERT_EQ(host->command("remove"), "ok");
    EXPECT_EQ(tur(), 0x023A02u);
    ASSERT_EQ(host->command("insert " + disc("cd-data.disc")), "ok");
    EXPECT_EQ(tur(), 0x020400u);
    EXPECT_EQ(media(), (std::vector<uint8_t>{0, 0x01}));
    EXPECT_EQ(passThrough(fd, {0x1B, 1, 0, 0, 3, 0}, 0).cam, 1);
    EXPECT_EQ(tur(), 0u);
    EXPECT_EQ(media(), (std::vector<uint8_t>{2, 0x02}));
}

TEST_F(OddModelTest, LoadingAndEjectingTakeTheirTimeAndMoveTheTray)
{
    EXPECT_EQ(tur(), 0x023A01u); // closed, empty
    ASSERT_EQ(host->command("timing load=300 eject=200"), "ok");
    auto const start = std::chrono::steady_clock::now();
    ASSERT_EQ(host->command("insert " + disc("dvd-video.disc")), "ok");
    EXPECT_EQ(tur(), 0x020401u);
    uint32_t code = 0;
    while ((code = tur()) == 0x020401u)
        std::this_thread::yield();
    EXPECT_EQ(code, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(media(), (std::vector<uint8_t>{2, 0x02})); // new medium, present
    EXPECT_EQ(media(), (std::vector<uint8_t>{0, 0x02}));

    // The CAM eject devctl: ejecting, then open with the disc in the tray.
    ASSERT_EQ(plat_devctl(fd, PLAT_DCMD_CAM_EJECT_MEDIA, nullptr, 0, nullptr), 0);
    EXPECT_EQ(tur(), 0x020401u);
    while ((code = tur()) == 0x020401u)
        std::this_thread::yield();
    EXPECT_EQ(code, 0x023A02u);
    EXPECT_EQ(media(), (std::vector<uint8_t>{3, 0x03}));
    EXPECT_EQ(host->command("insert " + disc("cd-audio.disc")), "error a disc is in the drive");
    ASSERT_EQ(host->command("remove"), "ok");
    EXPECT_EQ(media(), (std::vector<uint8_t>{0, 0x01}));
    EXPECT_EQ(host->command("remove"), "error no disc");

    // The button closes the open tray; START STOP UNIT opens it again.
    ASSERT_EQ(host->command("timing load=0 eject=0"), "ok");
    ASSERT_EQ(host->command("button"), "ok");
    EXPECT_EQ(tur(), 0x023A01u);
    EXPECT_EQ(host->command("remove"), "error no disc");
    EXPECT_EQ(passThrough(fd, {0x1B, 1, 0, 0, 2, 0}, 0).cam, 1);
    EXPECT_EQ(tur(), 0x023A02u);
    ASSERT_EQ(host->command("insert " + disc("cd-data.disc")), "ok");
    EXPECT_EQ(passThrough(fd, {0x1B, 1, 0, 0, 3, 0}, 0).cam, 1);
    EXPECT_EQ(tur(), 0u);
    EXPECT_TRUE(devsim::test::logHasInOrder(
        devsim::test::logPath(world, "local", "odd-model"),
        {"tray /dev/cam0/000 state=loading disc=dvd", "tray /dev/cam0/000 state=loaded disc=dvd",
         "tray /dev/cam0/000 state=ejecting disc=dvd", "cam /dev/cam0/000 cmd=00000C01 err=0",
         "tray /dev/cam0/000 state=open disc=dvd"}));
}

TEST_F(OddModelTest, TheDrivesAnswers)
{
    ASSERT_EQ(host->command("timing load=0 eject=0"), "ok");
    ASSERT_EQ(host->command("insert " + disc("dvd-dual.disc")), "ok");
    // REQUEST SENSE: fixed format, 32 bytes.
    ASSERT_EQ(host->command("sense 0x023E00"), "ok");
    Answer a = passThrough(fd, {0x03, 0, 0, 0, 32, 0}, 32);
    EXPECT_EQ(a.cam, 1);
    EXPECT_EQ(devsim::toHex(a.data.data(), 14), "7000020000000018000000003E00");
    // INQUIRY: 96 bytes of the profile.
    a = passThrough(fd, {0x12, 0, 0, 0, 96, 0}, 96);
    EXPECT_EQ(a.data[0], 0x05);
    EXPECT_EQ(a.data[4], 91);
    EXPECT_EQ(std::string(a.data.begin() + 8, a.data.begin() + 36), "ZYDRIVE DVD-ROM GEN-100 1.00");
    // READ CAPACITY: the last block and 2048.
    a = passThrough(fd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(devsim::toHex(a.data), "003F9D9F00000800");
    // READ(10) inside and past the disc.
    EXPECT_EQ(passThrough(fd, {0x28, 0, 0, 0x3F, 0x9D, 0x9F, 0, 0, 1, 0}, 0).code(), 0u);
    EXPECT_EQ(passThrough(fd, {0x28, 0, 0, 0x3F, 0x9D, 0xA0, 0, 0, 1, 0}, 0).code(), 0x052100u);
    // READ DISC STRUCTURE: the physical format of both layers, no BCA, no PAC.
    a = passThrough(fd, {0xAD, 0, 0, 0, 0, 0, 1, 0, 0x08, 0x04, 0, 0}, 2052);
    EXPECT_EQ(a.code(), 0u);
    // length, DVD-ROM part 1, 120 mm, two layers, first, last and layer-0 end sectors
    EXPECT_EQ(devsim::toHex(a.data.data(), 20), "08020000010221000003000000429D9F0022CECF");
    EXPECT_EQ(a.data[6], 0x21); // two layers, read-only
    EXPECT_EQ(passThrough(fd, {0xAD, 0, 0, 0, 0, 0, 2, 0, 0x08, 0x04, 0, 0}, 2052).code(), 0x052400u);
    EXPECT_EQ(passThrough(fd, {0xAD, 0, 0, 0, 0, 0, 0, 3, 0, 192, 0, 0}, 192).code(), 0x052400u);
    EXPECT_EQ(passThrough(fd, {0xAD, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x30, 0, 8, 0, 0}, 8).code(), 0x053002u);
    // MECHANISM STATUS, SET CD SPEED, an unknown opcode.
    a = passThrough(fd, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0}, 48);
    EXPECT_EQ(a.data[1] & 0x10, 0);
    EXPECT_EQ(passThrough(fd, {0xBB, 0, 0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}, 0).cam, 1);
    a = passThrough(fd, {0xEE, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(a.cam, 0x84);
    EXPECT_EQ(a.scsi, 2);
    EXPECT_EQ(a.code(), 0x052000u);
    // Scripted CAM statuses replace the answer.
    ASSERT_EQ(host->command("cam op=00 14"), "ok");
    EXPECT_EQ(passThrough(fd, {0x12, 0, 0, 0, 96, 0}, 96).cam, 1);
    EXPECT_EQ(passThrough(fd, {0, 0, 0, 0, 0, 0}, 0).cam, 14);
}

TEST_F(OddModelTest, TheDriveAccessDevctlKeepsItsValue)
{
    uint32_t rec[2] = {PLAT_DRIVE_ACCESS_GET, 0};
    ASSERT_EQ(plat_devctl(fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec, nullptr), 0);
    EXPECT_EQ(rec[1], 1u);
    rec[0] = PLAT_DRIVE_ACCESS_SET;
    rec[1] = 128;
    ASSERT_EQ(plat_devctl(fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec, nullptr), 0);
    rec[0] = PLAT_DRIVE_ACCESS_GET;
    rec[1] = 0;
    ASSERT_EQ(plat_devctl(fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec, nullptr), 0);
    EXPECT_EQ(rec[1], 128u);
    rec[0] = 3;
    EXPECT_EQ(plat_devctl(fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec, nullptr), EINVAL);
    EXPECT_NE(host->command("status").find("access=128"), std::string::npos);
}

TEST_F(OddModelTest, AHeldCommandIsAnsweredAtItsRelease)
{
    ASSERT_EQ(host->command("hold op=12"), "ok");
    Answer held;
    std::atomic<bool> done{false};
    std::thread t(
        [&]
        {
            held = passThrough(fd, {0x12, 0, 0, 0, 96, 0}, 96);
            done = true;
        });
    ASSERT_TRUE(devsim::test::waitForLog(devsim::test::logPath(world, "local", "odd-model"), "held"));
    int other = plat_open(mediasim::kOddDevicePath, O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(passThrough(other, {0, 0, 0, 0, 0, 0}, 0).code(), 0x023A01u);
    plat_close(other);
    EXPECT_FALSE(done);
    EXPECT_EQ(host->command("release"), "ok");
    t.join();
    EXPECT_EQ(held.err, 0);
    EXPECT_EQ(held.cam, 1);
    EXPECT_EQ(held.data[4], 91);
    EXPECT_EQ(host->command("release"), "error no command is held");
}

TEST_F(OddModelTest, ControlCommandErrors)
{
    struct Case
    {
        const char* line;
        const char* answer;
    } const cases[] = {
        {"insert", "error usage: insert FILE"},
        {"insert /no/such.disc", "error cannot read /no/such.disc"},
        {"remove", "error no disc"},
        {"temperature hot", "error bad number 'hot'"},
        {"temperature 300", "error bad number '300'"},
        {"timing load=5", "error usage: timing load=MS eject=MS"},
        {"sense op=XY 0x020401", "error bad opcode 'op=XY'"},
        {"sense", "error usage: sense [op=HH] CODE..."},
        {"cam 0", "error bad number '0'"},
        {"devctl-error ENOENT", "error unknown error 'ENOENT'"},
        {"inquiry 0011", "error the INQUIRY data are 96 bytes of hex"},
        {"access", "error usage: access N"},
        {"temperature 45", "ok"},
        {"access 7", "ok"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(host->command(k.line), k.answer) << k.line;
    std::string const status = host->command("status");
    EXPECT_NE(status.find("profile=generic tray=closed motion=none disc=none temperature=45 access=7"),
              std::string::npos)
        << status;
}

TEST(OddModelHelp, DescribesTheDiscFileAndTheCommands)
{
    plat::test::World world;
    auto p = world.spawn("local", {"odd-model", "--help"});
    std::string text;
    std::string line;
    while (p->readLine(line))
        text += line + "\n";
    EXPECT_EQ(p->wait(), 0);
    for (const char* want :
         {"Disc file", "medium cd-audio|cd-data|dvd|bd|unreadable", "bca HEX", "track N", "insert FILE", "button",
          "sense [op=HH] CODE...", "hold [op=HH]", "release", "Profiles: generic"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    auto bad = world.spawn("local", {"odd-model", "--profile", "nonesuch"});
    EXPECT_EQ(WEXITSTATUS(bad->wait()), 2);
}

} // namespace
