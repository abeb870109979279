// The ATAPI command layer against odd-model: the CDBs in the drive's log,
// sense condensing, the CAM statuses and devctl errors, the INQUIRY layouts,
// the device table and the CAM back end.
#include "OddFixture.hpp"

#include <plat/cam.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace discmechtest
{
namespace
{

// Runs the ATAPI command layer against a model drive that holds a DVD and checks the return code,
// the condensed sense and what the drive logged. SetUp inserts the disc, opens the library and
// empties the log, so a test finds just its own commands there. Reading with records or cdbs uses
// the entries up, while slog keeps counting over the whole test, so the order of the checks
// matters. State that outlives one command, such as an emulated bus reset or a reopened
// descriptor, stays with the controller from ctrl().
class CommandLayerTest : public OddFixture
{
protected:
    void SetUp() override
    {
        OddFixture::SetUp();
        ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
        ASSERT_EQ(open(quietConfig(0x0000FF00u)), 0);
        // A model handler switches the command trace on; here the test does.
        ctrl()->cmd_trace = 0x0000FF00u;
        // Opening the library sends commands of its own. Without this the first count of a test
        // would include them.
        skipLog();
    }
    // A pointer and not the value, because the command layer may close and reopen the device and
    // store a new descriptor here.
    int* fd() { return &ctrl()->cmd_fd; }
    int tur(uint32_t* sense) { return AtapiCtrlOpTestUnitReady(ctrl(), fd(), sense, nullptr); }
};

// One row of the command table. Functions that already have the signature of run are named
// directly; the others go through a lambda that binds their extra arguments.
struct CommandCase
{
    const char* name;
    std::function<int(AtapiCtrl*, int*, uint32_t*)> run;
    // The log's eight hex digits. In the low byte 40 is data in, 80 data out and C0 no data;
    // start, stop and eject also carry 00010000, retract does not.
    const char* flags;
    // Always twelve bytes, so 24 digits: shorter SCSI commands such as TEST UNIT READY are filled
    // up with zeros.
    const char* cdb;
};

TEST_F(CommandLayerTest, EachCommandSendsItsBlockAndFlags)
{
    // Shared by the rows that return raw bytes. The longest such answer is the mechanism status,
    // whose block asks for 0x0030 = 48 bytes.
    uint8_t buf[48];
    discmech_drive_info_t info;
    uint32_t lba = 0;
    uint8_t present = 0;
    uint8_t open = 0;
    atapi_dvd_physical_t phys{};
    // The BCA block asks for 0x00C0 = 192 bytes: the 4-byte header of a DVD structure plus these
    // 188.
    uint8_t bca[188];
    uint8_t const prepared[12] = {0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    // The arguments can be followed into the blocks. Speed x4 gives 0x02C0 = 704 = 4 * 176, and
    // 1385 gives 0x0569. The 7 for the CD/DVD speed leaves just its two low bits, 03, in byte 1. A
    // data byte for position 2 lands there, while one for position 11 is dropped and the command
    // is still sent. Eject stands last, so the rows that read the disc run before the tray opens.
    CommandCase const cases[] = {
        {"test unit ready",
         [](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpTestUnitReady(c, f, s, nullptr); }, "000000C0",
         "000000000000000000000000"},
        {"request sense", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpRequestSense(c, f, buf, s); },
         "00000040", "030000002000000000000000"},
        {"inquiry", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpInquiry(c, f, &info, s); }, "00000040",
         "120000006000000000000000"},
        {"start", AtapiCtrlOpStart, "000100C0", "1B0100000100000000000000"},
        {"stop", AtapiCtrlOpStop, "000100C0", "1B0100000000000000000000"},
        {"read capacity", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpReadCapacity(c, f, &lba, s); },
         "00000040", "250000000000000000000000"},
        {"read(10)", AtapiCtrlOpRead10, "00000040", "280000040000000F00000000"},
        {"media status",
         [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpMediaStatus(c, f, &present, &open, s); },
         "00000040", "4A0100001000000800000000"},
        {"mechanism status", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpMechStatus(c, f, buf, s); },
         "00000040", "BD0000000000000000300000"},
        {"dvd physical, layer 1",
         [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpReadDvdStructPhysicalInfo(c, f, 1, &phys, s); },
         "00000040", "AD0000000000010008040000"},
        {"dvd bca", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpReadDvdStructBCA(c, f, 0, bca, s); },
         "00000040", "AD0000000000000300C00000"},
        {"bd pac", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpReadBDDataFormatPAC(c, f, 0, buf, s); },
         "00000040", "AD01FFFFFFFF003000080000"},
        {"cd speed x4", [](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpSetCdSpeed(c, f, 4, s); }, "000000C0",
         "BB0002C00000000000000000"},
        {"cd/dvd speed", [](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpSetCdDvdSpeed(c, f, 7, 1385, s); },
         "000000C0", "BB0305690000000000000000"},
        {"one byte at 2",
         [](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpSendCmdOneByteData(c, f, 0xD0, 2, 0x5A, s); },
         "000000C0", "D000005A0000000000000000"},
        {"one byte at 11 is left out",
         [](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpSendCmdOneByteData(c, f, 0xD0, 11, 0x5A, s); },
         "000000C0", "D00000000000000000000000"},
        {"prepared", [&](AtapiCtrl* c, int* f, uint32_t* s) { return AtapiCtrlOpSendPreparedCmd(c, f, prepared, s); },
         "000000C0", "A50000000000000000010000"},
        {"prepared with data",
         [&](AtapiCtrl* c, int* f, uint32_t* s)
         { return AtapiCtrlOpSendPreparedCmdDataOut(c, f, prepared, buf, 8, s); },
         "00000040", "A50000000000000000010000"},
        {"prepared without data",
         [&](AtapiCtrl* c, int* f, uint32_t* s)
         { return AtapiCtrlOpSendPreparedCmdDataOut(c, f, prepared, nullptr, 0, s); },
         "000000C0", "A50000000000000000010000"},
        {"retract", AtapiCtrlOpRetract, "000000C0", "1B0100000300000000000000"},
        {"eject", AtapiCtrlOpEject, "000100C0", "1B0100000200000000000000"},
    };
    for (const CommandCase& k : cases)
    {
        uint32_t sense = 0xDEAD;
        // A command that the drive refuses still returns 0, and the refusal shows in the sense
        // alone. That is why the layer 1 row passes here on a disc with one layer.
        EXPECT_EQ(k.run(ctrl(), fd(), &sense), 0) << k.name;
        auto const recs = records("cam");
        // Exactly one record also rules out a silent resend. It has to stop the test, since the
        // next lines read the first element.
        ASSERT_EQ(recs.size(), 1u) << k.name;
        EXPECT_EQ(*recs[0].field("flags"), k.flags) << k.name;
        EXPECT_EQ(*recs[0].field("cdb"), k.cdb) << k.name;
    }
    // The answers were read: the DVD's capacity, its presence, layer 1 of a
    // single-layer disc refused.
    EXPECT_EQ(lba, 2295103u);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(open, 0);
    // The disc's BCA counts 1, 2, 3 up to 32 and is zero after that, so index 31 holds 0x20 and
    // index 32 holds 0. A header left in front would shift these values.
    EXPECT_EQ(bca[0], 0x01);
    EXPECT_EQ(bca[31], 0x20);
    EXPECT_EQ(bca[32], 0x00);

    // Data out, and data by physical address, which processes do not have.
    // (an opcode the drive does not know: a check condition with its sense)
    uint8_t const cdb[12] = {0xBF};
    // Takes the raw sense bytes, which the direct call hands out uncondensed; the test condenses
    // them itself below.
    uint8_t senseData[32];
    EXPECT_EQ(AtapiCtrlCmd(ctrl(), fd(), ATAPI_FLAG_DATA_OUT, cdb, 12, buf, 8, nullptr, senseData), 0);
    // Key 5, code 0x20 and qualifier 0 give 0x052000, the SCSI answer to an invalid operation
    // code.
    EXPECT_EQ(AtapiCtrlGetSenseErrorCode(senseData), 0x052000u);
    auto const out = records("cam");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(*out[0].field("flags"), "00000080");
    // Refused before anything is sent, which the empty log on the next check confirms.
    EXPECT_EQ(AtapiCtrlCmd(ctrl(), fd(), ATAPI_FLAG_DATA_IN | ATAPI_FLAG_PHYS, cdb, 12, buf, 8, nullptr, nullptr),
              DISCMECH_ERR_INVALID_ARG);
    EXPECT_TRUE(records("cam").empty());
    // One byte more than the 32 that the plain request sense command asks for.
    EXPECT_EQ(AtapiCtrlOpRequestSenseSpec(ctrl(), fd(), buf, 33, nullptr), DISCMECH_ERR_OUT_OF_RANGE);
    EXPECT_EQ(AtapiCtrlOpTestUnitReady(nullptr, fd(), nullptr, nullptr), DISCMECH_ERR_INVALID_ARG);
    EXPECT_EQ(AtapiCtrlCmd(ctrl(), nullptr, 0, cdb, 12, nullptr, 0, nullptr, nullptr), DISCMECH_ERR_INVALID_ARG);
}

// The code is key << 16 | code << 8 | qualifier, so 02/3A/00 becomes 0x023A00. Two groups are
// folded: 03/02/00, 03/10/00, 03/11/00 and 03/11/05 all give 0x030200, and 06/29/03 and 06/29/04
// give 0x062900. The neighbours 03/11/07 and 06/29/05 keep their own codes, which marks where the
// folding ends.
TEST_F(CommandLayerTest, SenseBytesCondenseToKeyCodeAndQualifier)
{
    struct Case
    {
        uint8_t response, key, asc, ascq;
        uint32_t code;
    } const cases[] = {
        {0x70, 0x02, 0x3A, 0x00, 0x023A00}, {0x70, 0x06, 0x28, 0x00, 0x062800}, {0x70, 0x03, 0x11, 0x05, 0x030200},
        {0x70, 0x03, 0x10, 0x00, 0x030200}, {0x70, 0x03, 0x11, 0x00, 0x030200}, {0x70, 0x03, 0x11, 0x07, 0x031107},
        {0x70, 0x03, 0x02, 0x00, 0x030200}, {0x70, 0x06, 0x29, 0x03, 0x062900}, {0x70, 0x06, 0x29, 0x04, 0x062900},
        {0x70, 0x06, 0x29, 0x05, 0x062905}, {0xF0, 0x05, 0x24, 0x00, 0x052400}, {0x71, 0x04, 0x44, 0x00, 0x044400},
    };
    for (const Case& k : cases)
    {
        uint8_t s[16] = {};
        // Fixed-format sense data: response code in byte 0, key in byte 2, additional code in byte
        // 12 and its qualifier in byte 13.
        s[0] = k.response;
        s[2] = k.key;
        s[12] = k.asc;
        s[13] = k.ascq;
        EXPECT_EQ(AtapiCtrlGetSenseErrorCode(s), k.code) << std::hex << k.code;
    }
    // 0xF0 and 0x71 were in the table as well, so the check looks at the bits of 0x70 and not at
    // equality.
    EXPECT_TRUE(slog("AtapiCtrlGetSenseErrorCode:dwSense").empty());
    // A response code without 0x70 is logged, and still condensed.
    uint8_t odd[16] = {0x00, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x00};
    EXPECT_EQ(AtapiCtrlGetSenseErrorCode(odd), 0x052400u);
    auto const lines = slog("AtapiCtrlGetSenseErrorCode:dwSense");
    ASSERT_EQ(lines.size(), 1u);
    // The code is printed in hex without leading zeros: 0x052400 appears as 52400.
    EXPECT_EQ(lines[0].text, "libdiscmech:AtapiCtrlGetSenseErrorCode::AtapiCtrlGetSenseErrorCode:dwSense:52400");

    // Through the drive: its sense bytes become the code, logged in the trace.
    ASSERT_EQ(cmd("sense 0x023A01"), "ok");
    uint32_t sense = 0;
    // The command reached the drive and came back, so the result is 0 even though the unit is not
    // ready. Callers have to look at the sense too.
    EXPECT_EQ(tur(&sense), 0);
    EXPECT_EQ(sense, 0x023A01u);
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlOpTestUnitReady:: sense error(0x00023A01)").size(), 1u);
}

// After a bus reset the layer answers commands itself with sense 0x062900, and just a TEST UNIT
// READY gets through. The state belongs to the controller and not to a command, which is why a
// READ CAPACITY is held back after an INQUIRY met the reset.
TEST_F(CommandLayerTest, BusResetIsEmulatedUntilATestUnitReadyCompletes)
{
    // Scripted CAM statuses are decimal: 14 is 0x0E, the SCSI bus reset. With op=12 it waits for
    // the next INQUIRY.
    ASSERT_EQ(cmd("cam op=12 14"), "ok");
    discmech_drive_info_t info;
    uint32_t sense = 0;
    EXPECT_EQ(AtapiCtrlOpInquiry(ctrl(), fd(), &info, &sense), 0);
    EXPECT_EQ(sense, 0x062900u);
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlCmd:: generate sw_reset; cmd (0x12)").size(), 1u);
    // The command that met the reset did go to the drive. Reading the list here also empties it
    // for the check that nothing follows.
    EXPECT_EQ(cdbs().size(), 1u);

    // An INQUIRY and a READ CAPACITY never reach the drive now.
    sense = 0;
    EXPECT_EQ(AtapiCtrlOpInquiry(ctrl(), fd(), &info, &sense), 0);
    EXPECT_EQ(sense, 0x062900u);
    uint32_t lba = 0;
    EXPECT_EQ(AtapiCtrlOpReadCapacity(ctrl(), fd(), &lba, &sense), 0);
    EXPECT_EQ(sense, 0x062900u);
    EXPECT_TRUE(cdbs().empty());
    // One line for each command answered without the drive. The first INQUIRY logged the other
    // line, so it does not count here.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlCmd:: CAM_SCSI_BUS_RESET").size(), 2u);

    // A TEST UNIT READY goes to the drive and ends it.
    EXPECT_EQ(tur(&sense), 0);
    EXPECT_EQ(sense, 0u);
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"000000000000000000000000"}));
    // The same INQUIRY now reaches the drive and brings real data, so nothing of the reset is left
    // behind.
    EXPECT_EQ(AtapiCtrlOpInquiry(ctrl(), fd(), &info, &sense), 0);
    EXPECT_EQ(sense, 0u);
    EXPECT_STREQ(info.vendor_id, "ZYDRIVE ");
    EXPECT_EQ(cdbs().size(), 1u);
}

// A unit attention (0x0628xx or 0x0629xx) says that something changed before the command, not that
// the eject failed, so one more try is worthwhile. A second one is handed to the caller, and
// another sense such as 0x023A00 is not retried at all.
TEST_F(CommandLayerTest, EjectIsSentAgainOnceAfterAMediumChangeOrReset)
{
    std::string const eject = "1B0100000200000000000000";
    struct Case
    {
        // Each value answers one matching command in turn; after the last value the drive answers
        // normally again.
        const char* script;
        size_t sent;
        uint32_t sense;
    } const cases[] = {
        {"sense op=1B 0x062800", 2, 0},
        {"sense op=1B 0x062900", 2, 0},
        {"sense op=1B 0x062800 0x062800", 2, 0x062800},
        {"sense op=1B 0x023A00", 1, 0x023A00},
    };
    for (const Case& k : cases)
    {
        ASSERT_EQ(cmd(k.script), "ok");
        uint32_t sense = 0xFFFF;
        EXPECT_EQ(AtapiCtrlOpEject(ctrl(), fd(), &sense), 0) << k.script;
        EXPECT_EQ(sense, k.sense) << k.script;
        EXPECT_EQ(cdbs(), std::vector<std::string>(k.sent, eject)) << k.script;
        // Clears what a row may have left unused, so that it cannot answer the eject of the next
        // row.
        ASSERT_EQ(cmd("reset-scripts"), "ok");
        ASSERT_EQ(cmd("button"), "ok"); // the tray closes again
        skipLog();
    }
    // Three rows retried, but the line carries the code: 62800 comes from the first and third row,
    // while the second logged 62900.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlOpEject:: retry eject:62800 (retry:1)").size(), 2u);
}

// EAGAIN is simply sent again, once. EBADF and EIO mean that the descriptor may be unusable, so
// the layer closes it, opens the device anew and repeats the command.
TEST_F(CommandLayerTest, DevctlErrorsAreResentOrRepairedByAReopen)
{
    uint32_t sense = 0;
    // EAGAIN once: sent again.
    ASSERT_EQ(cmd("devctl-error EAGAIN"), "ok");
    EXPECT_EQ(tur(&sense), 0);
    // One command and not two: the failed attempt is logged as a devctl-error and never as a
    // command.
    EXPECT_EQ(cdbs().size(), 1u);
    // Twice: the error.
    ASSERT_EQ(cmd("devctl-error EAGAIN EAGAIN"), "ok");
    // There is no third attempt; the errno itself is returned.
    EXPECT_EQ(tur(&sense), EAGAIN);
    EXPECT_TRUE(cdbs().empty());

    // EBADF (the model's) and EIO (the kit's nak fault): closed, opened, sent again.
    struct Case
    {
        const char* inject;
        const char* line;
    } const cases[] = {
        {"devctl-error EBADF", "libdiscmech:AtapiCtrlCmd:: Reopen since iErr:9 received"},
        {"fault nak /dev/cam0/000 req=cam", "libdiscmech:AtapiCtrlCmd:: Reopen since iErr:5 received"},
    };
    for (const Case& k : cases)
    {
        int const before = *fd();
        ASSERT_EQ(cmd(k.inject), "ok");
        EXPECT_EQ(tur(&sense), 0) << k.inject;
        EXPECT_EQ(sense, 0u);
        EXPECT_EQ(slog(k.line).size(), 1u) << k.inject;
        // The model logs a close when it frees the open, which may come after
        // the reopened descriptor's command: wait for it, keep the order of
        // the open and the command.
        std::vector<std::string> kinds;
        // Reading the log empties it, so the kinds are added up over several calls. The records of
        // the injection itself are left out, as they are not the layer's doing.
        auto seen = [&]
        {
            for (auto& r : records(""))
                if (r.kind != "devctl-error" && r.kind != "fault")
                    kinds.push_back(r.kind);
            return std::count(kinds.begin(), kinds.end(), "close") > 0;
        };
        // A bound on the wait, so that a close that never comes fails the check below and does not
        // hang the run.
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        bool closed = seen();
        while (!closed && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            closed = seen();
        }
        EXPECT_TRUE(closed) << k.inject;
        std::vector<std::string> withoutClose;
        for (const std::string& kind : kinds)
            if (kind != "close")
                withoutClose.push_back(kind);
        // The open has to come before the command, since the repeated command uses the new
        // descriptor.
        EXPECT_EQ(withoutClose, (std::vector<std::string>{"open", "cam"})) << k.inject;
        // None would mean a leaked descriptor, and two that one was closed twice.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "close"), 1) << k.inject;
        EXPECT_GE(*fd(), 0);
        (void)before;
    }
    // A failing drive-access devctl is repaired the same way.
    ASSERT_EQ(cmd("devctl-error EIO"), "ok");
    // Here the model injects the error, where the EIO row above used the nak fault; both must end
    // in a working descriptor.
    EXPECT_EQ(tur(&sense), 0);
}

// Status 2, an aborted request, is worth one resend, and a second abort counts as a timeout.
// Statuses 10 and 11 are timeouts at once, without a resend, and 4 becomes EIO.
TEST_F(CommandLayerTest, CamStatusesBecomeResendsTimeOutsAndInvalidData)
{
    struct Case
    {
        const char* script;
        int rc;
        size_t sent;
    } const cases[] = {
        {"cam 2", 0, 2},
        {"cam 2 2", DISCMECH_ERR_TIMEOUT, 2},
        {"cam 10", DISCMECH_ERR_TIMEOUT, 1},
        {"cam 11", DISCMECH_ERR_TIMEOUT, 1},
        {"cam 4", EIO, 1},
    };
    for (const Case& k : cases)
    {
        ASSERT_EQ(cmd(k.script), "ok");
        uint32_t sense = 0;
        EXPECT_EQ(tur(&sense), k.rc) << k.script;
        EXPECT_EQ(cdbs().size(), k.sent) << k.script;
    }
    // One line from each of the first two rows. The second abort of the second row logs none,
    // because no retry follows it.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlCmd:: cmd (0x0) aborted, issue retry").size(), 2u);
    // Status 11 is logged in hex as 0x0b, so the row with status 10 does not match.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlCmd:: generate timeout, cam_status(0x0b)").size(), 1u);
    EXPECT_EQ(slog("pSense->u1.bErrorCode!=70, cmd=0x00").size(), 1u);

    // Status 4 without a sense buffer: the data are not taken.
    ASSERT_EQ(cmd("cam 4"), "ok");
    uint8_t const cdb[12] = {0x25};
    uint8_t data[8];
    // With no place for the sense the caller could not learn what went wrong, so the error has to
    // come through the result.
    EXPECT_EQ(AtapiCtrlCmd(ctrl(), fd(), ATAPI_FLAG_DATA_IN, cdb, 12, data, 8, nullptr, nullptr), EIO);
    auto const invalid = slog("libdiscmech:AtapiCtrlCmd::Data in pBuffer is treated as invalid (cam_status=0x04, "
                              "pSense==NULL), cmd=0x25");
    EXPECT_EQ(invalid.size(), 1u);
    // The test never fills the buffer, so the zeros in this dump come from the command and not
    // from here.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlCmd::data:  00 00 00 00 00 00 00 00").size(), 1u);
}

TEST_F(CommandLayerTest, InquiryDataBecomeTheDriveInfo)
{
    // Builds a full 96-byte answer. The filler is a printable letter and no field ends in a zero
    // byte, so a string that is not cut at its field width would show the letters after it.
    auto inquiry = [](uint8_t additional)
    {
        std::string q(96, 'X');
        q[0] = 0x05;
        q[4] = char(additional);
        q.replace(8, 8, "VENDOR01");
        q.replace(16, 16, "PRODUCT-NAME-016");
        q.replace(32, 4, "R2.5");
        return q;
    };
    auto hex = [](const std::string& s) { return devsim::toHex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    discmech_drive_info_t info;
    uint32_t sense = 0;
    // An additional length of 36 leaves out the vendor fields, though the filler bytes are there.
    // With 91, which is 96 - 5, the whole answer counts.
    ASSERT_EQ(cmd("inquiry " + hex(inquiry(36))), "ok");
    ASSERT_EQ(AtapiCtrlOpInquiry(ctrl(), fd(), &info, &sense), 0);
    EXPECT_STREQ(info.vendor_id, "VENDOR01");
    EXPECT_STREQ(info.product_id, "PRODUCT-NAME-016");
    EXPECT_STREQ(info.product_revision, "R2.5");
    EXPECT_STREQ(info.vendor_specific, "");
    EXPECT_STREQ(info.additional_vendor_data, "");

    ASSERT_EQ(cmd("inquiry " + hex(inquiry(91))), "ok");
    ASSERT_EQ(AtapiCtrlOpInquiry(ctrl(), fd(), &info, &sense), 0);
    // Bytes 36 to 55 are the 20 vendor-specific ones. The 38 below are as many as lie between byte
    // 58 and the end at 96.
    EXPECT_EQ(std::string(info.vendor_specific), std::string(20, 'X'));
    EXPECT_EQ(std::string(info.additional_vendor_data), std::string(38, 'X'));
    EXPECT_STREQ(info.model_data, "");
    EXPECT_STREQ(info.version_digits, "");
}

// The product name picks the layout. For the first row, 34 C 12 at byte 59 becomes 12, then C as
// 12, then 34: 121234. In the same way 56 7 10 gives 100756. For DV-05 the version is the two
// digits at the end, the second character, then the first one plus 8: 1B...78 gives 78, 11, 09,
// and C3...78 gives 78, 03, 20.
TEST(InquiryLayout, ProductSpecificModelDataAndVersionDigits)
{
    struct Case
    {
        const char* product;
        std::vector<std::pair<int, const char*>> bytes; // offset, text
        const char* model;
        const char* version;
    } const cases[] = {
        {"DVD-ROMCK-HH2970", {{59, "34C12ABCDE"}}, "ABCDE", "121234"},
        {"DVD-ROMYGFD63790", {{59, "5671"}, {63, "0MODEL"}}, "MODEL", "100756"},
        {"DZ63G180        ", {{36, "V1.02.03MODEL-DZ63G1"}}, "MODEL-DZ63G1", "V1.02.03"},
        {"6thDVD DV68V110 ", {{36, "20160128ABCDEFGHIJKL"}}, "ABCDEFGHIJKL", "20160128"},
        {"DVD-M DV-05     ", {{37, "1BM5ABC78"}}, "M5ABC", "781109"},
        {"DVD-M DV-05     ", {{37, "C3M5ABC78"}}, "M5ABC", "780320"},
        {"DVD-M DV-05     ", {{37, "5AM5ABC78"}}, "M5ABC", "781013"},
        {"DVD-ROM OTHER   ", {{36, "V1.02.03MODEL-DZ63G1"}}, "", ""},
    };
    for (const Case& k : cases)
    {
        uint8_t q[96] = {};
        q[4] = 91;
        std::memcpy(q + 8, "VENDOR  ", 8);
        std::memcpy(q + 16, k.product, 16);
        for (auto& b : k.bytes)
            std::memcpy(q + b.first, b.second, std::strlen(b.second));
        discmech_drive_info_t info;
        // Old contents that are not zero, so a field that the conversion leaves alone cannot pass
        // as an empty string.
        std::memset(&info, 0x77, sizeof info);
        AtapiCtrlInquiryToDriveInfo(q, &info);
        EXPECT_STREQ(info.model_data, k.model) << k.product;
        EXPECT_STREQ(info.version_digits, k.version) << k.product;
        EXPECT_EQ(info.zero222[0], 0);
    }
}

// The vendor has to match with its padding, so "ALPINE" does not find the "ALPINE  " row. The
// product matches when the row's text occurs anywhere in it, as CDM-M8 does in xCDM-M8. "DVD-M7
// DVD-M5" fits two rows and gets the lower one, 8, so the order of the table is part of its
// meaning.
TEST(DeviceTable, VendorInFullProductAsSubstringFirstRowWins)
{
    struct Case
    {
        const char* vendor;
        const char* product;
        int row;
    } const cases[] = {
        {"FJ-TEN  ", "ANY DRIVE AT ALL", 0},
        {"MATSHITA", "DVD-ROMYGFD1329A", 1},
        {"MATSHITA", "DVD-ROMYGFD63790", 2},
        {"MATSHITA", "DVD-ROMCK-HH2970", 4},
        {"MATSHITA", "CD-ROM CR-588   ", -1},
        {"Shinwa", "anything", 5},
        {" PHILIPS", "CDM-M8 rev 2    ", 6},
        {"Philips", "xCDM-M8", 7},
        {"PLDS AUT", "DVD-M7 DVD-M5", 8},
        {"PLDS AUT", "DVD-M7", 9},
        {"ALPINE  ", "DZ63G180        ", 13},
        {"ALPINE  ", "DZ63G180", -1},
        {"ALPINE  ", "7thDVD DV78V110 ", -1},
        {"ALPINE", "DZ63G180        ", -1},
        {"FJ-TEN", "ANY", -1},
        {"        ", "", -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(rawatapictrl_match(k.vendor, k.product), k.row) << k.vendor << "/" << k.product;
    EXPECT_EQ(rawatapictrl_device_count, 17u);
}

TEST_F(CommandLayerTest, ADeviceThatDoesNotOpenEndsInit)
{
    ASSERT_EQ(discmech_shutdown(handle), 0);
    handle = nullptr;
    // With its host stopped the drive is gone, so the open fails. The old handle is shut down
    // first, while its device still exists.
    ASSERT_EQ(host->stop(), 0);
    discmech_handle_t* h = nullptr;
    discmech_config_t const c = quietConfig();
    EXPECT_NE(discmech_init(&h, &c, nullptr), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlDeviceOpen:: could not open device (/dev/cam0/000)").size(), 1u);
    // A failed open leaves the descriptor closed (-1: 0 is a valid one), and
    // closing a closed one does nothing.
    AtapiCtrl bare{};
    // Starts at 0, a valid descriptor, so that the -1 below must have been written by the failed
    // open.
    int fd = 0;
    EXPECT_EQ(AtapiCtrlDeviceOpen(&bare, &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(AtapiCtrlDeviceClose(&bare, &fd), 0);
    EXPECT_EQ(fd, -1);
}

TEST_F(CommandLayerTest, AFailedInitClosesWhatItOpened)
{
    ASSERT_EQ(discmech_shutdown(handle), 0);
    handle = nullptr;
    // The board logs the closes of the first handle on its own time.
    size_t closes = 0;
    auto const settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (closes < 4 && std::chrono::steady_clock::now() < settle)
    {
        closes += records("close").size();
        usleep(5000);
    }
    // All four have to be used up here, or a late one would be counted among the closes of the
    // failed init below.
    ASSERT_EQ(closes, 4u);
    // The drive does not answer the INQUIRY: init fails after both opens.
    ASSERT_EQ(cmd("devctl-error EAGAIN EAGAIN"), "ok");
    discmech_handle_t* h = nullptr;
    discmech_config_t const c = quietConfig();
    // Two errors are needed because the command layer resends after the first EAGAIN. The second
    // reaches the caller of init unchanged.
    EXPECT_EQ(discmech_init(&h, &c, nullptr), EAGAIN);
    EXPECT_EQ(h, nullptr);
    std::vector<std::string> kinds;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kinds.size() < 6 && std::chrono::steady_clock::now() < end)
    {
        for (auto& r : records(""))
            kinds.push_back(r.kind);
        usleep(5000);
    }
    // The whole course in order: both descriptors opened, both attempts failed, both descriptors
    // closed.
    EXPECT_EQ(kinds, (std::vector<std::string>{"open", "open", "devctl-error", "devctl-error", "close", "close"}));
}

// The same public calls take another path when the handle's mode changes: a devctl with its own
// code goes out, and no SCSI block is built.
TEST_F(CommandLayerTest, TheCamBackEndSendsTheMediumDevctls)
{
    handle->opmode = DISCMECH_OPMODE_CAM;
    struct Case
    {
        int (*call)(discmech_handle_t*);
        const char* code;
    } const cases[] = {
        {discmech_eject, "00000C01"},
        {discmech_retract, "00000C02"},
        {discmech_stop, "00000C38"},
        {discmech_start, "00000C39"},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(k.call(handle), 0) << k.code;
        auto const recs = records("cam");
        ASSERT_EQ(recs.size(), 1u) << k.code;
        EXPECT_EQ(recs[0].text(), std::string("cam /dev/cam0/000 cmd=") + k.code + " err=0");
    }
    EXPECT_EQ(discmech_load(handle), DISCMECH_ERR_NOT_SUPPORTED);
    // Put back before the teardown, so that the shutdown does not run in the switched mode.
    handle->opmode = DISCMECH_OPMODE_RAWATAPI;
}

TEST_F(CommandLayerTest, AnEjectPassesACommandHeldInTheDrive)
{
    ASSERT_EQ(cmd("hold op=12"), "ok");
    int held = -1;
    uint32_t heldSense = 0xFF;
    discmech_drive_info_t info;
    // Atomic because the main thread reads it while the waiter is still running. The other results
    // are read after the join.
    std::atomic<bool> done{false};
    std::thread waiter(
        [&]
        {
            held = AtapiCtrlOpInquiry(ctrl(), fd(), &info, &heldSense);
            done = true;
        });
    // Without this wait the eject could reach the drive first, and the test would pass without
    // proving anything.
    ASSERT_TRUE(devsim::test::waitForLog(devsim::test::logPath(world, "local", "odd-model"), "held"));
    // The eject bypasses the command lock the INQUIRY holds.
    uint32_t sense = 0xFF;
    EXPECT_EQ(AtapiCtrlOpEject(ctrl(), fd(), &sense), 0);
    EXPECT_EQ(sense, 0u);
    // Still held, so the eject did not complete by waiting for the INQUIRY.
    EXPECT_FALSE(done);
    EXPECT_EQ(cmd("release"), "ok");
    waiter.join();
    EXPECT_EQ(held, 0);
    EXPECT_EQ(heldSense, 0u);
    EXPECT_STREQ(info.vendor_id, "ZYDRIVE ");
    // The log shows the eject first although it was issued second, since the held INQUIRY is
    // logged when it is released.
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"1B0100000200000000000000", "120000006000000000000000"}));
}

} // namespace
} // namespace discmechtest
