// Fixed system paths move under the node's file-system root of the world.
#include <plat/syspath.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

using plat::test::World;

// Checks how absolute paths are rewritten under PLAT_FS_ROOT: first with the variable set by hand,
// then through a World that gives each node its own root. The last test covers plat_native_path,
// which also maps shared-memory paths, including those named through /net.
TEST(SystemPath, MapsAbsolutePathsOnlyWhenRootIsSet)
{
    unsetenv("PLAT_FS_ROOT");
    EXPECT_EQ(plat_system_path("/var/opt/sys"), "/var/opt/sys");
    // The trailing slashes must not pile up at the join: /var/opt/sys gives /tmp/root/var/opt/sys.
    setenv("PLAT_FS_ROOT", "/tmp/root//", 1);
    struct
    {
        const char* in;
        const char* out;
    } rows[] = {{"/var/opt/sys", "/tmp/root/var/opt/sys"}, {"/", "/tmp/root/"}, {"rel/x", "rel/x"}, {"", ""}};
    for (auto& r : rows)
        EXPECT_EQ(plat_system_path(r.in), r.out) << r.in;
    setenv("PLAT_FS_ROOT", "/", 1);
    EXPECT_EQ(plat_system_path("/var"), "/var");

    setenv("PLAT_FS_ROOT", "/r", 1);
    // Eight bytes hold /r/var, six characters and its terminator; /r/var/x has eight characters,
    // which leaves no room for the terminator.
    char buf[8];
    EXPECT_EQ(plat_system_path_r("/var", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "/r/var");
    errno = 0;
    EXPECT_EQ(plat_system_path_r("/var/x", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(plat_system_path_r(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
    unsetenv("PLAT_FS_ROOT");
}

TEST(SystemPath, WorldGivesEachNodeItsOwnRoot)
{
    World w("node head 1\nnode tail 2\n");
    EXPECT_EQ(plat_system_path("/var/opt/sys"), w.fsRoot("head") + "/var/opt/sys");
    EXPECT_NE(w.fsRoot("head"), w.fsRoot("tail"));
    // The child's shell expands the variable, so the line shows the environment spawn gave it, not
    // the test's own.
    auto p = w.spawn("tail", {"/bin/sh", "-c", "echo \"root=$PLAT_FS_ROOT\""});
    std::string line;
    ASSERT_TRUE(p->readLine(line));
    EXPECT_EQ(line, "root=" + w.fsRoot("tail"));
    EXPECT_EQ(p->wait(), 0);
}

TEST(NativePath, ShmOfEachNodeServedPathsAndTheRoot)
{
    World w("node head 1\nnode tail 2\n");
    struct
    {
        const char* in;
        std::string out;
    } rows[] = {
        {"/dev/shmem/CPUBolo.info", w.nodeDir("head") + "/shm/CPUBolo.info"},
        {"/dev/shmem", w.nodeDir("head") + "/shm"},
        {"/net/tail/dev/shmem/x", w.nodeDir("tail") + "/shm/x"},
        {"/net/head/dev/shmem/x", w.nodeDir("head") + "/shm/x"},
        {"/dev/shmemx", "/dev/shmemx"},
        {"/dev/ser1", "/dev/ser1"},
        {"/net/tail/var/x", "/net/tail/var/x"},
        {"/net/nosuch/dev/shmem/x", "/net/nosuch/dev/shmem/x"},
        {"/var/opt/x.rpm", w.fsRoot("head") + "/var/opt/x.rpm"},
        {"rel/x", "rel/x"},
    };
    // The prefix must end at a path component: /dev/shmem maps, /dev/shmemx stays. An unknown node
    // also leaves the path unchanged.
    for (auto& r : rows)
        EXPECT_EQ(plat_native_path(r.in), r.out) << r.in;
}
