// The node's system log as a process writes it: one open descriptor for
// all records, reopened when the log it names changes or a write fails.
#include <plat/slog.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using plat::test::World;

namespace
{

// Targets of this process's open descriptors, by number.
std::vector<std::pair<int, std::string>> openFiles()
{
    std::vector<std::pair<int, std::string>> files;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return files;
    while (dirent* e = readdir(d))
    {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            files.emplace_back(atoi(e->d_name), std::string(target, size_t(n)));
    }
    closedir(d);
    return files;
}

// Descriptors of this process open on path.
std::vector<int> descriptorsOn(const std::string& path)
{
    std::vector<int> fds;
    char want[PATH_MAX];
    if (realpath(path.c_str(), want))
        for (const auto& f : openFiles())
            if (f.second == want)
                fds.push_back(f.first);
    return fds;
}

// Descriptors still open on a log file that was removed.
int removedLogsOpen()
{
    const std::string removed = "/slog (deleted)";
    int n = 0;
    for (const auto& f : openFiles())
        n += f.second.size() > removed.size() &&
             f.second.compare(f.second.size() - removed.size(), removed.size(), removed) == 0;
    return n;
}

std::vector<std::string> slogTexts(const World& w, const std::string& node)
{
    std::vector<std::string> texts;
    for (const auto& r : w.slog(node))
        texts.push_back(r.text);
    return texts;
}

int slog(const char* text)
{
    return plat_slogf(PLAT_SLOG_SETCODE(7, 1), PLAT_SLOG_INFO, "%s", text);
}

} // namespace

TEST(SlogFile, RecordsShareOneDescriptorThatAForkKeepsAndAnExecDoesNot)
{
    World w;
    w.enableSlog("local");
    const std::string path = w.nodeDir("local") + "/slog";
    for (const char* text : {"one", "two", "three"})
        ASSERT_GT(slog(text), 0) << text;
    const std::vector<int> fds = descriptorsOn(path);
    ASSERT_EQ(1u, fds.size()) << "the log stays open between records, once";
    EXPECT_NE(0, fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_APPEND);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(slog("from the child") > 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(slog("four"), 0);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "from the child", "four"}), slogTexts(w, "local"));
    EXPECT_EQ(1u, descriptorsOn(path).size());
}

TEST(SlogFile, TheNextRecordGoesToTheLogThatIsThereNow)
{
    World w("node one 1\nnode two 2\n");
    w.enableSlog("one");
    w.enableSlog("two");
    const std::string one = w.nodeDir("one") + "/slog";
    ASSERT_GT(slog("first"), 0);

    // Another node: its own log; back again.
    w.enter("two");
    ASSERT_GT(slog("on two"), 0);
    w.enter("one");
    ASSERT_GT(slog("back on one"), 0);
    EXPECT_EQ((std::vector<std::string>{"first", "back on one"}), slogTexts(w, "one"));
    EXPECT_EQ((std::vector<std::string>{"on two"}), slogTexts(w, "two"));

    // Emptied by a reader: the records go on from its start.
    std::ofstream(one, std::ios::trunc).flush();
    ASSERT_GT(slog("after emptying"), 0);
    EXPECT_EQ((std::vector<std::string>{"after emptying"}), slogTexts(w, "one"));

    // Removed: no logger, and none made; set up again: it gets the records.
    ASSERT_EQ(0, unlink(one.c_str()));
    errno = 0;
    EXPECT_EQ(-1, slog("without logger"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_NE(0, access(one.c_str(), F_OK));
    EXPECT_EQ(0, removedLogsOpen());
    w.enableSlog("one");
    ASSERT_GT(slog("set up again"), 0);
    EXPECT_EQ((std::vector<std::string>{"set up again"}), slogTexts(w, "one"));

    // A write that fails (here past the process's file size limit) closes
    // the log; the next record opens it afresh.
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &limit));
    struct stat st;
    ASSERT_EQ(0, stat(one.c_str(), &st));
    struct rlimit full = limit;
    full.rlim_cur = rlim_t(st.st_size);
    auto const xfsz = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &full));
    errno = 0;
    const int refused = slog("past the limit");
    const int error = errno;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    signal(SIGXFSZ, xfsz);
    EXPECT_EQ(-1, refused);
    EXPECT_EQ(EFBIG, error);
    EXPECT_TRUE(descriptorsOn(one).empty());
    ASSERT_GT(slog("after a failed write"), 0);
    EXPECT_EQ((std::vector<std::string>{"set up again", "after a failed write"}), slogTexts(w, "one"));

    // Its number closed behind its back and given to another file (as a
    // daemon's start does): that file is left alone, open and empty.
    std::vector<int> fds = descriptorsOn(one);
    ASSERT_EQ(1u, fds.size());
    const std::string other = w.dir() + "/other";
    int otherFd = open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(otherFd, 0);
    ASSERT_EQ(fds[0], dup2(otherFd, fds[0]));
    close(otherFd);
    ASSERT_GT(slog("after the number was taken"), 0);
    EXPECT_EQ((std::vector<std::string>{"set up again", "after a failed write", "after the number was taken"}),
              slogTexts(w, "one"));
    EXPECT_NE(-1, fcntl(fds[0], F_GETFD)) << "the other file is still open";
    EXPECT_EQ(std::vector<int>{fds[0]}, descriptorsOn(other));
    EXPECT_EQ(1u, descriptorsOn(one).size());
    EXPECT_EQ("", std::string(std::istreambuf_iterator<char>(std::ifstream(other).rdbuf()), {}));
    close(fds[0]);
}

TEST(SlogFile, ANewWorldGetsItsOwnLog)
{
    {
        World w;
        w.enableSlog("local");
        ASSERT_GT(slog("in the first world"), 0);
    }
    World w;
    w.enableSlog("local");
    ASSERT_GT(slog("in the second world"), 0);
    EXPECT_EQ((std::vector<std::string>{"in the second world"}), slogTexts(w, "local"));
    EXPECT_EQ(0, removedLogsOpen()) << "the first world's log is closed";
}
