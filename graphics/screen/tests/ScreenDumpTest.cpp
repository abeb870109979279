// screen-dump as a person runs it, against the screen of a world.
#include "../../communication/tests/PngRead.hpp"
#include "ScreenFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using screentests::ScreenTest;

namespace
{

// Runs screen-dump to its end; its exit code, and its stdout and stderr.
int dump(const std::vector<std::string>& args, std::string* output = nullptr)
{
    int fds[2];
    // Close-on-exec shuts the child's two original pipe ends at execv. The copies that dup2 makes
    // on 1 and 2 do not inherit the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> argv = {plat::test::World::binary("screen-dump")};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must not change before execv. Both are
    // built before the fork, so the child has nothing to allocate.
    std::vector<char*> av;
    for (auto& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(av[0], av.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
    // The read ends only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output)
        *output = text;
    // A child killed by a signal gives -1, and a failed execv shows as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(ScreenTest, DumpPngOfADisplayHoldsItsFrameBuffer)
{
    screentest::setDisplays(world, "local", {{24, 10}});
    auto p = run({"win:p", "size:12,10", "bufsize:12,10", "buffers:1", "pattern:0", "post:0"});
    const std::string file = world.dir() + "/d.png";
    std::string out;
    ASSERT_EQ(0, dump({"--display", "0", "--png", file}, &out)) << out;
    const auto cs = pngread::chunks(pngread::readFile(file));
    ASSERT_GE(cs.size(), 3u);
    EXPECT_EQ("IHDR", cs.front().type);
    EXPECT_EQ("IEND", cs.back().type);
    for (const auto& c : cs)
        EXPECT_TRUE(c.crcOk) << c.type;
    // The header starts with the width 24 and the height 10 set above, each as a big-endian 32-bit
    // number.
    const uint8_t ihdr[13] = {0, 0, 0, 24, 0, 0, 0, 10, 8, 6, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(ihdr, ihdr + 13), cs.front().data);
    const screentest::Pixels px = screentest::displayPixels(0);
    // PNG puts a filter byte before every row, here 0 for unfiltered. The inflated data is
    // therefore 10 * (1 + 24 * 4) = 970 bytes, and the comparison covers the half of the display
    // beside the window too.
    std::vector<uint8_t> rows;
    for (int y = 0; y < 10; ++y)
    {
        rows.push_back(0);
        rows.insert(rows.end(), px.rgba.begin() + y * 24 * 4, px.rgba.begin() + (y + 1) * 24 * 4);
    }
    EXPECT_EQ(rows, pngread::inflated(cs));
    // The pattern puts x in red and y in green, so (3, 4) shows a shift or a swap of the axes.
    EXPECT_EQ(screentests::rgb(3, 4, 0x80), px.at(3, 4)) << "the window is on it";

    // The window's own buffer, raw: its rows at its stride.
    const std::string raw = world.dir() + "/w.raw";
    ASSERT_EQ(0, dump({"--window", "p", "--raw", raw}, &out)) << out;
    EXPECT_EQ(screentest::frontBuffer("p"), pngread::readFile(raw));
}

TEST_F(ScreenTest, DumpWaitsForTheGivenNumberOfPosts)
{
    // run() returns at the first wait, with one post already made. The dump has to count from its
    // own start, so it needs posts 2, 3 and 4, which show buffers 0, 1 and 2.
    auto p = run({"win:w", "bufsize:4,4", "buffers:3", "fill:0,1,1,1", "fill:1,2,2,2", "fill:2,3,3,3", "post:0", "wait",
                  "post:0", "wait", "post:1", "wait", "post:2"});
    const std::string file = world.dir() + "/w.png";
    auto d = world.spawn("local", {"screen-dump", "--window", "w", "--wait-posts", "3", "--png", file});
    // No "go" may be sent before this line appears, or a post could slip by uncounted and the dump
    // would wait for one that never comes.
    ASSERT_TRUE(d->expect("waiting for 3 posts"));
    for (int post = 2; post <= 4; ++post)
    {
        // Checked before each post: the dump must still be waiting after 0, 1 and 2 of its three.
        EXPECT_TRUE(d->running()) << "after " << post - 2 << " posts";
        p->writeLine("go");
        ASSERT_TRUE(p->expect("posted " + std::to_string(post)));
    }
    const int status = d->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const auto rows = pngread::inflated(pngread::chunks(pngread::readFile(file)));
    // Four rows, each of one filter byte and four RGBA pixels. rows[1] is then the red of the
    // first pixel, and 3 is the fill of buffer 2 alone.
    ASSERT_EQ(4u * (1 + 16), rows.size());
    EXPECT_EQ(3, rows[1]) << "the third buffer, posted last";
}

TEST_F(ScreenTest, DumpRefusesWhatItCannotDo)
{
    std::string out;
    EXPECT_EQ(0, dump({"--help"}, &out));
    EXPECT_NE(std::string::npos, out.find("usage: screen-dump")) << out;
    const std::string file = world.dir() + "/x.png";
    // Exit code 1 goes with a window or display that is not there, 2 with a wrong command line.
    const struct
    {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--window", "nowhere", "--png", file}, 1, "no window with id string \"nowhere\""},
        {{"--display", "3", "--png", file}, 1, "no display 3"},
        {{"--bogus"}, 2, "unknown or incomplete option --bogus"},
        {{"--display", "0"}, 2, "give one of --png and --raw"},
        {{"--display", "0", "--window", "a", "--raw", file}, 2, "give one of --display and --window"},
        {{"--display", "x", "--raw", file}, 2, "--display needs a display number"},
        {{"--display", "0", "--wait-posts", "-1", "--raw", file}, 2, "--wait-posts needs a count"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.code, dump(c.args, &out)) << c.says;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    }
    // Every case that names an output uses this one path, so a single check covers them all.
    EXPECT_NE(0, ::access(file.c_str(), F_OK)) << "nothing written";
}
