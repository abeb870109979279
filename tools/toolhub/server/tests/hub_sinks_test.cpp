// Output sinks: slots, client buffer files read back through the command
// device, the file sink and the erase command.
#include "hub_fixture.hpp"

#include <sys/stat.h>

using namespace hubtest;

namespace
{
// Writes one message for the tool through /dev/toolhub/in.
void inLine(int in, int id, const std::string& text)
{
    // The hub expects the tool's numeric id, a blank and the text, without a line end. "1 one"
    // reaches the sinks as "[thtest] one" with a newline added.
    std::string m = std::to_string(id) + " " + text;
    // ASSERT leaves only this helper; the calling test goes on after a failure.
    ASSERT_EQ(ssize_t(m.size()), plat_write(in, m.data(), m.size()));
}
} // namespace

TEST_F(Hub, SlotsAttachDetachInOrder)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    // Answer 2 means that the request changes nothing: the sink is attached already or, for a
    // detach, not attached. Answer 1 is a refusal, as for the unknown type 7 below.
    EXPECT_EQ(2, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_CONSOLE));
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_FILE));
    EXPECT_EQ(1, sinkCommand(cmd, TOOL_ATTACH, "thtest", 7));
    // Sinks are listed in the order they were attached, with the one given at the start first.
    EXPECT_EQ("console slog file", sinks(cmd, "thtest"));
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_DETACH, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_EQ("console file", sinks(cmd, "thtest"));
    EXPECT_EQ(2, sinkCommand(cmd, TOOL_DETACH, "thtest", TOOLHUB_SINK_SLOG));
    // Client sinks of other clients fill the 20 slots.
    std::vector<int> clients;
    // Console and file hold two slots, so 18 clients make 20. Each needs a descriptor of its own,
    // because a second client attach on the same one is answered with 2.
    for (int i = 0; i < 18; ++i)
    {
        clients.push_back(openCmd());
        EXPECT_EQ(0, sinkCommand(clients.back(), TOOL_ATTACH, "thtest", TOOLHUB_SINK_CLIENT)) << i;
    }
    EXPECT_EQ(1, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_TRUE(logged("attach_sink(): no more empty sink slots"));
    for (int c : clients)
        plat_close(c);
    // A closed descriptor gives its slot back without a detach command. The hub notices the close
    // in its own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return sinks(cmd, "thtest") == "console file"; }));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}

TEST_F(Hub, StateMessagesAndSlogSink)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l 1", TOOLHUB_SINK_SLOG));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    for (const char* text : {"[thtest] switch state->init", "[thtest] switch state->running", "[thtest] line 0",
                             "[thtest] switch state->shutdown"})
        EXPECT_TRUE(logged(text)) << text;
    plat_close(cmd);
}

TEST_F(Hub, ClientSinksGetEveryMessageOnce)
{
    auto hub = start();
    // Two opens of the command device make two clients, each with its own buffer and read
    // position.
    int a = openCmd(), b = openCmd();
    EXPECT_EQ(0, startTool(a, "thtest", "", TOOLHUB_SINK_CLIENT));
    EXPECT_EQ(0, sinkCommand(b, TOOL_ATTACH, "thtest", TOOLHUB_SINK_CLIENT));
    // The same descriptor cannot attach twice, or b would receive each line double.
    EXPECT_EQ(2, sinkCommand(b, TOOL_ATTACH, "thtest", TOOLHUB_SINK_CLIENT));
    ASSERT_TRUE(waitStatus(a, "thtest", "running"));
    int in = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY);
    const int id = 1; // the first name of a fresh toolhub
    inLine(in, id, "one");
    inLine(in, id, "two");
    const std::string ra = readUntil(a, "[thtest] two\n");
    const std::string rb = readUntil(b, "[thtest] two\n");
    // a was attached by the start command itself, so it sees the state messages from the first one
    // on.
    EXPECT_EQ("[thtest] switch state->init\n[thtest] switch state->running\n[thtest] one\n[thtest] two\n", ra);
    // b attached while the tool was starting and may or may not have caught the switch to running.
    // The comparison therefore begins at the first line that surely came after its attach.
    EXPECT_EQ("[thtest] one\n[thtest] two\n", rb.substr(rb.find("[thtest] one")));
    EXPECT_EQ(std::string::npos, rb.find("init")); // b attached after the start
    // Two buffer files, mode 0600; closing a client removes its file.
    struct stat st;
    // Buffer files are numbered in the order of attaching: a has 001 and b has 002.
    ASSERT_EQ(0, stat((w.nodeDir("local") + "/shm/toolhub/buffer/thtest_001.txt").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((w.nodeDir("local") + "/shm/toolhub/buffer/thtest_002.txt").c_str(), &st));
    plat_close(b);
    EXPECT_TRUE(eventually(
        [&] { return stat((w.nodeDir("local") + "/shm/toolhub/buffer/thtest_002.txt").c_str(), &st) != 0; }));
    EXPECT_EQ(0, nameCommand(a, TOOL_STOP, "thtest"));
    plat_close(in);
    plat_close(a);
}

TEST_F(Hub, ClientBufferIsCompactedAndKeepsOrder)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CLIENT));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    int in = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY);
    const int id = 1;
    // The two state messages of the start are already in the buffer and must be read first, so the
    // expected text begins with them.
    std::string want = "[thtest] switch state->init\n[thtest] switch state->running\n";
    const std::string pad(200, 'x');
    // A line has 9 characters of prefix, the number, 200 of padding and a newline, so 1600 lines
    // make 341290 bytes. That is well past the 0x40000 (262144) checked below, which the file can
    // only meet by dropping what has been read.
    for (int i = 0; i < 1600; ++i) // about 340 KiB unread
    {
        inLine(in, id, std::to_string(i) + pad);
        want += "[thtest] " + std::to_string(i) + pad + "\n";
    }
    // poll wakes for output that is there.
    struct pollfd p = {cmd, POLLIN, 0};
    EXPECT_EQ(1, plat_poll(&p, 1, plat::test::scaledTimeout(10000)));
    std::string got;
    // An odd size makes the reads end in the middle of lines, so the comparison also covers text
    // that is cut and continued.
    char buf[999];
    ssize_t n;
    // The length is tested before each read, because a further read with nothing left could wait
    // for output that does not come.
    while (got.size() < want.size() && (n = plat_read(cmd, buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    EXPECT_EQ(want, got);
    struct stat st;
    ASSERT_EQ(0, stat((w.nodeDir("local") + "/shm/toolhub/buffer/thtest_001.txt").c_str(), &st));
    EXPECT_LT(st.st_size, 0x40000); // compacted
    // A new line wakes a waiting poll.
    p.revents = 0;
    // With everything read, a poll that does not wait must report nothing; otherwise the wake-up
    // below would prove nothing.
    EXPECT_EQ(0, plat_poll(&p, 1, 0));
    inLine(in, id, "late");
    EXPECT_EQ(1, plat_poll(&p, 1, plat::test::scaledTimeout(10000)));
    EXPECT_EQ("[thtest] late\n", readUntil(cmd, "late\n"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(in);
    plat_close(cmd);
}

TEST_F(Hub, FileSinkPathsTruncationAndErase)
{
    auto hub = start();
    int cmd = openCmd();
    const std::string priv = w.dir() + "/private";
    ASSERT_EQ(0, mkdir(priv.c_str(), 0755));
    toolhub_filesink_path_t fp;
    memset(&fp, 0, sizeof fp);
    strcpy(fp.name, "thtest");
    strcpy(fp.path, priv.c_str());
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_FILESINK_PATH, &fp, sizeof fp, nullptr));
    // The devctl itself succeeds even when the hub refuses; the hub's answer is the first int32 of
    // the reply, written over the request.
    EXPECT_EQ(0, *reinterpret_cast<int32_t*>(&fp));
    strcpy(fp.path, "/nonexistent/dir");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_FILESINK_PATH, &fp, sizeof fp, nullptr));
    EXPECT_EQ(1, *reinterpret_cast<int32_t*>(&fp));
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l 1", TOOLHUB_SINK_FILE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    struct stat st;
    // The sink creates sinkfile_ plus the tool's name inside the private directory.
    ASSERT_EQ(0, stat((priv + "/sinkfile_thtest.txt").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // The tool's own line lands in the private file before the sink moves.
    EXPECT_TRUE(eventually(
        [&]
        {
            std::ifstream in(priv + "/sinkfile_thtest.txt");
            std::stringstream ss;
            ss << in.rdbuf();
            return ss.str().find("[thtest] line 0\n") != std::string::npos;
        }));
    // Detaching drops the private path: the next attach writes the global one.
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_DETACH, "thtest", TOOLHUB_SINK_FILE));
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_FILE));
    // Relative to the node's shm directory, as the stat after the erase spells out.
    const std::string global = "toolhub/filelog/sinkfile_thtest.txt";
    int in = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY);
    inLine(in, 1, "to global");
    // The whole file is compared: lines from before the detach stayed in the private file.
    EXPECT_EQ("[thtest] to global\n", shmFile(global));
    // Past 2 MiB the file restarts at the next check (every 1001 writes).
    const std::string big(3000, 'y');
    // Each line takes 3010 bytes with prefix and newline. 1002 of them are 3016020 bytes, beyond
    // the limit of 2097152, and also more than the 1001 writes between two checks.
    for (int i = 0; i < 1002; ++i)
        inLine(in, 1, big);
    const std::string text = shmFile(global);
    // The notice has to stand at offset 0, which shows that the file began anew and was not merely
    // continued.
    EXPECT_EQ(0u, text.find("file truncated (>2MB)! previous data lost!\n")) << text.substr(0, 80);
    EXPECT_LT(text.size(), 0x200000u);
    // Erase: the file sink's directory and the system log.
    int32_t all = TOOLHUB_SINK_ALL;
    // The variable carries the request in and the answer out, so the 0 expected next is the hub's
    // reply.
    ASSERT_EQ(0, plat_devctl(cmd, SINKHIST_EREASE, &all, sizeof all, nullptr));
    EXPECT_EQ(0, all);
    // The file goes although its sink is still attached and the tool still runs.
    EXPECT_NE(0, stat((w.nodeDir("local") + "/shm/" + global).c_str(), &st));
    // The message was logged at the start of the hub, so its absence shows that the system log was
    // emptied.
    EXPECT_FALSE(logged("[toolhub] started"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(in);
    plat_close(cmd);
}
