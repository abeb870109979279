// The byte forms against fixed vectors written out here.
#include <pcbridged/PcBridgeProto.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace pcbridge;

namespace
{
typedef std::vector<std::uint8_t> Bytes;
}

TEST(PcBridgeProto, FrameHeaderBytesAndChecks)
{
    std::uint8_t out[16];
    encodeFrameHeader(0x01020304u, out);
    Bytes const want = {0x51, 0x43, 0x50, 0x4B, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(out, out + 16), want);

    struct Case
    {
        Bytes bytes;
        FrameCheck check;
        std::uint32_t length;
    } const cases[] = {
        {{0x51, 0x43, 0x50, 0x4B, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FrameCheck::OK, 56},
        {{0x51, 0x43, 0x50, 0x4B, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FrameCheck::OK, 1u << 20},
        {{0x51, 0x43, 0x50, 0x4B, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FrameCheck::TOO_LARGE, (1u << 20) + 1},
        {{0x52, 0x43, 0x50, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FrameCheck::BAD_MAGIC, 0},
        {{0x51, 0x43, 0x50, 0x4B, 0, 0, 0, 0}, FrameCheck::SHORT, 0},
    };
    for (Case const& c : cases)
    {
        std::uint32_t length = 0;
        EXPECT_EQ(decodeFrameHeader(c.bytes.data(), c.bytes.size(), &length), c.check);
        if (c.check == FrameCheck::OK || c.check == FrameCheck::TOO_LARGE)
        {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(PcBridgeProto, OpeningOfEachKind)
{
    // kind, the echoed bytes, node word, pid, chid, status
    struct Case
    {
        Bytes bytes;
        std::uint16_t kind;
        std::uint32_t node;
        std::int32_t pid, chid, status;
    } const cases[] = {
        {{0x08, 0x15, 0x01, 0x00, 0xAA, 0xBB, 0x01, 0x00, 1,    2, 3, 4, 5, 6, 7, 8,
          0x00, 0x00, 0x03, 0x00, 0x39, 0x30, 0,    0,    0x02, 0, 0, 0, 0, 0, 0, 0},
         1,
         0x00030000u,
         12345,
         2,
         0},
        {{0x08, 0x15, 0x01, 0x00, 0,    0, 0x02, 0x00, 0,    0, 0, 0, 0, 0, 0, 0,
          0x34, 0x12, 0,    0,    0x10, 0, 0,    0,    0x07, 0, 0, 0, 0, 0, 0, 0},
         2,
         0x1234u,
         16,
         7,
         0},
        {{0x08, 0x15, 0x01, 0x00, 0,    0, 0x01, 0x00, 0,    0, 0, 0, 0,    0,    0,    0,
          0,    0,    0,    0,    0x63, 0, 0,    0,    0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         1,
         0,
         99,
         1,
         -1},
        {{0x08, 0x15, 0x01, 0x00, 0,    0, 0x03, 0x00, 0, 0, 0, 0, 0,    0, 0, 0,
          0,    0,    0,    0,    0x02, 0, 0,    0,    0, 0, 0, 0, 0x02, 0, 0, 0},
         3,
         0,
         2,
         0,
         2},
    };
    for (Case const& c : cases)
    {
        Opening o;
        ASSERT_TRUE(decodeOpening(c.bytes.data(), c.bytes.size(), &o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.nodeWord, c.node);
        EXPECT_EQ(o.pid, c.pid);
        EXPECT_EQ(o.chid, c.chid);
        EXPECT_EQ(o.status, c.status);
        std::uint8_t out[32];
        encodeOpening(o, out);
        EXPECT_EQ(Bytes(out, out + 32), c.bytes); // the echoed bytes come back as they were
    }
    Opening o;
    EXPECT_EQ(cases[0].bytes.data()[18], 3);
    ASSERT_TRUE(decodeOpening(cases[0].bytes.data(), 32, &o));
    EXPECT_EQ(o.nodeDescriptor(), 3);
    Bytes bad = cases[1].bytes;
    bad[0] = 0x09;
    EXPECT_FALSE(decodeOpening(bad.data(), bad.size(), &o));
    EXPECT_FALSE(decodeOpening(cases[1].bytes.data(), 31, &o));
}

TEST(PcBridgeProto, MessageHeaderAndLengthChecks)
{
    MsgHeader h;
    h.kind = MSG_REPLY;
    h.status = -5;
    h.info.nd = 0x11;
    h.info.srcnd = 0x22;
    h.info.pid = 0x33;
    h.info.tid = 0x44;
    h.info.chid = 0x55;
    h.info.scoid = 0x66;
    h.info.coid = 0x77;
    h.info.msglen = 0x88;
    h.info.srcmsglen = 0x0102;
    h.info.dstmsglen = 0x0304;
    h.info.priority = 10;
    h.info.flags = 0x0506;
    h.info.reserved = 0;
    Bytes const want = {2, 0,    0,    0,    0xFB, 0xFF, 0xFF, 0xFF, 0x11, 0,    0,  0, 0x22, 0,    0, 0, 0x33, 0,    0,
                        0, 0x44, 0,    0,    0,    0x55, 0,    0,    0,    0x66, 0,  0, 0,    0x77, 0, 0, 0,    0x88, 0,
                        0, 0,    0x02, 0x01, 0,    0,    0x04, 0x03, 0,    0,    10, 0, 0x06, 0x05, 0, 0, 0,    0};
    ASSERT_EQ(want.size(), 56u);
    std::uint8_t out[56];
    encodeMsgHeader(h, out);
    EXPECT_EQ(Bytes(out, out + 56), want);
    MsgHeader d;
    ASSERT_TRUE(decodeMsgHeader(want.data(), want.size(), &d));
    EXPECT_EQ(d.info.srcmsglen, 0x0102);
    EXPECT_EQ(d.info.dstmsglen, 0x0304);
    EXPECT_EQ(d.status, -5);
    EXPECT_FALSE(decodeMsgHeader(want.data(), 55, &d));

    struct Case
    {
        std::int32_t src, dst;
        std::uint64_t left;
        bool ok;
    } const cases[] = {
        {10, 20, 10, true},    {11, 20, 10, false}, // srcmsglen beyond its frame
        {0, 1 << 20, 0, true}, {0, (1 << 20) + 1, 0, false}, {(1 << 20) + 1, 0, 1u << 21, false},
        {-1, 0, 10, false},    {0, -1, 10, false},
    };
    for (Case const& c : cases)
    {
        MsgHeader m;
        m.info.srcmsglen = c.src;
        m.info.dstmsglen = c.dst;
        EXPECT_EQ(msgLengthsValid(m, c.left), c.ok) << c.src << " " << c.dst << " " << c.left;
    }
}

TEST(PcBridgeProto, PulseFrameBytes)
{
    PulseRecord r;
    r.type = 0;
    r.subtype = 0;
    r.code = 5;
    r.value = 0x01020304u;
    r.scoid = 0x40000002;
    std::uint8_t out[16 + 72];
    encodePulseFrame(r, out);
    Bytes want = {0x51, 0x43, 0x50, 0x4B, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    want.resize(16 + 56, 0);
    Bytes const record = {0, 0, 0, 0, 5, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x02, 0, 0, 0x40};
    want.insert(want.end(), record.begin(), record.end());
    EXPECT_EQ(Bytes(out, out + sizeof out), want);
    PulseRecord d;
    ASSERT_TRUE(decodePulseRecord(record.data(), record.size(), &d));
    EXPECT_EQ(d.code, 5);
    EXPECT_EQ(d.value, 0x01020304u);
    EXPECT_EQ(d.scoid, 0x40000002);
}

TEST(PcBridgeProto, IoRequestAndCommandText)
{
    Bytes const devctl = {0x06, 0x01, 0, 0, 0x01, 0x02, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
    IoRequest r;
    ASSERT_TRUE(decodeIoRequest(devctl.data(), devctl.size(), &r));
    EXPECT_EQ(r.type, IO_DEVCTL);
    EXPECT_EQ(r.word4, 0x0201);
    EXPECT_EQ(r.word8, 16);
    EXPECT_FALSE(decodeIoRequest(devctl.data(), 15, &r));

    struct Case
    {
        std::string text;
        CommandParse result;
        std::string command, file;
    } const cases[] = {
        {"DOWNLOAD\r\nFILE: /tmp/a\r\nLENGTH: 3\r\n\r\nabc", CommandParse::OK, "DOWNLOAD", "/tmp/a"},
        {"UPLOAD\r\nFILE:/tmp/b\r\n\r\n", CommandParse::OK, "UPLOAD", "tmp/b"}, // no blank: first character lost
        {"UPLOAD\r\nFILE: /x\r\n", CommandParse::INCOMPLETE, "", ""},
        {"UPLOAD\nFILE: /x\r\n\r\n", CommandParse::BAD, "", ""},
        {"UPLOAD\r\nFILE /x\r\n\r\n", CommandParse::BAD, "", ""},
        {"\r\n", CommandParse::BAD, "", ""},
        {std::string(4096, 'A'), CommandParse::TOO_LONG, "", ""},
    };
    for (Case const& c : cases)
    {
        CommandRequest q;
        std::size_t used = 0;
        EXPECT_EQ(parseCommandRequest(c.text.data(), c.text.size(), &q, &used), c.result) << c.text.substr(0, 20);
        if (c.result == CommandParse::OK)
        {
            EXPECT_EQ(q.command, c.command);
            EXPECT_EQ(q.headers["FILE"], c.file);
        }
    }
    std::string const two = "DOWNLOAD\r\nFILE: /a\r\nLENGTH: 3\r\n\r\nabc";
    CommandRequest q;
    std::size_t used = 0;
    ASSERT_EQ(parseCommandRequest(two.data(), two.size(), &q, &used), CommandParse::OK);
    EXPECT_EQ(two.substr(used), "abc");
    EXPECT_EQ(q.headers["LENGTH"], "3");
}
