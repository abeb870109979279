// Byte forms of the resource-manager messages and attach records, and the
// path rules of the namespace.
#include "../src/rm_internal.hpp"

#include <plat/devctl.h>
#include <plat/iomsg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Copies the object as it lies in memory, padding included, so callers zero it first to make the
// unset bytes predictable. The expected arrays hold numbers with the low byte first: 0x1234 is 34
// 12. n must not exceed the object's size.
template <typename T> std::vector<unsigned char> bytes(const T& v, size_t n = sizeof(T))
{
    const unsigned char* p = (const unsigned char*)&v;
    return std::vector<unsigned char>(p, p + n);
}

TEST(RmLayout, DevctlCodes)
{
    struct Case
    {
        uint32_t got, want;
    };
    // The size sits above bit 16, the class in the second byte and the number in the lowest. For
    // PLAT_DIOTF(5, 2, char[264]) the size is 0x108, giving 0x01080502, and the two direction bits
    // 0xC0000000 make it 0xC1080502. PLAT_DIOF sets just 0x40000000, PLAT_DIOT just 0x80000000 and
    // PLAT_DION neither.
    const Case cases[] = {
        {(uint32_t)PLAT_DIOF(5, 2, char[6]), 0x40060502u},     {(uint32_t)PLAT_DIOTF(5, 2, char[264]), 0xC1080502u},
        {(uint32_t)PLAT_DIOTF(5, 0x27, char[4]), 0xC0040527u}, {(uint32_t)PLAT_DIOT(1, 2, int), 0x80040102u},
        {(uint32_t)PLAT_DION(5, 0x1f), 0x0000051Fu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, c.got) << std::hex << c.want;
    // The direction bits must be masked off to get the size: 0xC128 becomes 0x128, which is 296.
    EXPECT_EQ(296u, PLAT_DEVCTL_DATA_SIZE(0xC1280524u));
    EXPECT_EQ(5, PLAT_DEVCTL_CLASS(0xC1280524u));
}

TEST(RmLayout, MessageHeaders)
{
    plat_io_devctl_t d;
    memset(&d, 0, sizeof d);
    d.type = PLAT_IO_DEVCTL;
    d.dcmd = (int)0xC1080502u;
    d.nbytes = 264;
    const std::vector<unsigned char> wantDevctl = {0x06, 0x01, 0, 0, 0x02, 0x05, 0x08, 0xC1,
                                                   0x08, 0x01, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(wantDevctl, bytes(d));

    plat_io_devctl_reply_t r;
    memset(&r, 0, sizeof r);
    // Negative, to show the sign in the bytes: -2 is fe ff ff ff, behind four bytes of zero.
    r.ret_val = -2;
    r.nbytes = 6;
    const std::vector<unsigned char> wantReply = {0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(wantReply, bytes(r));

    plat_io_write_t w;
    memset(&w, 0, sizeof w);
    w.type = PLAT_IO_WRITE;
    w.nbytes = 0x1234;
    const std::vector<unsigned char> wantWrite = {0x02, 0x01, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(wantWrite, bytes(w));

    // The path follows the fixed header directly. The 4 extra bytes are "a/b" and its NUL, and
    // path_len counts that NUL as well.
    std::vector<char> buf(PLAT_IO_CONNECT_HDR + 4, 0);
    struct plat_io_connect* c = (struct plat_io_connect*)buf.data();
    c->type = PLAT_IO_CONNECT;
    c->subtype = PLAT_IO_CONNECT_OPEN;
    c->key = 0xA1B2C3D4u;
    c->handle = 3;
    c->ioflag = 2;
    // Octal 0644 is 0x1A4, so A4 01 in the expected bytes.
    c->mode = 0644;
    c->path_len = 4;
    memcpy(c->path, "a/b", 4);
    const std::vector<unsigned char> wantOpen = {
        0x00, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 3, 0, 0,   0,   2,   0,
        0,    0,    0xA4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 4,    0,    0,    0,    0, 0, 'a', '/', 'b', 0};
    EXPECT_EQ(wantOpen, std::vector<unsigned char>(buf.begin(), buf.end()));
}

TEST(RmLayout, AttachRecordText)
{
    plat_ns::Record r;
    r.pid = 4321;
    r.chid = 7;
    r.handle = 2;
    r.key = 99;
    r.start = 123456;
    EXPECT_EQ("4321 7 2 99 123456\n", plat_ns::formatRecord(r));
    struct Case
    {
        const char* text;
        bool ok;
    };
    // A record needs all five fields and the closing newline, so one cut off while being written
    // is refused. A process id of 0 and a negative channel id are refused too.
    const Case cases[] = {
        {"4321 7 2 99 123456\n", true},
        {"4321 7 2 99 123456", false},
        {"0 7 2 99 1\n", false},
        {"12 -1 2 99 1\n", false},
        {"", false},
        {"12 3 4\n", false},
    };
    for (const Case& c : cases)
    {
        plat_ns::Record out;
        EXPECT_EQ(c.ok, plat_ns::parseRecord(c.text, out)) << c.text;
    }
    plat_ns::Record out;
    ASSERT_TRUE(plat_ns::parseRecord("4321 7 2 99 123456\n", out));
    EXPECT_EQ(4321, out.pid);
    EXPECT_EQ(99u, out.key);
    EXPECT_EQ(123456ull, out.start);
}

TEST(RmLayout, PathNormalisation)
{
    struct Case
    {
        const char* in;
        const char* out; // nullptr: refused
    };
    // Repeated and trailing slashes go, "." is dropped and ".." takes away the component before it
    // but stops at the root, so "/../../etc" is "/etc". A path that doesn't start with a slash is
    // refused, the empty one included.
    const Case cases[] = {
        {"/", "/"},
        {"//dev///ipc//", "/dev/ipc"},
        {"/dev/./ipc/ipc5", "/dev/ipc/ipc5"},
        {"/srv/a/../b", "/srv/b"},
        {"/../../etc", "/etc"},
        {"relative", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases)
    {
        std::string out;
        bool ok = plat_ns::normalise(c.in, out);
        EXPECT_EQ(c.out != nullptr, ok) << c.in;
        // Refused cases have no expected text, and comparing a string with a null pointer is
        // undefined, so they skip this check.
        if (c.out && ok)
        {
            EXPECT_EQ(c.out, out) << c.in;
        }
    }
}

TEST(RmLayout, NetPathsAndAttachPaths)
{
    struct Net
    {
        const char* in;
        const char* node;
        const char* rest;
    };
    // "net" has to be a whole component, so "/netx" doesn't match, and the node's name can't be
    // empty. A path that ends at the node gives "/" as its rest.
    const Net nets[] = {{"/net/B/srv/x", "B", "/srv/x"},
                        {"/net/B", "B", "/"},
                        {"/netx/B/a", nullptr, nullptr},
                        {"/net/", nullptr, nullptr}};
    for (const Net& n : nets)
    {
        std::string node, rest;
        bool ok = plat_ns::splitNet(n.in, node, rest);
        EXPECT_EQ(n.node != nullptr, ok) << n.in;
        if (ok && n.node)
        {
            EXPECT_EQ(n.node, node);
            EXPECT_EQ(n.rest, rest);
        }
    }
    struct Attach
    {
        const char* path;
        bool ok;
    };
    // Stricter than normalise on dots: "." and ".." are refused here instead of resolved, while
    // doubled and trailing slashes pass. Control characters are refused, and so are the last
    // components "@" and "@lock", though "@y" is allowed.
    const Attach attaches[] = {
        {"/dev/rq5trace/register", true},
        {"/srv//x/", true},
        {"/a/../b", false},
        {"/a/./b", false},
        {"/a/\tb", false},
        {"/a/\x1f", false},
        {"a/b", false},
        {"/x/@", false},
        {"/x/@lock", false},
        {"/x/@y", true},
    };
    for (const Attach& a : attaches)
        EXPECT_EQ(a.ok, plat_ns::validAttachPath(a.path)) << a.path;
    EXPECT_FALSE(plat_ns::validAttachPath(nullptr));
    // The limit counts the leading slash: PLAT_PATH_MAX characters in all still pass, one more is
    // refused.
    EXPECT_TRUE(plat_ns::validAttachPath(("/" + std::string(PLAT_PATH_MAX - 1, 'p')).c_str()));
    EXPECT_FALSE(plat_ns::validAttachPath(("/" + std::string(PLAT_PATH_MAX, 'p')).c_str()));
}

} // namespace
