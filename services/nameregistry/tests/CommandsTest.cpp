// The devctl command set against the registry core, through the
// resource-manager message context: answers, records and result codes.
#include "Notification.hpp"
#include "NrTestSupport.hpp"

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <pwd.h>

using namespace nrtest;

namespace
{
// Stands for "no id": it fills an answer's id fields where a descriptor was refused or a companion
// interface does not exist.
const std::uint32_t kNone = 0xFFFFFFFFu;

// Gives each test a fresh registry core inside its own test world, and the Client objects send it
// devctl messages as separate connections would. The ids the tests expect rely on that fresh
// start: servers count from 500001, clients from 100001, and the registry id is 1000. world is
// declared before core, so it is destroyed after it.
class CommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Entering the world comes first, so that init already runs inside it.
        world.enter();
        // Sets up a registry without a master and without tree mode. The configuration file does
        // not exist, so no section applies; tests that need one build their own core.
        core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    }

    // The default pid 4242 is also what RegisterRefusals looks for to show that the first entry
    // was left alone.
    Answer registerServer(Client& c, const char* name, std::uint16_t major, std::uint16_t minor, std::uint32_t chid = 7,
                          std::uint32_t pid = 4242)
    {
        return c.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest(name, major, minor, chid, pid));
    }
    Answer attachServer(Client& c, const char* name, std::uint16_t major, std::uint16_t minor)
    {
        return c.devctl(DCMD_FND_ATTACH_INTERFACE, attachRequest(name, major, minor));
    }

    plat::test::World world;
    Nameregistry core;
};

TEST_F(CommandsTest, RegisterAnswersServerIdsFromFirstIndexUnderMasterId)
{
    Client server(core);
    const Answer a = registerServer(server, "media.Player", 1, 2);
    ASSERT_TRUE(a.handled);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(0, a.devInfo);
    // Both words are little-endian: 500001 is 0x0007A121, giving 21 A1 07 00, and 1000 is 0x3E8,
    // giving E8 03 00 00. The next registration differs in the first byte only, 0x22 for 500002.
    EXPECT_EQ((Bytes{0x21, 0xA1, 0x07, 0x00, 0xE8, 0x03, 0x00, 0x00}), a.record()); // {500001, 1000}

    const Answer b = registerServer(server, "media.Tuner", 1, 0);
    EXPECT_EQ((Bytes{0x22, 0xA1, 0x07, 0x00, 0xE8, 0x03, 0x00, 0x00}), b.record());
}

// Each refusal answers EINVAL together with FNDBadArgument and no data. The duplicate is tried
// with version 2.0 to show that a different version does not make the name free.
TEST_F(CommandsTest, RegisterRefusals)
{
    Client server(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0).devInfo);

    struct Case
    {
        const char* what;
        const char* name;
        std::uint16_t major, minor;
        std::uint32_t nd;
    } cases[] = {
        {"duplicate name", "a.b", 2, 0, 0},
        {"version 0.0", "c.d", 0, 0, 0},
        {"name with a control byte", "c\x02.d", 1, 0, 0},
        {"caller on another node", "c.d", 1, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new connection per case keeps the node number of one case from reaching the next.
        Client other(core);
        other.info->nd = c.nd;
        const Answer a = registerServer(other, c.name, c.major, c.minor);
        EXPECT_EQ(EINVAL, a.status);
        EXPECT_EQ(FNDBadArgument, a.devInfo);
        EXPECT_EQ(0, a.nbytes);
    }
    EXPECT_EQ(1, core.servers().size());
    EXPECT_EQ(4242u, core.servers().at(0)->pid); // first registration untouched
}

// The version header is checked before the size: three bytes are already a bad version, while a
// correct header on a request of the wrong length gives FNDInternalError. In all these cases
// status stays 0 and the error is in devInfo alone.
TEST_F(CommandsTest, VersionHeaderAndSizeRules)
{
    Client c(core);
    Bytes badVersion = attachRequest("a.b", 1, 0);
    // The header is two little-endian 16-bit numbers, so byte 0 is the low byte of the major
    // version and byte 2 that of the minor one.
    badVersion[0] = 3;
    Bytes minor1 = attachRequest("a.b", 1, 0);
    minor1[2] = 1;
    // A proper attach request has 264 bytes, 4 of version header and 260 of descriptor. One byte
    // less and one byte more are both refused.
    Bytes short263 = attachRequest("a.b", 1, 0);
    short263.pop_back();
    Bytes long265 = attachRequest("a.b", 1, 0);
    long265.push_back(0);

    struct Case
    {
        const char* what;
        std::uint32_t code;
        Bytes request;
        int status;
        int devInfo;
    } cases[] = {
        {"protocol 3.0", DCMD_FND_ATTACH_INTERFACE, badVersion, 0, FNDBadFoundationVersion},
        {"protocol 4.1", DCMD_FND_ATTACH_INTERFACE, minor1, 0, FNDBadFoundationVersion},
        {"three bytes", DCMD_FND_ATTACH_INTERFACE, Bytes{4, 0, 0}, 0, FNDBadFoundationVersion},
        {"no data", DCMD_FND_ATTACH_INTERFACE, Bytes{}, 0, FNDBadFoundationVersion},
        {"attach of 263 bytes", DCMD_FND_ATTACH_INTERFACE, short263, 0, FNDInternalError},
        {"attach of 265 bytes", DCMD_FND_ATTACH_INTERFACE, long265, 0, FNDInternalError},
        {"register_ex of 24 bytes", DCMD_FND_REGISTER_INTERFACE_EX, Bytes(24, 0), 0, FNDBadFoundationVersion},
        {"master ping id of 8 bytes", DCMD_FND_MASTER_PING_ID, Bytes{4, 0, 0, 0, 0, 0, 0, 0}, 0, FNDInternalError},
    };
    // 24 zero bytes carry version 0.0. With a 4 in the first byte the header is valid, so the case
    // now reaches the size check: 24 bytes are the fixed part alone, without a descriptor.
    cases[6].request[0] = 4;
    cases[6].devInfo = FNDInternalError;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        const Answer a = c.devctl(k.code, k.request, 300);
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(k.status, a.status);
        EXPECT_EQ(k.devInfo, a.devInfo);
        EXPECT_EQ(0, a.nbytes);
    }
    // A refused attach must not leave a client entry behind.
    EXPECT_EQ(0, core.clientCount());
}

TEST_F(CommandsTest, UnknownCodeIsNotHandled)
{
    Client c(core);
    Bytes req;
    // The request carries a valid version header, so the code alone decides that it is not
    // handled.
    version(req);
    EXPECT_FALSE(c.devctl(0xC0040528u, req).handled);
    EXPECT_FALSE(c.devctl(0xC0040601u, req).handled);
}

TEST_F(CommandsTest, AttachRecordAndClientIds)
{
    Client server(core), client(core);
    // Registered as 2.5 and attached as 2.3 below, so that the answer shows whose version it
    // carries.
    ASSERT_EQ(0, registerServer(server, "a.b", 2, 5, 0x11, 0x2233).devInfo);
    const Answer a = attachServer(client, "a.b", 2, 3);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(0, a.devInfo);
    ASSERT_EQ(32, a.nbytes);
    const Bytes expected = {
        0x02, 0x00, 0x05, 0x00,                         // server's major, minor
        0x00, 0x00, 0x00, 0x00,                         // nd
        0x33, 0x22, 0x00, 0x00,                         // pid
        0x11, 0x00, 0x00, 0x00,                         // chid
        0x21, 0xA1, 0x07, 0x00, 0xE8, 0x03, 0x00, 0x00, // ServerId {500001, 1000}
        0xA1, 0x86, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x00, // ClientId {100001, 1000}
    };
    EXPECT_EQ(expected, a.record());
    const Answer b = attachServer(client, "a.b", 2, 0);
    // A second attach on the same connection gets an id of its own, 100002, and counts as a
    // further client.
    EXPECT_EQ(0x000186A2u, word(b.data, 24));
    EXPECT_EQ(2, core.clientCount());
}

TEST_F(CommandsTest, VersionRule)
{
    Client server(core), client(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 2, 5).devInfo);
    struct Case
    {
        std::uint16_t major, minor;
        int devInfo;
    } cases[] = {{2, 3, FNDOK},
                 {2, 5, FNDOK},
                 {2, 0, FNDOK},
                 {2, 6, FNDUnknownInterface},
                 {3, 5, FNDUnknownInterface},
                 {1, 5, FNDUnknownInterface}};
    for (const Case& c : cases)
    {
        const Answer a = attachServer(client, "a.b", c.major, c.minor);
        EXPECT_EQ(c.devInfo, a.devInfo) << c.major << "." << c.minor;
    }
    EXPECT_EQ(FNDUnknownInterface, attachServer(client, "a.c", 2, 5).devInfo);
    // Version 0.0 is a bad argument, not an unknown interface, even though the name exists.
    EXPECT_EQ(FNDBadArgument, attachServer(client, "a.b", 0, 0).devInfo);
}

TEST_F(CommandsTest, DetachAndUnregister)
{
    Client server(core), client(core), stranger(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0).devInfo);
    const Answer a = attachServer(client, "a.b", 1, 0);
    Bytes detach;
    version(detach);
    u32(detach, 0);
    // Bytes 24 to 31 of the attach answer are the ClientId, which the detach request carries after
    // the header and one zero word.
    detach.insert(detach.end(), a.data.begin() + 24, a.data.begin() + 32);

    // The stranger must try while the id is still valid. After the real detach it would get the
    // same code merely because the id is gone.
    EXPECT_EQ(FNDInvalidClientID, stranger.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    EXPECT_EQ(FNDOK, client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    EXPECT_EQ(FNDInvalidClientID, client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    EXPECT_EQ(0, core.clientCount());

    Bytes unreg;
    version(unreg);
    u32(unreg, 0);
    // The ServerId of the first registration in a fresh core, written out instead of being read
    // from the answer.
    u32(unreg, 500001);
    u32(unreg, 1000);
    // Only the connection that registered an interface can unregister it. Unlike the early header
    // errors, this refusal also sets status to EINVAL.
    const Answer foreign = stranger.devctl(DCMD_FND_UNREGISTER_INTERFACE, unreg);
    EXPECT_EQ(EINVAL, foreign.status);
    EXPECT_EQ(FNDBadArgument, foreign.devInfo);
    EXPECT_EQ(FNDOK, server.devctl(DCMD_FND_UNREGISTER_INTERFACE, unreg).devInfo);
    EXPECT_EQ(0, core.servers().size());
    EXPECT_EQ(EINVAL, server.devctl(DCMD_FND_UNREGISTER_INTERFACE, unreg).status);
}

TEST_F(CommandsTest, InterfaceListCapacityAndRecords)
{
    Client server(core), client(core);
    for (const char* n : {"d.d", "a.a", "c.c", "b.b"})
        ASSERT_EQ(0, registerServer(server, n, 1, 2).devInfo);
    Bytes req;
    version(req);
    // Room for three records while four interfaces are registered: the list is refused as a whole,
    // not cut short. The reply buffer would hold all four, so the number in the request is what
    // decides.
    u32(req, 3);
    req.resize(260, 0);
    const Answer small = client.devctl(DCMD_FND_GET_INTERFACELIST, req, 4 * 260);
    EXPECT_EQ(EINVAL, small.status);
    EXPECT_EQ(FNDBadArgument, small.devInfo);

    // Byte 4 is the low byte of that number, directly after the version header.
    req[4] = 4;
    const Answer a = client.devctl(DCMD_FND_GET_INTERFACELIST, req, 4 * 260);
    EXPECT_EQ(0, a.status);
    // On success devInfo carries the number of records.
    EXPECT_EQ(4, a.devInfo);
    ASSERT_EQ(4 * 260, a.nbytes);
    // The records come sorted by name, although the servers registered in another order.
    const char* order[] = {"a.a", "b.b", "c.c", "d.d"};
    for (int i = 0; i < 4; ++i)
    {
        Bytes rec(a.data.begin() + 260 * i, a.data.begin() + 260 * (i + 1));
        Bytes want;
        descriptor(want, order[i], 1, 2);
        EXPECT_EQ(want, rec) << i;
    }
}

TEST_F(CommandsTest, RegistryLinkListLeavesLocalEntriesOut)
{
    char path[] = "/tmp/nrlocalXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "[LOCAL]\nb.b\n";
    // The length leaves out the terminating zero, which would otherwise become part of the
    // configuration file.
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    Nameregistry local;
    local.init(nullptr, nullptr, path, 0, false, false);
    // The file can go at once, because init has read it.
    std::remove(path);

    Client server(local), slave(local);
    for (const char* n : {"a.a", "b.b", "c.c"})
        ASSERT_EQ(0, registerServer(server, n, 1, 0).devInfo);
    // The ping marks this connection as a link from another registry, and that is what makes the
    // list leave out b.b. It is accepted without data, so without a version header too.
    EXPECT_EQ(FNDOK, slave.devctl(DCMD_FND_MASTER_PING, Bytes{}).devInfo);
    EXPECT_TRUE(slave.info->registryLink);
    Bytes req;
    version(req);
    u32(req, 3);
    const Answer a = slave.devctl(DCMD_FND_GET_INTERFACELIST, req, 3 * 260);
    EXPECT_EQ(2, a.devInfo);
    EXPECT_EQ(2 * 260, a.nbytes);
    // Offset 264 is the second record, at 260, plus its 4 version bytes. c.c follows a.a directly.
    EXPECT_STREQ("c.c", reinterpret_cast<const char*>(a.data.data() + 264));
}

TEST_F(CommandsTest, MatchInterfaceList)
{
    Client server(core), client(core);
    for (const char* n : {"media.Player", "media.Tuner", "nav.Map"})
        ASSERT_EQ(0, registerServer(server, n, 1, 0).devInfo);
    auto match = [&](const char* pattern, std::uint32_t capacity)
    {
        Bytes req;
        version(req);
        u32(req, capacity);
        // The pattern starts at byte 8, after the header and the capacity. The zero fill up to 264
        // bytes also terminates it.
        req.resize(264, 0);
        std::memcpy(req.data() + 8, pattern, std::strlen(pattern));
        return client.devctl(DCMD_FND_MATCH_INTERFACELIST, req, 10 * 260);
    };
    const Answer two = match("^media\\.", 5);
    EXPECT_EQ(2, two.devInfo);
    EXPECT_EQ(520, two.nbytes);
    EXPECT_STREQ("media.Tuner", reinterpret_cast<const char*>(two.data.data() + 264));
    // Two names match but there is room for one, which is refused just as in the plain list.
    EXPECT_EQ(FNDBadArgument, match("^media\\.", 1).devInfo);
    const Answer bad = match("(", 5);
    EXPECT_EQ(0, bad.status);
    EXPECT_EQ(FNDRegularExpression, bad.devInfo);
    EXPECT_EQ(0, bad.nbytes);
    // A pattern that matches nothing is a success with 0 records, not an error.
    EXPECT_EQ(0, match("^none$", 5).devInfo);
}

// Patterns that would expand hugely are refused with the same code as malformed ones, while
// ordinary patterns must still work. No servers but the four registered here are searched.
TEST_F(CommandsTest, CostlyPatternsAreRefusedBeforeCompiling)
{
    Client server(core), client(core);
    for (const char* n : {"media.Player", "media.Tuner", "nav.Map", "nav2.Map"})
        ASSERT_EQ(0, registerServer(server, n, 1, 0).devInfo);
    auto match = [&](const std::string& pattern)
    {
        Bytes req;
        version(req);
        u32(req, 5);
        req.resize(264, 0);
        std::memcpy(req.data() + 8, pattern.data(), pattern.size());
        return client.devctl(DCMD_FND_MATCH_INTERFACELIST, req, 10 * 260);
    };
    // Nested counts multiply: (a{100}){100} stands for 10,000 copies of a, and the first pattern,
    // with four levels, for 100 million. Stacked stars and pluses are refused too, although they
    // contain no large number.
    const std::string costly[] = {
        "(((a{100}){100}){100}){100}",
        "a" + std::string(24, '+'),
        "(a{100}){100}",
        "((a{20}){20}){20}",
        "(a+)+(b+)+(c{100}){100}",
        "(.*){4000}",
        "a{1000}{1000}",
        "((((((((((((a*)*)*)*)*)*)*)*)*)*)*)*)*",
        // Repetitions of what may be empty: small, yet seconds to compile.
        "a?" + std::string(10, '+'),
        "(((((((((a?)+)+)+)+)+)+)+)+)+",
        "((((((x|)+)+)+)+)+)",
    };
    for (const std::string& p : costly)
    {
        // The bound is also tested directly, because the answer alone could not tell a costly
        // pattern from a malformed one.
        EXPECT_FALSE(patternWithinBound(p.c_str())) << p;
        const Answer a = match(p);
        EXPECT_EQ(0, a.status) << p;
        EXPECT_EQ(FNDRegularExpression, a.devInfo) << p;
    }
    // The search is not anchored unless the pattern says so. "nav.\\.Map" needs one character
    // between nav and the dot and so finds nav2.Map alone; "a{2,8}" finds nothing, as no name has
    // two a's in a row.
    struct Case
    {
        const char* pattern;
        int matches;
    } const usual[] = {
        {"media.*", 2},    {".*Map", 2},  {"^nav[0-9]?\\.Map$", 2}, {"^[[:alpha:]]+\\.(Player|Tuner)$", 2},
        {"nav.\\.Map", 1}, {"a{2,8}", 0}, {"[^.]*\\.M.p", 2},       {"^(media)?+\\.(Player)?+$", 1},
    };
    for (const Case& c : usual)
    {
        EXPECT_TRUE(patternWithinBound(c.pattern)) << c.pattern;
        EXPECT_EQ(c.matches, match(c.pattern).devInfo) << c.pattern;
    }
}

// The answer holds one pair per descriptor in the order of the request, so a refused descriptor
// does not fail the others.
TEST_F(CommandsTest, RegisterExAnswersPairsPerDescriptor)
{
    Client server(core);
    ASSERT_EQ(0, registerServer(server, "b.b", 1, 0).devInfo);
    Bytes req;
    version(req);
    u32(req, 0);
    u32(req, 0);
    u32(req, 9);    // chid
    u32(req, 4242); // pid
    // The number of descriptors is the word at offset 20, and the descriptors follow from offset
    // 24, 260 bytes each.
    u32(req, 4);
    descriptor(req, "a.a", 1, 0);
    descriptor(req, "b.b", 1, 0); // registered already
    descriptor(req, "c.c", 1, 0);
    descriptor(req, "d.d", 0, 0); // invalid version
    const Answer a = server.devctl(DCMD_FND_REGISTER_INTERFACE_EX, req);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(0, a.devInfo);
    ASSERT_EQ(32, a.nbytes);
    // b.b took 500001 before, so a.a gets 500002 and c.c 500003: the refused b.b in between uses
    // up no number.
    const std::uint32_t want[] = {500002, 1000, kNone, kNone, 500003, 1000, kNone, kNone};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(want[i], word(a.data, 4 * i)) << i;
    EXPECT_EQ(3, core.servers().size());

    Client remote(core);
    remote.info->nd = 2;
    // Cuts the request down to its first descriptor. The number at offset 20 becomes 1, and the
    // name at 28, behind the descriptor's 4 version bytes, becomes e.e. The name is free and the
    // version valid, so the other node is the sole reason for the refusal.
    Bytes one(req.begin(), req.begin() + 24 + 260);
    one[20] = 1;
    std::memcpy(one.data() + 28, "e.e", 3);
    EXPECT_EQ(EINVAL, remote.devctl(DCMD_FND_REGISTER_INTERFACE_EX, one).status);

    // Still announces four descriptors, which need 24 + 4 * 260 = 1064 bytes, but has 124.
    Bytes truncated(req.begin(), req.begin() + 24 + 100);
    EXPECT_EQ(FNDBadArgument, server.devctl(DCMD_FND_REGISTER_INTERFACE_EX, truncated).devInfo);
}

TEST_F(CommandsTest, ServerInformation)
{
    Client server(core), client(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0, 12, 3001).devInfo);
    // The companion entry with the suffix _tcp carries a port in place of the channel and an
    // address in place of the process: 0x7F000001 is 127.0.0.1.
    ASSERT_EQ(0, registerServer(server, "a.b_tcp", 1, 0, 5555, 0x7F000001).devInfo);

    Bytes req = attachRequest("a.b", 1, 0);
    const Answer a = client.devctl(DCMD_FND_GET_SERVER_INFORMATION, req);
    ASSERT_EQ(24, a.nbytes);
    // The word at offset 12 is not filled in by the registry, so the bytes of the request show
    // through there.
    const std::uint32_t want[] = {0, 3001, 12, word(req, 12), 500001, 1000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(want[i], word(a.data, 4 * i)) << i;
    EXPECT_EQ(FNDUnknownInterface, client.devctl(DCMD_FND_GET_SERVER_INFORMATION, attachRequest("x.y", 1, 0)).devInfo);

    Bytes ext;
    version(ext);
    target(ext, 0, 0, 0, 0);
    descriptor(ext, "a.b", 1, 0);
    const Answer e = client.devctl(DCMD_FND_GET_SERVER_INFORMATION_EXTENDED, ext);
    EXPECT_EQ(0, e.devInfo);
    // The extended answer puts the entry itself first, then its _tcp companion, with the address
    // at 28, the port at 32 and the server index at 40, and then the part for an _ipc companion.
    ASSERT_EQ(80, e.nbytes);
    EXPECT_EQ(3001u, word(e.data, 4));
    EXPECT_EQ(500001u, word(e.data, 16));
    EXPECT_EQ(0x7F000001u, word(e.data, 28)); // loopback kept for a local client
    EXPECT_EQ(5555u, word(e.data, 32));
    EXPECT_EQ(500002u, word(e.data, 40));
    EXPECT_EQ(word(ext, 56), word(e.data, 56)); // no _ipc companion: request bytes stay
    EXPECT_EQ(kNone, word(e.data, 72));
}

TEST_F(CommandsTest, IpcChannelsFromConfigurationReturnOnClose)
{
    char path[] = "/tmp/nripcXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "[IPC_CHANNELS]\n20-21\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    Nameregistry withPool;
    withPool.init(nullptr, nullptr, path, 0, false, false);
    std::remove(path);

    Client a(withPool), b(withPool);
    Bytes req;
    version(req);
    const Answer first = a.devctl(DCMD_FND_GET_IPC_CHANNEL, req);
    EXPECT_EQ(0, first.devInfo);
    EXPECT_EQ(2, first.nbytes);
    // The pool 20-21 is handed out from the top, and the channel number is a 16-bit value: 21
    // first, then 20 for the other client.
    EXPECT_EQ((Bytes{21, 0}), Bytes(first.data.begin(), first.data.begin() + 2));
    EXPECT_EQ(20, b.devctl(DCMD_FND_GET_IPC_CHANNEL, req).data[0]);
    EXPECT_EQ(FNDNoIpcChannel, b.devctl(DCMD_FND_GET_IPC_CHANNEL, req).devInfo);
    // Closing the connection gives its channel back without a request, so 21 can be handed out
    // again.
    a.close();
    EXPECT_EQ(21, b.devctl(DCMD_FND_GET_IPC_CHANNEL, req).data[0]);
}

// Access to an interface registered with a group depends on the caller's user and node. Root
// passes on this node without being in the group, but not from another one.
TEST_F(CommandsTest, GroupRestrictedAttach)
{
    Client server(core);
    Bytes req = registerRequest("secure.If", 1, 0, 7, 4242);
    u32(req, 54321); // a gid without members
    u32(req, 0);
    ASSERT_EQ(0, server.devctl(DCMD_FND_REGISTER_INTERFACE_GROUPID, req).devInfo);

    struct Case
    {
        const char* what;
        std::int32_t uid;
        std::uint32_t nd;
        int devInfo;
    } cases[] = {{"root", 0, 0, FNDOK},
                 {"a user outside the group", 54321, 0, FNDAccessDenied},
                 {"unknown user", -1, 0, FNDAccessDenied},
                 {"root on another node", 0, 5, FNDAccessDenied}};
    for (const Case& c : cases)
    {
        Client client(core);
        // The uid 54321 equals the gid on purpose: having the same number does not make the user a
        // member.
        client.info->uid = c.uid;
        client.info->nd = c.nd;
        EXPECT_EQ(c.devInfo, attachServer(client, "secure.If", 1, 0).devInfo) << c.what;
    }
}

// A group member listed in the group database passes; a user whose only
// link to the group is the primary group does not.
TEST_F(CommandsTest, GroupRuleByMemberNames)
{
    // -1 means not found yet. The test takes real users and groups from the machine's database,
    // since the rule is about how these list their members.
    int memberGid = -1, memberUid = -1, primaryGid = -1, primaryUid = -1;
    setgrent();
    while (const group* g = getgrent())
    {
        for (char** m = g->gr_mem; m && *m && memberGid < 0; ++m)
            if (const passwd* pw = getpwnam(*m))
            {
                // Root is let in without membership and would prove nothing here.
                if (pw->pw_uid == 0)
                    continue;
                memberGid = static_cast<int>(g->gr_gid);
                memberUid = static_cast<int>(pw->pw_uid);
            }
    }
    endgrent();
    setpwent();
    while (const passwd* pw = getpwent())
    {
        if (pw->pw_uid == 0 || primaryGid >= 0)
            continue;
        // Looks for a user whose primary group does not name that user among its members, the one
        // case in which the two kinds of membership differ.
        const group* g = getgrgid(pw->pw_gid);
        bool listed = false;
        for (char** m = g ? g->gr_mem : nullptr; m && *m; ++m)
            listed = listed || std::strcmp(*m, pw->pw_name) == 0;
        if (g && !listed)
        {
            primaryGid = static_cast<int>(pw->pw_gid);
            primaryUid = static_cast<int>(pw->pw_uid);
        }
    }
    endpwent();
    // Whether such users exist depends on the machine, so their absence skips the test instead of
    // failing it.
    if (memberGid < 0 || primaryGid < 0)
        GTEST_SKIP() << "no suitable users and groups in the user database";

    Client server(core);
    Bytes member = registerRequest("member.If", 1, 0, 7, 4242);
    u32(member, static_cast<std::uint32_t>(memberGid));
    u32(member, 0);
    ASSERT_EQ(0, server.devctl(DCMD_FND_REGISTER_INTERFACE_GROUPID, member).devInfo);
    Bytes primary = registerRequest("primary.If", 1, 0, 7, 4242);
    u32(primary, static_cast<std::uint32_t>(primaryGid));
    u32(primary, 0);
    ASSERT_EQ(0, server.devctl(DCMD_FND_REGISTER_INTERFACE_GROUPID, primary).devInfo);

    Client a(core), b(core);
    a.info->uid = memberUid;
    b.info->uid = primaryUid;
    EXPECT_EQ(FNDOK, attachServer(a, "member.If", 1, 0).devInfo);
    EXPECT_EQ(FNDAccessDenied, attachServer(b, "primary.If", 1, 0).devInfo);
}

// One record of a slave's forwarded registrations (296 bytes).
void masterRecord(Bytes& b, const char* name, std::uint32_t chid, std::uint32_t pid, std::uint32_t index,
                  std::uint32_t registryId)
{
    u32(b, 0x51); // reserved1
    u16(b, 0x52); // reserved2
    u16(b, 0);
    u32(b, chid);
    u32(b, pid);
    u32(b, 3); // nd on the slave
    u32(b, 0);
    u32(b, index);
    u32(b, registryId);
    // The fixed fields take 32 bytes, the version 4 and the name 260, together 296. The name field
    // is 4 bytes longer here than in the 260-byte descriptors used elsewhere.
    descriptor(b, name, 1, 0, 260);
}

TEST_F(CommandsTest, MasterPingIdAndForwardedRegistrations)
{
    Client local(core), slave(core);
    ASSERT_EQ(0, registerServer(local, "taken.If", 1, 0).devInfo);

    Bytes ping;
    version(ping);
    // The slave announces registry id 7, which the connection keeps as its slaveId.
    u32(ping, 7);
    u32(ping, 0);
    EXPECT_EQ(FNDOK, slave.devctl(DCMD_FND_MASTER_PING_ID, ping).devInfo);
    EXPECT_TRUE(slave.info->registryLink);
    EXPECT_EQ(7u, slave.context->slaveId);

    Bytes req;
    version(req);
    u32(req, 5);
    masterRecord(req, "slave.A", 4, 4001, 500001, 7);
    masterRecord(req, "slave.B", 4, 4002, 500002, 1000); // our own id
    masterRecord(req, "slave.C", 0, 4003, 500003, 7);    // chid below 1
    masterRecord(req, "taken.If", 4, 4004, 500004, 7);   // registered here
    masterRecord(req, "slave.E", 4, 4005, 500005, 0);    // a standard slave
    const Answer a = slave.devctl(DCMD_FND_REGISTER_MASTER_INTERFACE_EX, req);
    EXPECT_EQ(0, a.devInfo);
    ASSERT_EQ(40, a.nbytes);
    const std::uint32_t none = 0xFFFFFFFFu;
    // A slave that sends registry id 0 has none of its own, so the master makes one from 1000 plus
    // the number of the connection. The index 500005 stays as sent.
    const std::uint32_t e = 1000 + slave.info->number();
    // Each pair repeats the index the slave sent, and a refusal shows in the second word alone. In
    // the answer to a local REGISTER_INTERFACE_EX both words are set to the "no id" value.
    const std::uint32_t want[] = {500001, 7, 500002, none, 500003, none, 500004, none, 500005, e};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(want[i], word(a.data, 4 * i)) << i;

    // The master keeps the slave's ids; clients attach under them.
    Client client(core);
    const Answer att = client.devctl(DCMD_FND_ATTACH_INTERFACE, attachRequest("slave.A", 1, 0));
    EXPECT_EQ(0, att.devInfo);
    EXPECT_EQ(4001u, word(att.data, 8));
    EXPECT_EQ(500001u, word(att.data, 16));
    EXPECT_EQ(7u, word(att.data, 20));
    EXPECT_EQ(7u, word(att.data, 28)); // client registry id: the server's
    const ServerEntry* entry = core.servers().findByName("slave.A");
    ASSERT_NE(nullptr, entry);
    // The reserved fields are stored as received.
    EXPECT_EQ(0x51u, entry->reserved1);
    EXPECT_EQ(0x52u, entry->reserved2);

    // Closing the link removes what the slave had forwarded. taken.If was registered by another
    // connection and remains, hence the size of 1.
    slave.close();
    EXPECT_EQ(nullptr, core.servers().findByName("slave.A"));
    EXPECT_EQ(1, core.servers().size());

    Bytes truncated;
    version(truncated);
    u32(truncated, 1);
    // One record is announced but 100 of its 296 bytes are there.
    truncated.resize(8 + 100, 0);
    EXPECT_EQ(FNDBadArgument, client.devctl(DCMD_FND_REGISTER_MASTER_INTERFACE_EX, truncated).devInfo);
}

// A link may name one id for several interfaces: each goes with the link.
TEST_F(CommandsTest, ALinksInterfacesOfOneIdAllGoWithIt)
{
    Client slave(core);
    Bytes ping;
    version(ping);
    u32(ping, 7);
    u32(ping, 0);
    ASSERT_EQ(FNDOK, slave.devctl(DCMD_FND_MASTER_PING_ID, ping).devInfo);
    Bytes req;
    version(req);
    u32(req, 3);
    masterRecord(req, "slave.A", 4, 4001, 500001, 7);
    // The same index and registry id as slave.A under another name. Removing one entry per id on
    // close would leave two of the three behind.
    masterRecord(req, "slave.B", 4, 4002, 500001, 7);
    masterRecord(req, "slave.C", 4, 4003, 500001, 7);
    ASSERT_EQ(0, slave.devctl(DCMD_FND_REGISTER_MASTER_INTERFACE_EX, req).devInfo);
    ASSERT_EQ(3, core.servers().size());
    slave.close();
    EXPECT_EQ(0, core.servers().size());
}
} // namespace
