// The file-transfer service: pcbridge-pc and raw requests against a daemon
// whose transfer root is a directory of the test's node.
#include "BridgeFixture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>

using namespace pcbtest;
using plat::test::World;

namespace
{
// A missing file reads as "", the same as an empty one, so a check that an empty file exists needs
// names() as well.
std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(std::string const& path, std::string const& bytes)
{
    // The stream closes at the end of the function, so the bytes are written out before a request
    // can ask for them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names(std::string const& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;)
    {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        {
            out.push_back(e->d_name);
        }
    }
    if (d != nullptr)
    {
        closedir(d);
    }
    // readdir gives no fixed order; sorting lets callers compare with a literal list. A directory
    // that can't be opened gives an empty list.
    std::sort(out.begin(), out.end());
    return out;
}

// What the service answers within the time-out: the bytes up to the
// connection's close, or up to want bytes.
std::string answer(int fd, std::size_t want = 1u << 20)
{
    std::string got;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (got.size() < want)
    {
        int const left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
        {
            break;
        }
        char buf[4096];
        // Never takes more than want bytes, so the start of a following answer stays in the socket
        // for the next call.
        ssize_t const n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0)
        {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Carries the characters without a terminating zero, which the service would otherwise receive as
// part of the stream.
Bytes text(std::string const& s)
{
    return Bytes(s.begin(), s.end());
}

std::string error(std::string const& message)
{
    return "ERROR\r\nMESSAGE: " + message + "\r\n\r\n";
}
} // namespace

// Runs the daemon with a transfer root for each test, beside a directory that no request may
// reach.
class PcBridgeFiles : public PcBridgeDaemon
{
protected:
    void SetUp() override
    {
        PcBridgeDaemon::SetUp();
        root = world->nodeDir("local") + "/root";
        outside = world->nodeDir("local") + "/outside";
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        writeFile(outside + "/x", "sentinel");
        // Nothing here creates root. The stat below therefore shows that the daemon made it by the
        // time it reported ready, open to its owner alone.
        start({"-vv", "-r", root});
        struct stat st;
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    std::string root;
    // A sibling of root, so one ".." too many lands in it; its file x with the text "sentinel"
    // shows whether anything was written through.
    std::string outside;
};

TEST_F(PcBridgeFiles, DownloadAndUploadKeepTheBytes)
{
    // The fixed seed gives the same megabyte in each run. Its bytes take all values, so zeros and
    // line ends inside the content are covered too.
    std::mt19937 gen(7);
    std::string big(1u << 20, '\0');
    for (char& c : big)
    {
        c = static_cast<char>(gen());
    }
    std::string const pc = World::binary("pcbridge-pc");
    std::string const local = world->nodeDir("local") + "/local";
    std::string const back = world->nodeDir("local") + "/back";
    // Made by the test because the service creates no missing directories.
    ASSERT_EQ(mkdir((root + "/logs").c_str(), 0755), 0);
    struct Case
    {
        std::string bytes;
        std::string file;
    } const cases[] = {{big, "/logs/big.bin"}, {"", "/empty.txt"}, {"short", "nested-less.txt"}};
    // Each file goes both ways: "download" sends it from the PC side into root, "upload" fetches
    // it back. The last name has no leading slash and still lands directly in root.
    for (Case const& c : cases)
    {
        writeFile(local, c.bytes);
        auto d = spawn({pc, "download", std::to_string(cmdPort), local, c.file});
        std::string line;
        ASSERT_TRUE(d->expect("download ", &line));
        EXPECT_EQ(line, "download OK size=" + std::to_string(c.bytes.size())) << c.file;
        EXPECT_EQ(d->wait(), 0);
        EXPECT_EQ(readFile(root + "/" + c.file), c.bytes) << c.file;

        auto u = spawn({pc, "upload", std::to_string(cmdPort), c.file, back});
        ASSERT_TRUE(u->expect("upload ", &line));
        std::string const n = std::to_string(c.bytes.size());
        EXPECT_EQ(line, "upload OK size=" + n + " received=" + n) << c.file;
        EXPECT_EQ(u->wait(), 0);
        // The same file is reused in every round, so after the first megabyte the empty case
        // passes only if the old content is cut off.
        EXPECT_EQ(readFile(back), c.bytes) << c.file;
    }
    // Only the files themselves: no temporary file stays behind.
    EXPECT_EQ(names(root), (std::vector<std::string>{"empty.txt", "logs", "nested-less.txt"}));
    EXPECT_EQ(names(root + "/logs"), std::vector<std::string>{"big.bin"});

    // The empty file: its LENGTH and nothing after it, up to the next
    // request's answer.
    int const s = connectTo(cmdPort);
    // Both requests go out in one send, so the second already waits while the first is answered. A
    // stray byte after LENGTH: 0 would shift the second OK and break the comparison.
    ASSERT_TRUE(sendBytes(s, text("UPLOAD\r\nFILE: /empty.txt\r\n\r\nUPLOAD\r\nFILE: nested-less.txt\r\n\r\n")));
    std::string const want =
        "OK\r\nFILE: /empty.txt\r\nLENGTH: 0\r\n\r\nOK\r\nFILE: nested-less.txt\r\nLENGTH: 5\r\n\r\nshort";
    // The connection stays open after these answers, so the read has to stop at the expected
    // length instead of waiting for a close.
    EXPECT_EQ(answer(s, want.size()), want);
    close(s);
}

TEST_F(PcBridgeFiles, RequestsAndTheirAnswers)
{
    writeFile(root + "/ab.txt", "abc");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here; the
    // service has to refuse it without hanging.
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    // The LENGTH cases stand around the accepted range: -1 is below it, and 2147483648 is 2^31,
    // one more than a signed 32-bit integer holds. An unknown verb, an empty first line, a field
    // without a colon and a header of more than 4096 bytes get no error text, just the close.
    struct Case
    {
        std::string request;
        std::string answer;
        // Set where the daemon ends the connection after its answer. Such answers are read with a
        // limit of 1 MiB, far above their size, so extra bytes would be noticed; the others are
        // read to their exact length.
        bool closes;
    } const cases[] = {
        {"DOWNLOAD\r\nFILE: /n\r\n\r\n", error("LENGTH field missing in request"), true},
        {"DOWNLOAD\r\nLENGTH: 3\r\n\r\n", error("FILE field missing in request"), true},
        {"DOWNLOAD\r\nFILE: /n\r\nLENGTH: -1\r\n\r\n", error("LENGTH field invalid in request"), true},
        {"DOWNLOAD\r\nFILE: /n\r\nLENGTH: 2147483648\r\n\r\n", error("LENGTH field invalid in request"), true},
        {"DOWNLOAD\r\nFILE: /n\r\nLENGTH: 1x\r\n\r\n", error("LENGTH field invalid in request"), true},
        {"UPLOAD\r\n\r\n", error("FILE field missing in request"), true},
        {"UPLOAD\r\nFILE: /missing\r\n\r\n", error("/missing: error opening file"), true},
        {"UPLOAD\r\nFILE: /fifo\r\n\r\n", error("/fifo: Not a regular file"), true},
        // Without its blank the value loses its first character.
        {"UPLOAD\r\nFILE:/ab.txt\r\n\r\n", "OK\r\nFILE: ab.txt\r\nLENGTH: 3\r\n\r\nabc", false},
        {"FETCH\r\nFILE: /ab.txt\r\n\r\n", "", true},
        {"\r\n", "", true},
        {"UPLOAD\r\nFILE /ab.txt\r\n\r\n", "", true},
        {"UPLOAD\r\nX-Pad: " + std::string(4096, 'p') + "\r\n\r\n", "", true},
        // Two requests on one connection.
        {"DOWNLOAD\r\nFILE: /two\r\nLENGTH: 2\r\n\r\nhiUPLOAD\r\nFILE: /two\r\n\r\n",
         "OK\r\n\r\nOK\r\nFILE: /two\r\nLENGTH: 2\r\n\r\nhi", false},
    };
    for (Case const& c : cases)
    {
        int const s = connectTo(cmdPort);
        ASSERT_TRUE(sendBytes(s, text(c.request))) << c.request;
        EXPECT_EQ(answer(s, c.closes ? (1u << 20) : c.answer.size()), c.answer) << c.request;
        if (!c.closes)
        {
            // The connection stays for the next request.
            ASSERT_TRUE(sendBytes(s, text("UPLOAD\r\nFILE: /ab.txt\r\n\r\n")));
            std::string const next = "OK\r\nFILE: /ab.txt\r\nLENGTH: 3\r\n\r\nabc";
            EXPECT_EQ(answer(s, next.size()), next);
        }
        close(s);
    }
    // LENGTH: 2 ended the content after "hi"; the UPLOAD that followed directly was taken as a
    // request and not written to the file.
    EXPECT_EQ(readFile(root + "/two"), "hi");
}

TEST_F(PcBridgeFiles, PathsStayInsideTheRoot)
{
    ASSERT_EQ(mkdir((root + "/in").c_str(), 0755), 0);
    // The link is resolved from root/in: the first ".." gives root, the second the node's
    // directory, and so it ends in outside.
    ASSERT_EQ(symlink("../../outside", (root + "/in/up").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/abs").c_str()), 0);
    // Here the last component itself is the link, while the two above are directories passed on
    // the way.
    ASSERT_EQ(symlink((outside + "/x").c_str(), (root + "/x-link").c_str()), 0);
    struct Case
    {
        std::string file;
        std::string download; // the error answer of a DOWNLOAD, "" for the UPLOAD only
        std::string upload;
    } const cases[] = {
        {"../outside/x", "Error creating file ../outside/x", "../outside/x: error opening file"},
        {"/a/../../outside/x", "Error creating file /a/../../outside/x", "/a/../../outside/x: error opening file"},
        {"/in/up/x", "Error creating file /in/up/x", "/in/up/x: error opening file"},
        {"/abs/x", "Error creating file /abs/x", "/abs/x: error opening file"},
        {"/x-link", "", "/x-link: error opening file"},
        {"/", "Error creating file /", "/: Not a regular file"},
        // Missing directories are not made.
        {"/nodir/x", "Error creating file /nodir/x", "/nodir/x: error opening file"},
    };
    // A fresh connection for each request, since a refused one is closed by the daemon and
    // answer() reads up to that close.
    for (Case const& c : cases)
    {
        if (!c.download.empty())
        {
            int const s = connectTo(cmdPort);
            // LENGTH matches the four bytes of "evil", so the request is complete and the path is
            // the sole reason to refuse it.
            ASSERT_TRUE(sendBytes(s, text("DOWNLOAD\r\nFILE: " + c.file + "\r\nLENGTH: 4\r\n\r\nevil")));
            EXPECT_EQ(answer(s), error(c.download)) << c.file;
            close(s);
        }
        int const s = connectTo(cmdPort);
        ASSERT_TRUE(sendBytes(s, text("UPLOAD\r\nFILE: " + c.file + "\r\n\r\n")));
        EXPECT_EQ(answer(s), error(c.upload)) << c.file;
        close(s);
    }
    EXPECT_EQ(names(outside), std::vector<std::string>{"x"});
    EXPECT_EQ(readFile(outside + "/x"), "sentinel");
    // Just the three entries made above: the refused downloads left neither a temporary file nor a
    // new directory.
    EXPECT_EQ(names(root), (std::vector<std::string>{"abs", "in", "x-link"}));
}

TEST_F(PcBridgeFiles, ADroppedDownloadKeepsTheOldFile)
{
    writeFile(root + "/keep.txt", "old bytes");
    int const s = connectTo(cmdPort);
    // Half of the announced 1000 bytes are sent, so the daemon keeps waiting for the rest and the
    // transfer stays open.
    ASSERT_TRUE(sendBytes(s, text("DOWNLOAD\r\nFILE: /keep.txt\r\nLENGTH: 1000\r\n\r\n" + std::string(500, 'n'))));
    // The temporary file is there while the content comes.
    for (int i = 0; i < 500 && names(root).size() < 2; ++i)
    {
        // At most 500 waits of 10 ms, about 5 seconds, until a second name appears beside
        // keep.txt.
        usleep(10 * 1000);
    }
    EXPECT_EQ(names(root).size(), 2u);
    close(s);
    // The daemon's own line says the transfer failed.
    ASSERT_TRUE(waitForSlog("Receiving error creating file /keep.txt"));
    // Looked at only after the log line, because the daemon notices the close in its own time. The
    // temporary file has to be gone by then.
    EXPECT_EQ(names(root), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(root + "/keep.txt"), "old bytes");
}

// Built on the base fixture because the stall bound has to be in the environment when the daemon
// starts, and the derived SetUp() would have started one without it.
TEST_F(PcBridgeDaemon, AStalledRequestOrContentIsClosed)
{
    std::string const root = world->nodeDir("local") + "/root";
    start({"-v", "-r", root}, {"ZY_NET_STALL_TIMEOUT_MS=300"});
    // Written after start(), since the daemon creates the root directory.
    writeFile(root + "/ab.txt", "abc");
    // Opened before the stalled rounds and kept silent through both, each of which lasts until the
    // 300 ms bound has run out.
    int const idle = connectTo(cmdPort);
    struct Case
    {
        std::string sent;
    } const cases[] = {
        {"UPLOAD\r\nFI"},
        {"DOWNLOAD\r\nFILE: /new.txt\r\nLENGTH: 10\r\n\r\nabc"},
    };
    // The first case stops inside a field name, the second after 3 of 10 content bytes, so both
    // the header read and the content read meet the bound.
    for (Case const& c : cases)
    {
        int const s = connectTo(cmdPort);
        ASSERT_TRUE(sendBytes(s, text(c.sent)));
        // Closed once the bound has passed; the content never became a file.
        std::string const got = answer(s);
        // Either ending is accepted, a silent close or an error answer; an OK would mean that the
        // cut-off request was carried out.
        EXPECT_TRUE(got.empty() || got.compare(0, 5, "ERROR") == 0) << got;
        close(s);
    }
    ASSERT_TRUE(waitForSlog("Receiving error creating file /new.txt"));
    EXPECT_EQ(names(root), std::vector<std::string>{"ab.txt"});
    // Quiet for longer than the bound: its request's deadline starts with it.
    ASSERT_TRUE(sendBytes(idle, text("UPLOAD\r\nFILE: /ab.txt\r\n\r\n")));
    std::string const want = "OK\r\nFILE: /ab.txt\r\nLENGTH: 3\r\n\r\nabc";
    EXPECT_EQ(answer(idle, want.size()), want);
    close(idle);
}
