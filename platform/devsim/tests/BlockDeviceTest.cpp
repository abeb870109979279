// Block devices and their partitions, driven by a client process.
#include "DevsimFixture.hpp"

#include <devsim/AtaPassThrough.hpp>
#include <devsim/BlockDevice.hpp>
#include <devsim/BoardFile.hpp>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using devsim::BlockDevice;
using devsim::Bytes;

std::string blkHex(const Bytes& b)
{
    return devsim::toHex(b);
}

// Records what reaches the drive, then lets the SAT helper answer.
struct RecordingTarget : devsim::ScsiTarget
{
    std::vector<devsim::ScsiRequest> requests;
    // The medium commands in order of arrival, refused ones included.
    std::vector<uint32_t> controls;

    // The board's thread records under the device's lock; a test reads a copy
    // taken under it too.
    template <class T> static T copyUnder(const devsim::Device& d, const T& v)
    {
        // The lock is held until the returned copy has been made.
        std::lock_guard<std::mutex> g(d.mutex());
        return v;
    }
    // The lambda keeps a pointer to this object, so a target must stay where it was made; the
    // tests hold it in a shared_ptr. Identify data follows a pattern that differs from a zeroed
    // buffer from its first byte, 0x5A, and other commands leave the data alone.
    devsim::AtaPassThrough sat{[this](const devsim::AtaCommand& c, Bytes& data)
                               {
                                   devsim::AtaResult r;
                                   if (c.command == 0xEC)
                                       for (size_t i = 0; i < data.size(); ++i)
                                           data[i] = uint8_t(i ^ 0x5A);
                                   if (c.command == 0xB0 && c.features == 0xDA)
                                   {
                                       // The registers come back as they were sent, which is how a
                                       // drive reports that no threshold is exceeded.
                                       r.lbaMid = 0x4F;
                                       r.lbaHigh = 0xC2;
                                   }
                                   return r;
                               }};

    devsim::ScsiResponse execute(const devsim::ScsiRequest& r) override
    {
        requests.push_back(r);
        return sat.execute(r);
    }
    int control(uint32_t dcmd) override
    {
        controls.push_back(dcmd);
        // One command is made to fail, so that a test can see the model's error reach the client.
        return dcmd == 0x0C39 ? EIO : 0;
    }
};

// ATA IDENTIFY DEVICE through SAT's ATA PASS-THROUGH(16).
const Bytes identify = {0x85, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00};

// A pass-through message: record, sense area, data area.
Bytes camMessage(uint32_t flags, uint8_t senseLen, uint32_t senseAt, uint32_t dataAt, uint32_t dataLen,
                 const Bytes& cdb, size_t total)
{
    // Fields not set below stay zero, among them the status bytes 7 and 8 that the device fills
    // in. total must be at least 52, because the command block takes bytes 36 to 51.
    Bytes m(total, 0);
    // Lowest byte first: 512 is stored as 00 02 00 00.
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, flags);
    m[20] = senseLen;
    // Holds the real length even when the copy below stops at 16 bytes; an empty command block
    // gives 0, which one of the refused messages relies on.
    m[21] = uint8_t(cdb.size());
    put32(24, senseAt);
    put32(28, dataAt);
    put32(32, dataLen);
    std::copy(cdb.begin(), cdb.begin() + long(std::min<size_t>(cdb.size(), 16)), m.begin() + 36);
    return m;
}

// Adds to the board fixture one disk and a view of the image file behind it.
class BlockDeviceTest : public DevsimBoardTest
{
protected:
    // The file that the board text names /var/devsim/hd0.img, as seen from the test process.
    std::string image() const { return world.fsRoot("local") + "/var/devsim/hd0.img"; }

    // The default disk has 0x10000 bytes and one partition that covers 0x4000 to 0xBFFF. The
    // parameter hides the fixture's board, hence the this-> below. The tests call it before
    // serve().
    BlockDevice& disk(const std::string& board = "device block /dev/hd0 image=/var/devsim/hd0.img size=0x10000 "
                                                 "serial=SN-0042\n"
                                                 "partition /dev/hd0 t77 0x4000 0x8000 mounted=/fs/tracks/\n")
    {
        devsim::loadBoardText(this->board, board);
        return dynamic_cast<BlockDevice&>(*this->board.device("/dev/hd0"));
    }

    Bytes imageBytes() const
    {
        std::ifstream in(image(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Writes through the partition and reads back through the whole disk, so that the mapping of
// offsets is checked from both sides, then asks for the information and medium commands.
TEST_F(BlockDeviceTest, OffsetsPartitionsAndInformation)
{
    auto target = std::make_shared<RecordingTarget>();
    BlockDevice& d = disk();
    d.setTarget(target);
    serve();
    std::string const part = open("/dev/hd0t77");
    std::string const whole = open("/dev/hd0");
    ASSERT_FALSE(part.empty());
    ASSERT_FALSE(whole.empty());
    // Partition offsets are the disk's from the partition's start.
    EXPECT_EQ(ask("lseek " + part + " 16"), "ok 16");
    EXPECT_EQ(ask("write " + part + " 0102030405"), "ok 5");
    EXPECT_EQ(ask("lseek " + whole + " 16400"), "ok 16400"); // 0x4010
    // Five bytes were written at this place; the sixth is still zero from the fresh image.
    EXPECT_EQ(ask("read " + whole + " 6"), "ok 010203040500");
    // The partition ends where it says: a write across it is cut short, one at it refused.
    EXPECT_EQ(ask("lseek " + part + " 32766"), "ok 32766");
    // Offset 32766 leaves 2 bytes before the partition's end at 0x8000, so 2 of the 4 are taken
    // and the next write finds no room.
    EXPECT_EQ(ask("write " + part + " AABBCCDD"), "ok 2");
    EXPECT_EQ(ask("write " + part + " AA"), "error ENOSPC");
    // At the end a read succeeds with no data, unlike the write before it.
    EXPECT_EQ(ask("read " + part + " 4"), "ok ");
    EXPECT_EQ(ask("lseek " + whole + " 49150"), "ok 49150"); // 0xBFFE
    // The two zeros lie just past the partition and show that CC DD was not written there.
    EXPECT_EQ(ask("read " + whole + " 4"), "ok AABB0000");

    // DCMD_CAM_DEVINFO: blocks at 0, block size at 16.
    Bytes info(96, 0);
    // The partition has 0x8000 / 512 = 64 blocks, 0x40. Byte 17 is the second byte of the block
    // size, so 0x02 there means 512.
    info[0] = 0x40;
    info[17] = 0x02;
    EXPECT_EQ(ask("devctl " + part + " 40600C00 - 96"), "ok 0 " + blkHex(info));
    // The whole disk has 0x10000 / 512 = 128 blocks.
    info[0] = 0x80;
    EXPECT_EQ(ask("devctl " + whole + " 40600C00 - 96"), "ok 0 " + blkHex(info));
    // A buffer smaller than the 96-byte answer is refused, not filled in part.
    EXPECT_EQ(ask("devctl " + whole + " 40600C00 - 64"), "error EINVAL");
    Bytes serial(256, 0);
    std::string const sn = "SN-0042";
    std::copy(sn.begin(), sn.end(), serial.begin());
    // Asked through the partition, the serial number is that of its disk.
    EXPECT_EQ(ask("devctl " + part + " 41000C0B - 256"), "ok 0 " + blkHex(serial));
    Bytes mounted(256, 0);
    std::string const mp = "/fs/tracks/";
    std::copy(mp.begin(), mp.end(), mounted.begin());
    EXPECT_EQ(ask("devctl " + part + " 41000212 - 256"), "ok 0 " + blkHex(mounted));
    // The mount point belongs to the partition; the disk itself has none to report.
    EXPECT_EQ(ask("devctl " + whole + " 41000212 - 256"), "error ENODEV");
    // The medium commands go to the model.
    EXPECT_EQ(ask("devctl " + whole + " 00000C01 - 0"), "ok 0 ");
    EXPECT_EQ(ask("devctl " + whole + " 00000C02 - 0"), "ok 0 ");
    EXPECT_EQ(ask("devctl " + whole + " 00000C38 - 0"), "ok 0 ");
    EXPECT_EQ(ask("devctl " + whole + " 00000C39 - 0"), "error EIO");
    // The command that failed is in the list too, because the target records it before it answers.
    EXPECT_EQ(RecordingTarget::copyUnder(d, target->controls), (std::vector<uint32_t>{0x0C01, 0x0C02, 0x0C38, 0x0C39}));
    EXPECT_EQ(ask("devctl " + whole + " 40040999 - 4"), "error ENOTTY");

    // Offsets in the log count from the start of the path that was used, not of the disk, and the
    // write that was cut short shows only the two bytes that landed. The 5 is the value of EIO.
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {
                                                           "blk-w /dev/hd0t77 off=00000010 data=0102030405",
                                                           "blk-w /dev/hd0t77 off=00007FFE data=AABB",
                                                           "cam /dev/hd0 cmd=00000C01 err=0",
                                                           "cam /dev/hd0 cmd=00000C39 err=5",
                                                       }));
}

// Sends whole pass-through messages and checks what the target saw and what came back in place,
// then that malformed ones are refused before they reach the target.
TEST_F(BlockDeviceTest, PassThroughRecordReachesTheTarget)
{
    auto target = std::make_shared<RecordingTarget>();
    BlockDevice& d = disk();
    d.setTarget(target);
    serve();
    std::string const fd = open("/dev/hd0");
    ASSERT_FALSE(fd.empty());
    // The record takes bytes 0 to 51, sense 52 to 73 and data 74 to 585, which makes 586 in all.
    Bytes const msg = camMessage(0x40, 22, 52, 74, 512, identify, 52 + 22 + 512);
    std::string const answer = ask("devctl " + fd + " C0340C07 " + blkHex(msg) + " " + std::to_string(msg.size()));
    ASSERT_EQ(answer.compare(0, 5, "ok 0 "), 0) << answer;
    Bytes back;
    // The first five characters are "ok 0 ", the rest is the message as the device returned it.
    ASSERT_TRUE(devsim::fromHex(answer.substr(5), back));
    ASSERT_EQ(back.size(), msg.size());
    // A copy is taken because the board's thread may still use the target.
    std::vector<devsim::ScsiRequest> const seen = RecordingTarget::copyUnder(d, target->requests);
    ASSERT_EQ(seen.size(), 1u);
    const devsim::ScsiRequest& r = seen[0];
    EXPECT_EQ(r.flags, 0x40u);
    EXPECT_EQ(r.cdb, identify);
    EXPECT_EQ(r.senseLength, 22u);
    EXPECT_EQ(r.data.size(), 512u);
    EXPECT_TRUE(r.dataIn());
    // Completed, no sense; the drive's 512 bytes in the data area.
    EXPECT_EQ(back[7], 0x01);
    EXPECT_EQ(back[8], 0x00);
    // Without sense to report, the area has to come back as it was sent.
    EXPECT_EQ(Bytes(back.begin() + 52, back.begin() + 74), Bytes(22, 0));
    EXPECT_EQ(back[74], 0x5A);
    // Only the low byte counts: 0xFF ^ 0x5A is 0xA5.
    EXPECT_EQ(back[74 + 511], uint8_t(511 ^ 0x5A));

    // SMART RETURN STATUS with CK_COND: the registers come back in the sense area.
    Bytes const smart = {0x85, 0x06, 0x20, 0x00, 0xDA, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
    Bytes const msg2 = camMessage(0xC0, 22, 52, 0, 0, smart, 52 + 22);
    // Beginning with the message itself also checks that the device changes nothing but the two
    // status bytes and the sense area.
    Bytes expected = msg2;
    expected[7] = 0x84; // completed with error, sense valid
    expected[8] = 0x02; // check condition
    Bytes const sense = {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0x50};
    std::copy(sense.begin(), sense.end(), expected.begin() + 52);
    EXPECT_EQ(ask("devctl " + fd + " C0340C07 " + blkHex(msg2) + " 74"), "ok 0 " + blkHex(expected));

    // Areas past the devctl's size, inside the record, or a bad command
    // length: EINVAL, and the device serves on.
    struct Bad
    {
        const char* what;
        Bytes msg;
        size_t nbytes;
    };
    // Each message breaks one bound. Data at 74 with 512 bytes ends at 586, past 300; sense at 60
    // with 22 bytes ends at 82, past 74; offsets 24 and 40 fall inside the 52-byte record; a
    // record of 40 bytes is itself too short.
    Bad const bad[] = {
        {"data past the size", camMessage(0x40, 22, 52, 74, 512, identify, 300), 300},
        {"data offset past the size", camMessage(0x40, 22, 52, 600, 1, identify, 586), 586},
        {"sense past the size", camMessage(0xC0, 22, 60, 0, 0, smart, 74), 74},
        {"sense inside the record", camMessage(0xC0, 22, 24, 0, 0, smart, 74), 74},
        {"data inside the record", camMessage(0x40, 22, 52, 40, 16, identify, 586), 586},
        {"no command block", camMessage(0xC0, 22, 52, 0, 0, {}, 74), 74},
        {"short record", Bytes(40, 0), 40},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(ask("devctl " + fd + " C0340C07 " + blkHex(b.msg) + " " + std::to_string(b.nbytes)), "error EINVAL")
            << b.what;
    // Still the two good requests from above, so none of the bad ones reached the target.
    EXPECT_EQ(RecordingTarget::copyUnder(d, target->requests).size(), 2u);
    // The first message is sent again to show that the device still works after the refusals.
    EXPECT_EQ(
        ask("devctl " + fd + " C0340C07 " + blkHex(msg) + " " + std::to_string(msg.size())).compare(0, 5, "ok 0 "), 0);
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logFile(), {"cam /dev/hd0 flags=00000040 cdb=8508000000000000000000000000EC00 status=01 scsi=00",
                    "cam /dev/hd0 flags=000000C0 cdb=85062000DA00000000004F00C200B000 status=84 scsi=02"}));
}

// A model that holds every pass-through and answers it when the test says.
class HoldingDisk : public BlockDevice
{
public:
    using BlockDevice::BlockDevice;
    // Lets the test wait until the request has arrived, which happens on the board's side and not
    // in the test's thread.
    bool holding()
    {
        std::lock_guard<std::mutex> g(mutex());
        return m_rcvid >= 0;
    }
    // Runs the held request against the target and sends the late reply. False when nothing is
    // held, when the hold cannot be released or when the pass-through fails.
    bool answer()
    {
        std::lock_guard<std::mutex> g(mutex());
        int const rcvid = m_rcvid;
        // Cleared before anything else, so that one request is not answered twice and the next can
        // be held.
        m_rcvid = -1;
        // The order matters: only a request that was released is run against the target, and its
        // result is placed in m_message, which is then the reply.
        if (rcvid < 0 || !releaseHeld(rcvid) || passThroughAnswer(m_request, m_message) != 0)
            return false;
        replyDevctlLater(rcvid, 0, m_message.data(), m_message.size());
        return true;
    }

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override
    {
        // Everything else, and a second pass-through while one is held, takes the normal way and
        // is answered at once, since there is room for only one.
        if (uint32_t(msg->dcmd) != 0xC0340C07u || m_rcvid >= 0)
            return BlockDevice::devctl(ctp, msg, file);
        // On a bad message the error goes back at once and m_rcvid stays -1, so nothing counts as
        // held.
        if (int err = devctlData(ctp, msg, m_message))
            return err;
        if (int err = passThroughRequest(m_message, m_request))
            return err;
        // Set only after the message has been checked; from here on holding() is true.
        m_rcvid = ctp->rcvid;
        return holdForLater(ctp);
    }

private:
    // Names the client that waits, -1 while none does.
    int m_rcvid = -1;
    // Message and request are members because they must outlive the devctl call, until answer()
    // uses them.
    Bytes m_message;
    devsim::ScsiRequest m_request;
};

// Shows that a device can leave one client waiting, go on serving another, and complete the first
// request afterwards.
TEST_F(BlockDeviceTest, AHeldPassThroughIsAnsweredLater)
{
    BlockDevice::Config c;
    c.image = image();
    c.size = 0x10000;
    // Made in code and not from board text, since the text would give a plain block device.
    auto& d = board.emplace<HoldingDisk>("/dev/hd0", c);
    auto target = std::make_shared<RecordingTarget>();
    d.setTarget(target);
    serve();
    std::string const fd = open("/dev/hd0");
    ASSERT_FALSE(fd.empty());
    Bytes const msg = camMessage(0x40, 22, 52, 74, 512, identify, 52 + 22 + 512);
    // The line is only written here; ask would wait for an answer that cannot come before answer()
    // is called.
    ASSERT_TRUE(
        client->process().writeLine("devctl " + fd + " C0340C07 " + blkHex(msg) + " " + std::to_string(msg.size())));
    // Polls for about two seconds at most; the check after the loop reports a request that never
    // arrived.
    for (int i = 0; i < 2000 && !d.holding(); ++i)
        usleep(1000);
    ASSERT_TRUE(d.holding());
    // Another client is served meanwhile, and the target has seen nothing yet.
    devsim::test::Client other(world);
    // Drops the "ok " in front of the descriptor.
    std::string const fd2 = other.ask("open /dev/hd0 rw").substr(3);
    EXPECT_EQ(other.ask("devctl " + fd2 + " 00000C01 - 0"), "ok 0 ");
    // Holding parses the message but does not run it, so the target sees the command only in
    // answer().
    EXPECT_TRUE(RecordingTarget::copyUnder(d, target->requests).empty());
    ASSERT_TRUE(d.answer());
    std::string answer;
    ASSERT_TRUE(client->process().readLine(answer));
    ASSERT_EQ(answer.compare(0, 5, "ok 0 "), 0) << answer;
    Bytes back;
    ASSERT_TRUE(devsim::fromHex(answer.substr(5), back));
    ASSERT_EQ(back.size(), msg.size());
    EXPECT_EQ(back[7], 0x01);
    EXPECT_EQ(back[74 + 1], uint8_t(1 ^ 0x5A));
    // The request is used up, so a second answer finds nothing to reply to.
    EXPECT_FALSE(d.answer());
    // The log follows the time of completion: the other client's command comes first although the
    // pass-through arrived before it.
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logFile(), {"cam /dev/hd0 cmd=00000C01 err=0",
                    "cam /dev/hd0 flags=00000040 cdb=8508000000000000000000000000EC00 status=01 scsi=00"}));
}

// A write that meets a power cut must leave exactly the bytes before the cut in the image, even in
// the middle of a sector, and the writer must die without an answer.
TEST_F(BlockDeviceTest, ACutTearsTheSectorAtTheCut)
{
    struct Case
    {
        const char* arm;
        size_t at, n;
        size_t landed; // bytes from at that read 0xAB afterwards
    };
    // In the first case the cut is armed for the disk: a write from 512 reaches 512 + 700 = 1212,
    // which is 188 bytes into the sector at 1024. In the second the rule is tied to the write
    // request and stops it after 100 bytes.
    Case const cases[] = {
        {"cut hd0 bytes=700", 512, 1536, 700},                 // sector 2 torn at 188
        {"fault cut hd0 req=blk-w bytes=100", 1024, 512, 100}, // the rule's own byte
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arm);
        // Bytes of the case before would otherwise show up in this one's image.
        std::remove(image().c_str());
        // Each case gets a board of its own, because the cut asks the board to stop.
        devsim::Board b("cutboard");
        devsim::loadBoardText(b, "device block /dev/hd0 image=/var/devsim/hd0.img size=0x1000\n");
        ASSERT_EQ(b.start(), 0);
        EXPECT_EQ(b.command(c.arm), "ok");
        devsim::test::Client writer(world);
        std::string const fd = writer.ask("open /dev/hd0 rw");
        ASSERT_EQ(fd.compare(0, 3, "ok "), 0);
        EXPECT_EQ(writer.ask("lseek " + fd.substr(3) + " " + std::to_string(c.at)), "ok " + std::to_string(c.at));
        // Written without waiting for an answer, as the writer is killed during this command.
        ASSERT_TRUE(writer.process().writeLine("write " + fd.substr(3) + " " + blkHex(Bytes(c.n, 0xAB))));
        // The writer is killed unanswered and the board asks to stop.
        int const st = writer.process().wait();
        ASSERT_TRUE(WIFSIGNALED(st)) << st;
        EXPECT_EQ(WTERMSIG(st), SIGKILL);
        int status = 0;
        std::string message;
        // The kill comes before the stop request, so the request may still be on its way when the
        // writer is gone.
        ASSERT_TRUE(b.waitStopRequest(&status, &message, plat::test::scaledTimeout(10000)));
        EXPECT_EQ(status, 3);
        EXPECT_EQ(message, "cut");
        // The image is compared only after the board has stopped.
        b.stop();
        // Zeros everywhere but in the landed range. In the first case 0xAB fills 512 to 1211, and
        // the rest of the write, 1212 to 2047, must still read zero.
        Bytes expected(0x1000, 0);
        std::fill(expected.begin() + long(c.at), expected.begin() + long(c.at + c.landed), 0xAB);
        EXPECT_EQ(imageBytes(), expected);
    }
}

} // namespace
