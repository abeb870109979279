// The simulated INIC's frame forms against fixed bytes, both ways.
#include "InicTestBytes.hpp"

#include <most/sim/InicFrames.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(InicFrames, MessagesStatusesResourcesAndConnections)
{
    inic::MessageFrame m;
    m.kind = inic::FRAME_PACKET;
    m.tag = 0x1234;
    m.target = 0x0101;
    m.source = 0x0100;
    m.fblock = 0x31;
    m.instance = 0x01;
    m.function = 0x0200;
    m.opType = 0x0C;
    m.type = 4;
    m.info = 1;
    m.payload = {0xAA, 0xBB, 0xCC};
    // Reads as 02 kind, 1234 tag, 0101 target, 0100 source, 31 and 01 for fblock and instance,
    // 0200 function; then 0C opType, 04 type, 01 info, 0003 length and the payload.
    const char* message = "0212340101010031010200"
                          "0C04010003AABBCC";
    EXPECT_EQ(message, inicHex(inic::encode(m)));
    inic::MessageFrame back;
    ASSERT_TRUE(inic::decode(inicFrame(message), back));
    // Encoding the decoded frame again compares every field at once, payload included, with no
    // comparison operator needed on the struct.
    EXPECT_EQ(inic::encode(m), inic::encode(back));

    inic::StatusFrame s{0x0007, 10, 4, 0x0101, 0x31, 0x01, 0x0200, 0x0C};
    EXPECT_EQ("0300070A04010131010200"
              "0C",
              inicHex(inic::encode(s)));
    inic::StatusFrame sb;
    ASSERT_TRUE(inic::decode(inicFrame("0300070A040101310102000C"), sb));
    EXPECT_EQ(10, sb.status);
    EXPECT_EQ(0x0200, sb.function);

    inic::ResourceFrame r;
    r.tag = 0x0102;
    r.op = inic::RES_CREATE_SOCKET;
    r.data = {2, 0, 1, 4, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ("04010205"
              "0007"
              "02000104FFFFFF",
              inicHex(inic::encode(r, false)));
    r.status = 0;
    // The tag and op of the command above are kept, so the two texts differ in the kind, the added
    // 00 status before the length, and the data.
    r.data = {1, 0x01, 0x00, 0, 1, 2, 3};
    EXPECT_EQ("0501020500"
              "0007"
              "01010000010203",
              inicHex(inic::encode(r, true)));
    inic::ResourceFrame rb;
    // Length 0 is a valid answer: the frame is then just its 7-byte head, with status 3 as the
    // fifth byte.
    ASSERT_TRUE(inic::decode(inicFrame("05010205030000"), rb, true));
    EXPECT_EQ(3, rb.status);
    EXPECT_TRUE(rb.data.empty());

    inic::ConnectFrame c{1, 0x0101, 0x31, 0x01, 0x0200, 0x0C};
    EXPECT_EQ("0601010131010200"
              "0C",
              inicHex(inic::encode(c, false)));
    c.op = 12;
    EXPECT_EQ("070C010131010200"
              "0C",
              inicHex(inic::encode(c, true)));
}

TEST(InicFrames, FramesWhoseLengthsDoNotMatchAreRefused)
{
    inic::MessageFrame m;
    inic::StatusFrame s;
    inic::ResourceFrame r;
    inic::ConnectFrame c;
    // The empty text gives a frame of no bytes, for which decode must not look at the kind byte.
    const char* bad[] = {
        "",
        "01000101010000220101230C000100",       // shorter than the head
        "01000101010000220101230C00010002AA",   // one byte of two
        "01000101010000220101230C00010001AABB", // one byte too many
        "09000101010000220101230C00010000",     // no message kind
    };
    for (const char* f : bad)
        EXPECT_FALSE(inic::decode(inicFrame(f), m)) << f;
    // The length field 1001 is 4097 and as many bytes follow, so the lengths agree and only the
    // payload limit can refuse it.
    std::string big = "01000101010000220101230C00011001" + std::string(2 * 4097, '0');
    EXPECT_FALSE(inic::decode(inicFrame(big), m)) << "payloads up to 4096 bytes";
    // A packet message carries a whole MHP block: up to 16384 bytes.
    struct
    {
        // Ends in the length field: 2002 is 8194, 4000 is 16384 and 4001 is 16385. The loop
        // appends exactly that many bytes, so the last case fails on the limit alone. 8194 is
        // already more than a control message may carry.
        const char* head;
        size_t length;
        bool decodes;
    } const packets[] = {
        {"02000101010000220101230C02002002", 8194, true},
        {"02000101010000220101230C02004000", 16384, true},
        {"02000101010000220101230C02004001", 16385, false},
    };
    for (auto const& p : packets)
    {
        bool const decodes = inic::decode(inicFrame(p.head + std::string(2 * p.length, 'C')), m);
        EXPECT_EQ(p.decodes, decodes) << p.length;
        if (decodes)
        {
            EXPECT_EQ(p.length, m.payload.size());
        }
    }
    // One byte more than the fixed 12. The next answer claims 8 data bytes and has one, and the
    // connection answer at the end lacks its last byte, the opType.
    EXPECT_FALSE(inic::decode(inicFrame("0300070A040101310102000C00"), s));
    EXPECT_FALSE(inic::decode(inicFrame("0501020500000801"), r, true));
    EXPECT_FALSE(inic::decode(inicFrame("04010205000007"), r, true)) << "a command is no answer";
    EXPECT_FALSE(inic::decode(inicFrame("070C010131010200"), c, true));
}

TEST(InicFrames, ATakesAnswerSplitsIntoItsFramesWithinItsRoom)
{
    // The head's words and the lengths are in this host's order (x86-64: little-endian).
    struct
    {
        // Begins with three 4-byte words: the status, the count of frames and what is left. Only
        // the count steers the split; each frame then follows its own 4-byte length.
        const char* answer;
        bool decodes;
        std::vector<std::string> frames;
    } const cases[] = {
        {"11000000"
         "02000000"
         "01000000"
         "02000000AABB"
         "01000000CC",
         true,
         {"AABB", "CC"}},
        {"110000000000000000000000EEEEEEEE", true, {}}, // the room past the counted frames is not read
        {"11000000"
         "02000000"
         "00000000"
         "02000000AABB",
         false,
         {}}, // a counted frame missing
        {"11000000"
         "01000000"
         "00000000"
         "05000000AABB",
         false,
         {}},                            // a length past the room
        {"1100000001000000", false, {}}, // shorter than the head
    };
    for (auto const& c : cases)
    {
        inic::Bytes const answer = inicFrame(c.answer);
        inic::PendingHead head{};
        std::vector<inic::Bytes> frames;
        EXPECT_EQ(c.decodes, inic::decodePending(answer.data(), answer.size(), head, frames)) << c.answer;
        // A refused answer may still have filled part of the outputs, as AABB in the case with a
        // missing frame, so they are checked only on success.
        if (!c.decodes)
            continue;
        // The accepted cases start with 11000000, which is 0x11 with the low byte first.
        EXPECT_EQ(0x11u, head.status);
        std::vector<std::string> got;
        for (const inic::Bytes& f : frames)
            got.push_back(inicHex(f));
        EXPECT_EQ(c.frames, got) << c.answer;
    }
}

} // namespace
