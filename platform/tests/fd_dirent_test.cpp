// Listing a directory of the namespace: the names served directly under it
// and the entries of the node's real directory, each once.
#include <plat/dirent.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using plat::test::Process;
using plat::test::World;

// The names of a listing in order, or "error N".
std::vector<std::string> list(const char* path)
{
    plat_dir_t* d = plat_opendir(path);
    if (!d)
        return {"error " + std::to_string(errno)};
    std::vector<std::string> names;
    struct dirent entry;
    struct dirent* got = nullptr;
    while (plat_readdir_r(d, &entry, &got) == 0 && got)
        names.push_back(got->d_name);
    EXPECT_EQ(0, plat_closedir(d));
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<Process> serve(World& w, const std::string& path)
{
    std::unique_ptr<Process> p = w.spawn("local", {"plat_rmserver", path});
    std::string line;
    EXPECT_TRUE(p->readLine(line));
    EXPECT_EQ("ready", line);
    return p;
}

TEST(FdDirent, ServedNamesAndWorldEntriesMerged)
{
    World w;
    w.enter();
    std::string const dev = w.fsRoot("local") + "/dev";
    ASSERT_EQ(0, mkdir(dev.c_str(), 0755));
    std::ofstream(dev + "/disk0") << "image";
    std::ofstream(dev + "/plain") << "file";
    std::unique_ptr<Process> a = serve(w, "/dev/disk0");
    std::unique_ptr<Process> b = serve(w, "/dev/deep/node");

    struct
    {
        const char* path;
        std::vector<std::string> names;
    } const cases[] = {
        // disk0 is both served and a world file: once (the server serves
        // "<path>.raw" and "<path>.kept" too).
        {"/dev", {"deep", "disk0", "disk0.kept", "disk0.raw", "plain"}},
        {"/dev/deep", {"node", "node.kept", "node.raw"}},
        {"/dev/", {"deep", "disk0", "disk0.kept", "disk0.raw", "plain"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.names, list(c.path)) << c.path;

    // A name goes with its server.
    a->kill(SIGTERM);
    a->wait();
    EXPECT_EQ(std::vector<std::string>({"deep", "disk0", "plain"}), list("/dev"));
    b->kill(SIGTERM);
    b->wait();
    EXPECT_EQ(std::vector<std::string>({"disk0", "plain"}), list("/dev"));
}

TEST(FdDirent, UnservedPathsListTheWorldDirectoryAlone)
{
    World w;
    w.enter();
    std::string const dir = w.fsRoot("local") + "/var/lists";
    ASSERT_EQ(0, mkdir((w.fsRoot("local") + "/var").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::ofstream(dir + "/one") << "1";
    std::unique_ptr<Process> other = serve(w, "/dev/elsewhere");

    struct
    {
        const char* path;
        std::vector<std::string> names;
    } const cases[] = {
        {"/var/lists", {"one"}},
        {"/var/none", {"error " + std::to_string(ENOENT)}},
        {"/var/lists/one", {"error " + std::to_string(ENOTDIR)}},
        {"relative", {"error " + std::to_string(EINVAL)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.names, list(c.path)) << c.path;
    EXPECT_EQ(-1, plat_closedir(nullptr));
    EXPECT_EQ(EBADF, errno);
}

} // namespace
