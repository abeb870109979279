// The SAT helper against fixed command blocks and sense bytes.
#include <devsim/AtaPassThrough.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using devsim::AtaCommand;
using devsim::AtaPassThrough;
using devsim::AtaResult;
typedef std::vector<uint8_t> tSatBytes;

// Builds a request with a zeroed data area and 22 bytes of room for sense, just the length of the
// sense blocks expected below.
devsim::ScsiRequest satRequest(tSatBytes cdb, uint32_t flags, size_t data)
{
    devsim::ScsiRequest r;
    r.flags = flags;
    r.cdb = std::move(cdb);
    r.data.assign(data, 0);
    r.senseLength = 22;
    return r;
}

// Runs each command block through the helper with a scripted drive answer, then checks both
// directions: the registers the drive was given, and the status, sense and data that came back.
TEST(AtaPassThroughTest, RegistersTravelBothWays)
{
    struct Case
    {
        const char* what;
        tSatBytes cdb;
        uint32_t flags;
        AtaResult drive; // what the drive answers
        uint8_t command, protocol, features, lbaMid, lbaHigh;
        uint8_t camStatus, scsiStatus;
        tSatBytes sense;
    };
    // Its default status is what shows up as 0x50 in the last sense byte of the cases that set
    // none.
    AtaResult good;
    AtaResult smartBad;
    // The command sends 4F C2 in these two registers; a drive that sees a threshold exceeded
    // answers F4 2C. They land in sense bytes 17 and 19.
    smartBad.lbaMid = 0xF4;
    smartBad.lbaHigh = 0x2C;
    AtaResult aborted;
    // The error bit is set in the status, so the expected sense key is 0x0B and not 0x01, and the
    // error register appears in sense byte 11.
    aborted.status = 0x51;
    aborted.error = 0x04;
    AtaResult standby;
    // The low bytes of count and lbaLow come back in sense bytes 13 and 15.
    standby.count = 0x00FF;
    standby.lbaLow = 0x0080;
    // The protocol is taken from byte 1 of the block without its lowest bit: 0x08 gives 4, while
    // 0x06 and 0x07 both give 3. That lowest bit marks an extended command and returns as 0x01 in
    // sense byte 10.
    Case const cases[] = {
        {"identify",
         {0x85, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
         0x40,
         good,
         0xEC,
         4,
         0,
         0,
         0,
         0x01,
         0x00,
         {}},
        {"SMART return status with CK_COND",
         {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
         0xC0,
         smartBad,
         0xB0,
         3,
         0xDA,
         0x4F,
         0xC2,
         0x84,
         0x02,
         {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x00, 0x2C, 0x00, 0x50}},
        {"flush cache that fails",
         {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEA, 0},
         0xC0,
         aborted,
         0xEA,
         3,
         0,
         0,
         0,
         0x84,
         0x02,
         {0x72, 0x0B, 0x00, 0x00, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x00,
          0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51}},
        {"check power mode, extended",
         {0x85, 0x07, 0x20, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0xE5, 0},
         0xC0,
         standby,
         0xE5,
         3,
         0,
         0,
         0,
         0x84,
         0x02,
         {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x01,
          0x00, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Filled by the callback during execute and compared afterwards.
        AtaCommand seen;
        AtaPassThrough sat(
            [&](const AtaCommand& cmd, tSatBytes& data)
            {
                seen = cmd;
                // The values wrap at 256, so byte 511 holds 0xFF, which the check at the end of
                // the loop looks for.
                for (size_t i = 0; i < data.size(); ++i)
                    data[i] = uint8_t(i);
                return c.drive;
            });
        // Only the identify case uses 0x40 and transfers data; the others have an empty data area.
        devsim::ScsiRequest const req = satRequest(c.cdb, c.flags, c.flags == 0x40 ? 512 : 0);
        devsim::ScsiResponse const r = sat.execute(req);
        EXPECT_EQ(seen.command, c.command);
        EXPECT_EQ(seen.protocol, c.protocol);
        EXPECT_EQ(seen.features, c.features);
        EXPECT_EQ(seen.lbaMid, c.lbaMid);
        EXPECT_EQ(seen.lbaHigh, c.lbaHigh);
        EXPECT_EQ(r.camStatus, c.camStatus);
        EXPECT_EQ(r.scsiStatus, c.scsiStatus);
        EXPECT_EQ(r.sense, c.sense);
        EXPECT_EQ(r.data.size(), c.flags == 0x40 ? 512u : 0u);
        if (!r.data.empty())
        {
            EXPECT_EQ(r.data[511], 0xFF);
        }
    }
}

// Each block fails for its operation code or its length, and the drive must not be called for any
// of them.
TEST(AtaPassThroughTest, OtherBlocksAreIllegalRequests)
{
    bool called = false;
    AtaPassThrough sat(
        [&](const AtaCommand&, tSatBytes&)
        {
            called = true;
            return AtaResult();
        });
    tSatBytes const blocks[] = {
        {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},                                  // INQUIRY
        {0x85, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC},             // 15 bytes
        {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0}, // ATA PASS-THROUGH (12)
    };
    for (const tSatBytes& cdb : blocks)
    {
        devsim::ScsiResponse const r = sat.execute(satRequest(cdb, 0x40, 512));
        EXPECT_EQ(r.camStatus, 0x84);
        EXPECT_EQ(r.scsiStatus, 0x02);
        // Fixed-format sense of 18 bytes: key 5 for an illegal request in byte 2 and 0x20 for an
        // invalid operation code in byte 12. The block that is one byte short gets the same
        // answer.
        EXPECT_EQ(r.sense, (tSatBytes{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0}));
    }
    EXPECT_FALSE(called);
    // Without room for sense the status says no sense came.
    devsim::ScsiRequest req = satRequest(blocks[0], 0xC0, 0);
    // With no room the 0x80 bit, which marks sense as valid, is gone: 0x84 becomes 0x04.
    req.senseLength = 0;
    EXPECT_EQ(sat.execute(req).camStatus, 0x04);
}

} // namespace
