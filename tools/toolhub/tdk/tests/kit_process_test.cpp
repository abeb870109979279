// The kit's process and partition functions on child processes with known
// names, arguments, threads and libraries.
#include <toolhub/toolhub_plugin.h>

#include <plat/sched.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Starts a helper program under a name unique to this test process and compares what the kit
// reports about it with what the test already knows: path, arguments, thread ids and mapped
// libraries. The Child constructor waits for the helper's ready line, so queries meet a process
// that has finished starting. Its destructor ends the helper and waits for it, which one test uses
// to hold a descriptor of a process that is gone. Partition numbers are checked against a
// configuration written into the World, and memory figures for being positive and consistent with
// each other.
extern "C" void __libc_free(void* p);

using plat::test::Process;
using plat::test::World;

namespace
{

// The child helper under a name of this test's own (copied into the world),
// so that other tests' children never match.
class Child
{
public:
    Child(World& w, const std::string& name, std::vector<std::string> args)
    {
        path_ = w.dir() + "/" + name;
        {
            // The inner scope closes both streams before the spawn. Otherwise the copy might not
            // be fully written, and Linux refuses to execute a file that is still open for
            // writing.
            std::ifstream in(World::binary("toolhub_thchild"), std::ios::binary);
            std::ofstream out(path_, std::ios::binary);
            out << in.rdbuf();
        }
        chmod(path_.c_str(), 0755);
        args.insert(args.begin(), path_);
        proc_ = w.spawn("local", args);
        std::string line;
        // Without a complete ready line the ids not read stay 0, which is why the tests assert a
        // positive tid before relying on the child.
        if (proc_->expect("ready ", &line))
            sscanf(line.c_str(), "ready %d %d %d", &tids_[0], &tids_[1], &tids_[2]);
    }
    ~Child()
    {
        proc_->writeLine("end");
        proc_->wait();
    }
    pid_t pid() const { return proc_->pid(); }
    const std::string& path() const { return path_; }
    int tid(int i) const { return tids_[i]; }

private:
    std::string path_;
    std::unique_ptr<Process> proc_;
    int tids_[3] = {0, 0, 0};
};

std::string uniqueName(const char* base)
{
    // With pid 4321, "thn" becomes "thn4321", so parallel runs of this binary don't find each
    // other's children.
    return std::string(base) + std::to_string(getpid());
}

} // namespace

TEST(KitProcess, NamesPidsArgumentsAndThreads)
{
    World w;
    const std::string name = uniqueName("thn");
    Child c(w, name, {"alpha", "--beta=2", "gamma"});
    ASSERT_GT(c.tid(2), 0);

    char buf[TOOLHUB_NAME_MAX];
    EXPECT_EQ(0, _tbox_get_name_for_pid(c.pid(), 0, buf));
    EXPECT_EQ(c.path(), buf);

    // The blanks and the line end around the name must be ignored by the lookup.
    std::string wanted = "  " + name + " \n";
    int pid = 0;
    EXPECT_EQ(0, _tbox_get_pid_for_name(&wanted[0], 0, &pid));
    EXPECT_EQ(c.pid(), pid);

    std::string again = name;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, _tbox_get_pid_for_name_and_args(&again[0], "--beta=2", 0, &pid));
    EXPECT_EQ(c.pid(), pid);
    // The call received a writable buffer and may have changed it, so the name is set afresh.
    again = name;
    // A search without a match still returns 0; only the pid of -1 tells the caller that nothing
    // was found.
    EXPECT_EQ(0, _tbox_get_pid_for_name_and_args(&again[0], "--beta=3", 0, &pid));
    EXPECT_EQ(-1, pid);
    const std::string found = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, found.find(name + ": found args '" + c.path() + " alpha --beta=2 gamma'"));

    char* args = nullptr;
    EXPECT_EQ(0, _tbox_get_process_arguments(&args, c.pid()));
    EXPECT_EQ(c.path() + " alpha --beta=2 gamma", args);
    // The argument string is allocated by the call and belongs to the caller.
    free(args);

    // The child's three threads, and a sanitizer's own thread where one runs.
    std::vector<int> tasks;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(c.pid()) + "/task"))
        tasks.push_back(atoi(e.path().filename().c_str()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(tasks.end(), std::find(tasks.begin(), tasks.end(), c.tid(i)));
    int highest = -1, count = -1;
    EXPECT_EQ(0, _tbox_get_number_of_threads(c.pid(), &highest, &count));
    EXPECT_EQ(int(tasks.size()), count);
    EXPECT_GE(count, 3);
    // The second figure is the largest thread id in the task directory, not a number derived from
    // the count.
    EXPECT_EQ(*std::max_element(tasks.begin(), tasks.end()), highest);

    const int fd = _tbox_open_proc(c.pid());
    ASSERT_GE(fd, 0);
    toolhub_proc_info info{};
    // Both pointers start as null, so the checks below show that the fill functions set them to
    // the caller's own buffers.
    toolhub_proc_pair pair{nullptr, nullptr};
    EXPECT_EQ(0, _tbox_fill_info(&pair, &info, fd));
    EXPECT_EQ(&info, pair.info);
    EXPECT_EQ(c.pid(), info.pid);
    EXPECT_EQ(getpid(), info.parent);
    EXPECT_EQ(count, info.num_threads);
    char name_buf[TOOLHUB_NAME_MAX];
    EXPECT_EQ(0, _tbox_fill_name(&pair, name_buf, fd));
    EXPECT_EQ(c.path(), pair.name);
    close(fd);
}

TEST(KitProcess, UnknownPidGivesEmptyNameAndGoneProcessNoExit)
{
    char buf[TOOLHUB_NAME_MAX] = "x";
    // 0x3ffffff0 is far above the largest pid Linux hands out (4194304), so no process can own it.
    EXPECT_EQ(0, _tbox_get_name_for_pid(0x3ffffff0, 0, buf));
    EXPECT_STREQ("", buf);
    std::string none = uniqueName("no-such-program-");
    int pid = 0;
    EXPECT_EQ(0, _tbox_get_pid_for_name(&none[0], 0, &pid));
    EXPECT_EQ(-1, pid);

    // A process that went away between opening and asking: 1, not an exit.
    World w;
    int fd = -1;
    {
        Child c(w, uniqueName("thg"), {});
        // The descriptor is opened while the child lives and outlasts the inner scope, whose end
        // stops the child.
        fd = _tbox_open_proc(c.pid());
        ASSERT_GE(fd, 0);
    }
    toolhub_proc_info info{};
    toolhub_proc_pair pair{nullptr, nullptr};
    EXPECT_EQ(1, _tbox_fill_info(&pair, &info, fd));
    EXPECT_EQ(nullptr, pair.info);
    close(fd);
    // Any other failure is the caller's to handle; this process lives on.
    EXPECT_EQ(2, _tbox_fill_info(&pair, &info, -1));
    EXPECT_EQ(nullptr, pair.info);
}

TEST(KitProcess, SharedObjectMappings)
{
    World w;
    Child c(w, uniqueName("ths"), {});
    ASSERT_GT(c.tid(0), 0);
    int n = 0;
    toolhub_so_mapping* m = nullptr;
    ASSERT_EQ(0, _tbox_get_sharedobject_mappings(c.pid(), &n, &m));
    bool lib = false, exe = false;
    for (int i = 0; i < n; ++i)
    {
        lib = lib || strstr(m[i].path, "/libthlib.so") != nullptr;
        exe = exe || c.path() == m[i].path;
    }
    // The array goes back through the C library's own free, past any replacement such as a
    // sanitizer's, while the argument string above goes to plain free. A block must return to the
    // allocator it came from.
    __libc_free(m);
    EXPECT_TRUE(lib);
    // The program's own file is left out of the list although it is mapped too.
    EXPECT_FALSE(exe);

    std::vector<char> big(64 * 1024);
    EXPECT_EQ(0, _tbox_sharedobject_mappings_fillbuffer(c.pid(), big.data(), int(big.size())));
    const std::string text = big.data();
    const size_t at = text.find("/libthlib.so 0x");
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_EQ('\n', text.back());

    char small[64];
    // Filled with 'x' so that the empty string afterwards proves the call wrote a terminator even
    // though the listing did not fit in 64 bytes.
    memset(small, 'x', sizeof small);
    EXPECT_EQ(EOVERFLOW, _tbox_sharedobject_mappings_fillbuffer(c.pid(), small, sizeof small));
    EXPECT_STREQ("", small);

    FILE* f = tmpfile();
    EXPECT_EQ(0, _tbox_dump_sharedobject_mappings_file(fileno(f), "child", c.pid()));
    // The dump was written through the descriptor, which shares its file offset with the stream;
    // reading must first go back to the start.
    rewind(f);
    char line[512];
    ASSERT_TRUE(fgets(line, sizeof line, f));
    EXPECT_EQ("child pid " + std::to_string(c.pid()) + " has the following shared object mappings\n",
              std::string(line));
    bool listed = false;
    while (fgets(line, sizeof line, f))
        listed = listed || (strncmp(line, "   @", 4) == 0 && strstr(line, "/libthlib.so\n"));
    fclose(f);
    EXPECT_TRUE(listed);
}

TEST(KitProcess, PartitionsOfTheWorld)
{
    World w;
    w.writeFile("local", "aps.conf", "System 50\nMultimediaPartition 30\nNavi 20\n");
    int count = 0;
    EXPECT_EQ(0, _tbox_get_number_of_partitions(&count));
    EXPECT_EQ(3, count);
    struct
    {
        const char* name;
        int id;
        // A name buffer of 16 holds 15 characters and the terminator, so the 19 characters of
        // "MultimediaPartition" are cut to "MultimediaParti". Ids follow the order of the lines in
        // aps.conf.
        const char* cut;
    } cases[] = {{"System", 0, "System"}, {"MultimediaPartition", 1, "MultimediaParti"}, {"Navi", 2, "Navi"}};
    for (auto& c : cases)
    {
        // -5 is no valid answer, so an output left untouched would be noticed.
        int id = -5;
        EXPECT_EQ(0, _tbox_get_partitionid_by_name(c.name, &id));
        EXPECT_EQ(c.id, id);
        char name[16] = "?";
        EXPECT_EQ(0, _tbox_get_name_by_partitionid(c.id, name));
        EXPECT_STREQ(c.cut, name);
    }
    int id = 0;
    EXPECT_NE(0, _tbox_get_partitionid_by_name("Radio", &id));
    EXPECT_EQ(-1, id);
    char name[16];
    EXPECT_NE(0, _tbox_get_name_by_partitionid(3, name));

    Child c(w, uniqueName("thp"), {"join:Navi"});
    ASSERT_GT(c.tid(0), 0);
    plat_aps_thread_parms q{c.pid(), c.tid(0), -1, 0};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q));
    EXPECT_EQ(2, q.id);
    // Partitions belong to threads, not to the process: the first thread joined Navi (2), while
    // the second is still in System (0).
    q.tid = c.tid(1);
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q));
    EXPECT_EQ(0, q.id);
}

TEST(KitProcess, MemoryFigures)
{
    uint64_t total = 0;
    int64_t free_bytes = 0;
    EXPECT_EQ(0, _tbox_get_total_mem(&total));
    EXPECT_EQ(0, _tbox_get_free_mem(&free_bytes));
    EXPECT_GT(total, 0u);
    EXPECT_GT(free_bytes, 0);
    // The free figure is signed; a negative one would turn into a huge number in this cast, which
    // is why it is checked above first.
    EXPECT_LE(uint64_t(free_bytes), total);
}
