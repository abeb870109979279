// The camera's packets: their byte form, the parser and the picture assembly.
#include "NetcamFixture.hpp"

#include <netcam/AVTPAssembler.hpp>
#include <netcam/EthernetPacketQueue.hpp>

#include <functional>

namespace
{
using netcam::test::Bytes;
using netcam::test::NetcamTest;
using netcam::test::Picture;
using netcam::test::unit;

class AssemblyTest : public NetcamTest
{
};

// The expected packets are spelled out by hand and not built with packetize, so a mistake shared
// by sender and parser would still show. The same packets then go through the parser and must give
// back the original units.
TEST_F(AssemblyTest, ByteForm)
{
    const Bytes single{0x65, 0x88, 0x11, 0x22};
    // Ten bytes exceed the limit of 6. The nine after the header byte travel as 4, 4 and 1, so
    // this unit takes three packets and the two pictures four in all.
    const Bytes large{0x41, 0x9A, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Bytes> p = packets({{single}, {large}}, {"--max-payload", "6"});
    ASSERT_EQ(p.size(), 4u);
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x22, 0xF0};
    const Bytes streamId = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    // len is passed separately from the payload, so the length field is checked against a written
    // number.
    auto packet = [&](uint8_t seq, Bytes ts, uint8_t len, uint8_t flags, Bytes payload)
    {
        Bytes b = head;
        b.insert(b.end(), {0x03, 0x81, seq, 0x00});
        b.insert(b.end(), streamId.begin(), streamId.end());
        b.insert(b.end(), ts.begin(), ts.end());
        b.insert(b.end(), {0x02, 0x01, 0x00, 0x00, 0x00, len, flags, 0x00});
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    // The single unit; the FU-A's start (S, type 1) and end (E, M) of the second picture.
    EXPECT_EQ(p[0], packet(0, {0, 0, 0, 0}, 4, 0x04, {0x65, 0x88, 0x11, 0x22}));
    // The timestamp is one step of 40000000 ns, 0x02625A00. 0x5C is 0x41's top three bits with the
    // FU-A type, and 0x81 is the S bit with the original type 1.
    EXPECT_EQ(p[1], packet(1, {0x02, 0x62, 0x5A, 0x00}, 6, 0x00, {0x5C, 0x81, 0x9A, 1, 2, 3}));
    EXPECT_EQ(p[3], packet(3, {0x02, 0x62, 0x5A, 0x00}, 3, 0x04, {0x5C, 0x41, 8}));

    CAVTPAssembler a;
    uint8_t buf[64];
    // The parser writes into the caller's buffer, so a unit must be started before its first
    // packet. parsePacket answers 0 when the unit is complete and 1 while more packets are needed.
    a.startUnit(buf, sizeof buf);
    ASSERT_EQ(a.parsePacket(p[0].data(), uint32_t(p[0].size())), 0);
    EXPECT_EQ(Bytes(buf, buf + a.unitLength()), single);
    EXPECT_EQ(a.flags(), CAVTPAssembler::kFirst | CAVTPAssembler::kLast);
    a.startUnit(buf, sizeof buf);
    EXPECT_EQ(a.parsePacket(p[1].data(), uint32_t(p[1].size())), 1);
    EXPECT_EQ(a.parsePacket(p[2].data(), uint32_t(p[2].size())), 1);
    ASSERT_EQ(a.parsePacket(p[3].data(), uint32_t(p[3].size())), 0);
    EXPECT_EQ(Bytes(buf, buf + a.unitLength()), large);
    // Each picture here has a single unit, which is therefore both first and last. The fragments
    // between them must not change that.
    EXPECT_EQ(a.flags(), CAVTPAssembler::kFirst | CAVTPAssembler::kLast);
}

TEST_F(AssemblyTest, AvtpSendOptions)
{
    auto help = world.spawn("local", {plat::test::World::binary("avtp-send"), "--help"});
    std::string line;
    ASSERT_TRUE(help->readLine(line));
    EXPECT_EQ(line.rfind("usage:", 0), 0u) << line;
    EXPECT_EQ(help->wait(), 0);
    const std::string stream = writeStream("one.264", {{unit(0x65, 0x88, 20)}});
    const std::string pcap = path("out.pcap");
    // Each row breaks one thing: an unknown option, a payload limit with no room behind the two
    // FU-A bytes, a drop index that isn't a number, no stream, two outputs at once, and a file
    // that doesn't exist. The first row names its type because the list's element type is deduced
    // from it.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--pcap", pcap, "--bogus", stream},
                                                {"--pcap", pcap, "--max-payload", "2", stream},
                                                {"--pcap", pcap, "--drop", "x", stream},
                                                {"--pcap", pcap},
                                                {"--pcap", pcap, "--interface", "eth0", stream},
                                                {"--pcap", pcap, "--", path("missing.264")}})
    {
        int st = avtpSend(bad);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad[2];
    }
    // The file can be read but has no start code, hence no NAL unit to send.
    writeBytes(path("empty.264"), {1, 2, 3});
    int st = avtpSend({"--pcap", pcap, path("empty.264")});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2);
}

// Four pictures; packets 0-4 (SPS, PPS, IDR in three fragments), 5-6, 7, 8-9.
std::vector<Picture> fourPictures()
{
    // The sizes decide the packet numbers that the cases below rely on. At 1474 unit bytes a
    // fragment, the 3000-byte IDR splits into 1474, 1474 and 51 after its header byte, the
    // 2000-byte slice into two fragments, and the 100-byte slice fits in one packet. Changing a
    // size shifts the indexes in the edits and in the drop and swap options.
    return {{unit(0x67, 0x42, 10), unit(0x68, 0xCE, 5), unit(0x65, 0x88, 3000)},
            {unit(0x41, 0x9A, 2000)},
            {unit(0x41, 0x9A, 100)},
            {unit(0x41, 0x9A, 2500)}};
}

// One row of PacketSequences: the pictures become packets under the given options, edit damages
// them, and getFrame reads them into a buffer of frameSize bytes. want lists its answers in order;
// messages must appear in the log during the case and absent must not.
struct Case
{
    const char* name;
    std::vector<Picture> pictures;
    std::vector<std::string> options;              // avtp-send's
    std::function<void(std::vector<Bytes>&)> edit; // of the packets read back
    uint32_t frameSize;
    std::vector<int> want; // picture indexes, -1 for an error answer
    std::vector<std::string> messages;
    std::vector<std::string> absent = {};
};

// Changes only the length the packet claims, high byte first. The bytes actually present stay as
// they are, so a test can make the two disagree.
void setLength(Bytes& p, uint16_t n)
{
    p[avtp::kOffLength] = uint8_t(n >> 8);
    p[avtp::kOffLength + 1] = uint8_t(n);
}

// Junk at line rate: of each rejected kind the first record, then one a
// second with its count.
TEST_F(AssemblyTest, RejectedPacketsAreCountedNotEachLogged)
{
    Bytes junk(64, 0);
    junk[avtp::kOffSubtype] = 0x02;
    // One byte over the queue's limit, which makes the 1519 of the message below.
    Bytes big(CEthernetPacketQueue::kMaxPacket + 1, 0);
    CEthernetPacketQueue q;
    ASSERT_EQ(q.init(), 0);
    CAVTPAssembler a;
    uint8_t unitBuf[256];
    a.startUnit(unitBuf, sizeof unitBuf);
    // Both kinds of rejection alternate, so each must be counted on its own and neither may use up
    // the other's record.
    auto flood = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(a.parsePacket(junk.data(), uint32_t(junk.size())), 1);
            EXPECT_EQ(q.push(uint32_t(big.size()), big.data()), EINVAL);
        }
    };
    const std::string subtype = "Wrong frame->sub_type expected 3, but get 2. Ignore such packet!";
    const std::string size = "CEthernetPacketQueue::push: packet size(1519) is too big";
    // Matches part of a line, so a record with a count behind it is found as well as the bare one.
    auto count = [&](const std::string& m)
    {
        size_t n = 0;
        for (const std::string& line : messages())
            n += line.find(m) != std::string::npos;
        return n;
    };
    flood(1000);
    EXPECT_EQ(count(subtype), 1u);
    EXPECT_EQ(count(size), 1u);
    nextSecond();
    // One more rejection in a new second brings out the count: the 999 held back before and this
    // one make 1000.
    flood(1);
    EXPECT_TRUE(logged(subtype + " (1000 times)"));
    EXPECT_TRUE(logged(size + " (1000 times)"));
    // Still within that second, so these 500 add no line and the totals stay at the first record
    // and the counted one.
    flood(500);
    EXPECT_EQ(count(subtype), 2u);
    EXPECT_EQ(count(size), 2u);
}

// Each case queues all its packets first and then calls getFrame until it answers 0, so no timing
// or second thread is involved. What matters is that damage costs only the picture it hits and
// that the assembler finds its way back at the next one.
TEST_F(AssemblyTest, PacketSequences)
{
    const std::vector<Picture> four = fourPictures();
    // 0x1A has its top bit clear, so the second slice doesn't start at macroblock 0 and stays in
    // the first picture.
    const std::vector<Picture> twoUnits{{unit(0x41, 0x9A, 50), unit(0x41, 0x1A, 100)}, {unit(0x41, 0x9A, 20)}};
    // Eight units of 200 bytes, then a picture of one.
    std::vector<Picture> many{Picture(8, unit(0x41, 0x9A, 200)), {unit(0x41, 0x9A, 100)}};
    for (size_t i = 1; i < 8; ++i)
        many[0][i][1] = 0x1A; // slices after the first macroblock: one picture
    // Packet 7 is the whole third picture, so edits to it must lose index 2 and nothing else. In
    // the last row the 411 bytes hold two units with their start codes and leave 3 bytes, one
    // short of the next start code.
    const std::vector<Case> cases = {
        {"whole stream", four, {}, nullptr, 65536, {0, 1, 2, 3}, {}, {"sequence_number"}},
        {"wrong subtype",
         four,
         {},
         [](std::vector<Bytes>& p) { p[7][14] = 0x02; },
         65536,
         {0, 1, 3},
         {"Wrong frame->sub_type expected 3, but get 2. Ignore such packet!"}},
        {"40 bytes never parsed",
         four,
         {},
         [](std::vector<Bytes>& p) { p[7].resize(40); },
         65536,
         {0, 1, 3},
         {},
         {"stream_data_length is greater"}},
        {"claimed length past the captured bytes",
         four,
         {},
         [](std::vector<Bytes>& p) { p[7].resize(128); },
         65536,
         {0, 1, 3},
         {"frameHeader.stream_data_length is greater than packet_size. Ignore such packet!"}},
        {"lost fragment",
         four,
         {"--drop", "3"},
         nullptr,
         65536,
         {1, 2, 3},
         {"isn't increased properly:(expected 3, but got 4)", "Part of a fragmented NAL Unit there lost",
          "new frame started while previous frame isn't finished yet."}},
        {"swapped packets",
         four,
         {"--swap", "5"},
         nullptr,
         65536,
         {0, 2, 3},
         {"isn't increased properly", "unit wasn't started"}},
        {"STAP-A",
         four,
         {},
         [](std::vector<Bytes>& p) { p[7][avtp::kHeaderSize] = 0x18; },
         65536,
         {0, 1, 3},
         {"RFC_6184_STAP_A(7 100) UNSUPPORTED"}},
        {"continuation without a start",
         four,
         {"--drop", "5"},
         nullptr,
         65536,
         {0, 2, 3},
         {"Part of a fragmented NAL unit is received, but unit wasn't started!"}},
        {"start while a unit is open",
         four,
         {},
         [](std::vector<Bytes>& p)
         {
             // Masking with 0xBF clears 0x40, the E bit. Zeroing the flags removes M too, so
             // nothing marks the IDR as finished when packet 5 brings the next start.
             p[4][avtp::kHeaderSize + 1] &= 0xBF; // the IDR's end loses its E bit
             p[4][avtp::kOffFlags] = 0;
         },
         65536,
         {1, 2, 3},
         {"New fragmented NAL Unit is started while previous unit isn't ended. Discard the previous unit"}},
        // The IDR overflows inside its picture; the last picture's only unit before it starts.
        {"unit larger than the buffer",
         four,
         {},
         nullptr,
         2500,
         {-1, 1, 2},
         {"Buffer overflow. Discard the current unit", "CAVTPStreamPcap::getFrame: buffer overflow"}},
        {"single unit larger than the buffer",
         twoUnits,
         {},
         nullptr,
         120,
         {-1, 1},
         {"Buffer overflow. Discard the current unit"}},
        {"FU-A of one byte",
         four,
         {},
         [](std::vector<Bytes>& p)
         {
             // The claimed length of 1 covers the indicator but no FU header. The zeros behind it
             // are present in the packet, so the parser has to go by the length field and not by
             // the packet's size.
             p[7].resize(avtp::kHeaderSize + 10, 0); // Ethernet padding behind it
             p[7][avtp::kHeaderSize] = 0x5C;
             setLength(p[7], 1);
         },
         65536,
         {0, 1, 3},
         {}},
        {"picture larger than the frame buffer",
         many,
         {},
         nullptr,
         4 + 200 + 4 + 200 + 3,
         {-1, 1},
         {"CAVTPStreamPcap::getFrame: buffer overflow"}},
    };
    g_drvVerbosity = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rejections of one kind are logged once a second. Without a new second, a message that
        // two cases share, such as the buffer overflow, could be held back in the later one.
        nextSecond();
        // Only messages logged from here on count for this case.
        const size_t before = messages().size();
        std::vector<Bytes> p = packets(c.pictures, c.options);
        ASSERT_FALSE(p.empty());
        if (c.edit)
            c.edit(p);
        // Queue and assembler are new for each case, so no open unit or expected sequence number
        // carries over.
        CEthernetPacketQueue q;
        ASSERT_EQ(q.init(), 0);
        ASSERT_LT(p.size(), 255u);
        for (const Bytes& b : p)
            ASSERT_EQ(q.push(uint32_t(b.size()), b.data()), 0);
        CAVTPAssembler a;
        std::vector<uint8_t> frame(c.frameSize);
        std::vector<int> got;
        timespec passed{}; // every packet waits already: an empty queue ends it
        for (;;)
        {
            int n = a.getFrame(q, frame.data(), c.frameSize, passed);
            if (n == 0)
                break;
            if (n < 0)
            {
                // An error doesn't end the loop: the following calls must still deliver the later
                // pictures, as in {-1, 1, 2}.
                got.push_back(-1);
                continue;
            }
            Bytes pic(frame.begin(), frame.begin() + n);
            // -2 marks a picture that equals none of the inputs. It appears in no want list, so
            // damaged bytes passed on as a good picture fail the case.
            int which = -2;
            for (size_t i = 0; i < c.pictures.size(); ++i)
                if (pic == netcam::test::annexB(c.pictures[i]))
                    which = int(i);
            got.push_back(which);
        }
        EXPECT_EQ(got, c.want);
        for (const std::string& m : c.messages)
            EXPECT_TRUE(logged(m, before)) << m;
        for (const std::string& m : c.absent)
            EXPECT_FALSE(logged(m, before)) << m;
    }
}

} // namespace

namespace
{
TEST_F(AssemblyTest, TestClipTool)
{
    if (!netcam::test::haveEncoder())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    const std::string bin = plat::test::World::binary("h264-testclip");
    // A size of 7x7, no frames, and no output path: each must end with status 2.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{bin, "--size", "7x7", path("c")}, {bin, "--frames", "0", path("c")}, {bin}})
    {
        auto p = world.spawn("local", bad);
        int st = p->wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad.size();
    }
    // Three pictures at a GOP of 2 put an IDR at 0 and 2. --split writes one file per picture, c.0
    // to c.2.
    auto p = world.spawn("local", {bin, "--size", "64x48", "--frames", "3", "--gop", "2", "--split", "--", path("c")});
    EXPECT_EQ(p->wait(), 0);
    for (int i = 0; i < 3; ++i)
    {
        std::ifstream in(path("c." + std::to_string(i)), std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exactly one picture per file also shows that an IDR's parameter sets went into its own
        // file and not onto the end of the one before, where they would count as a second picture.
        EXPECT_EQ(netcam::test::splitPictures(b.data(), b.size()).size(), 1u) << i;
    }
}
} // namespace
