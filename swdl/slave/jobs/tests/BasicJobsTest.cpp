// The basic jobs through the real factory, queues and stream objects, with
// real files under the world's file root.
#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLFileData.hpp>

#include <swdljobs/ZyDelayJob.hpp>
#include <swdljobs/ZyJobDeviceControl.hpp>
#include <swdljobs/ZyJobEnvControl.hpp>
#include <swdljobs/ZyJobErase.hpp>
#include <swdljobs/ZyJobError.hpp>
#include <swdljobs/ZyJobFileCopy.hpp>
#include <swdljobs/ZyJobNoOperation.hpp>

#include <devsim/test/Host.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <typeinfo>

namespace
{
using swdljobtest::CRecordingStream;
using swdljobtest::HuJobsTest;
namespace fs = std::filesystem;

// Runs the basic jobs through HuJobsTest and checks their result codes, the files or device bytes
// they leave behind, and their log entries. A test builds an object from a payload and a key list,
// hands it to run() and compares the code; tests about parallel work call post() and result()
// separately. Tables hold the variants of one job, a row for each case. The later fixtures change
// the surroundings: a second node for boot images, a model host for device nodes, a file as the
// source, and the real retry pause.
std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent directories and replaces an existing file, so it also serves to empty a
// device file between rows.
void writeFile(std::string const& path, std::string const& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The mask drops the file type bits: a regular file of 0100644 gives 0644. A failed stat gives -1,
// which equals no mode.
int modeOf(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class BasicJobs : public HuJobsTest
{
};

// The model host and the boot check describe all they take.
TEST(SwdlTools, HelpListsWhatTheyTake)
{
    struct Case
    {
        const char* program;
        std::vector<std::string> holds;
    } const cases[] = {
        {"swdl-sim", {"usage: swdl-sim", "software download", "--board", "--file", "--node", "--all-nodes"}},
        {"swdl-bootcheck", {"usage: swdl-bootcheck", "--image", "--whole", "--second-core", "--record", "--prefer"}},
    };
    plat::test::World world;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        std::unique_ptr<plat::test::Process> p = world.spawn("local", {plat::test::World::binary(c.program), "--help"});
        std::string text, line;
        while (p->readLine(line))
            text += line + "\n";
        const int status = p->wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
        for (const std::string& h : c.holds)
            EXPECT_NE(std::string::npos, text.find(h)) << h << " in\n" << text;
    }
}

// A job of each name is made, compared by its dynamic type and deleted without being sent, so
// nothing is executed. Unknown names give an error job rather than null, and names are
// case-sensitive: "ENV" is known, "env" is not.
TEST_F(BasicJobs, FactoryNamesGiveTheirClasses)
{
    struct
    {
        char const* name;
        std::type_info const& type;
    } const rows[] = {
        {"NOP", typeid(CZyJobNoOperation)}, {"DEVCTL_x", typeid(CZyJobDeviceControl)},
        {"FIL", typeid(CZyJobFileCopy)},    {"FILE", typeid(CZyJobFileCopy)},
        {"NAND", typeid(CZyJobFileCopy)},   {"ERA", typeid(CZyJobErase)},
        {"DLY", typeid(CZyDelayJob)},       {"DELAY", typeid(CZyDelayJob)},
        {"ENV", typeid(CZyJobEnvControl)},  {"XYZ", typeid(CZyJobError)},
        {"env", typeid(CZyJobError)},
    };
    for (auto const& r : rows)
    {
        runIn(mService,
              [&]
              {
                  // The object lives in this lambda's stack frame, so the job made for it must be
                  // deleted before the lambda ends.
                  CRecordingStream o("", {}, "", "x");
                  o.setJobCount(1);
                  CZySWDLJobBase* const job = mConfig->createJob(r.name, &o, nullptr);
                  ASSERT_NE(nullptr, job) << r.name;
                  EXPECT_EQ(std::string(r.type.name()), typeid(*job).name()) << r.name;
                  delete job;
              });
    }
}

TEST_F(BasicJobs, UnknownNameEndsWith9000InTheServiceThread)
{
    CRecordingStream* const o = object("", {{"Tag", "XYZ"}});
    EXPECT_EQ(0x9000, run(o, "XYZ"));
    EXPECT_EQ(1, slog("ErrorJob (tag=XYZ) is being executed"));
}

TEST_F(BasicJobs, KeysAreExactAndTheFirstOneCounts)
{
    // "CPU" is given twice to show that the first entry wins. Absent keys read as an empty string
    // or zero.
    CRecordingStream* const o =
        object("", {{"Tag", "NOP"}, {"CPU", "first"}, {"CPU", "second"}, {"SourcePath", "/src"}});
    EXPECT_TRUE(o->hasKey("Tag"));
    EXPECT_FALSE(o->hasKey("tag"));
    EXPECT_STREQ("first", o->getValue("CPU").getBuffer());
    EXPECT_STREQ("", o->getValue("Missing").getBuffer());
    EXPECT_EQ(0u, o->getValueHex("Missing"));
    EXPECT_EQ(0, o->getValueDec("Missing"));
    // The no-operation job traces its keys in its order, not "SourcePath".
    EXPECT_EQ(0, run(o, "NOP"));
    std::vector<std::string> keys;
    for (plat::test::SlogRecord const& r : world().slog("local"))
    {
        if (r.text.find("[SWDL NOP] Execute: key ") != std::string::npos)
        {
            keys.push_back(r.text.substr(r.text.find("key ") + 4));
        }
    }
    std::vector<std::string> const expected = {"CPU=first...", "Tag=NOP..."};
    EXPECT_EQ(expected, keys);
}

// Both keys are mandatory, but an empty "Data" counts as present. Without any keys both are
// reported, hence two errors with one result.
TEST_F(BasicJobs, DeviceControl)
{
    std::string const shm = world().nodeDir("local") + "/shm";
    fs::create_directories(shm);
    writeFile(shm + "/ctl", "");
    struct
    {
        swdljobtest::tParams params;
        int result;
        int errors;
        char const* written; // the device's bytes after the job, or null
    } const rows[] = {
        {{{"Data", "1"}}, 0x1206, 1, nullptr},
        {{}, 0x1206, 2, nullptr},
        {{{"Device", "/dev/shmem/ctl"}, {"Data", ""}}, 0, 0, ""},
        {{{"Device", "/dev/shmem/ctl"}, {"Data", "level=3"}}, 0, 0, "level=3"},
        {{{"Device", "/dev/shmem/nosuch"}, {"Data", "x"}}, 0x3011, 1, nullptr},
    };
    // slog() counts from the start of the test, so each row is judged by the difference to the
    // count before it.
    int before = 0;
    for (auto const& r : rows)
    {
        writeFile(shm + "/ctl", "");
        CRecordingStream* const o = object("", r.params);
        EXPECT_EQ(r.result, run(o, "DEVCTL_x"));
        int const after = slog("is mandatory key", true) + slog("cannot open", true);
        EXPECT_EQ(r.errors, after - before);
        before = after;
        if (r.written != nullptr)
        {
            EXPECT_EQ(r.written, readFile(shm + "/ctl"));
        }
    }
    EXPECT_FALSE(fs::exists(shm + "/nosuch"));
}

TEST_F(BasicJobs, DelayTicksWithProgress)
{
    // 250 gives five events of 20 percent each, and 30 further down gives none, which fits a
    // division by 50 rounded down. A text that is no number falls back to 100 events, whereas an
    // empty payload is an error.
    CRecordingStream* const o = object("250", {{"Tag", "DLY"}});
    EXPECT_EQ(0, run(o, "DLY"));
    std::vector<int> const expected = {20, 40, 60, 80, 100};
    std::vector<int> p = o->percents();
    // The final report is the object's own.
    ASSERT_GE(p.size(), 5u);
    // Cuts off whatever was reported after the five ticks; the ASSERT before it makes sure that
    // resize() does not fill up with zeros.
    p.resize(5);
    EXPECT_EQ(expected, p);
    EXPECT_EQ(1, slog("no. of events=5"));

    CRecordingStream* const shortOne = object("30", {{"Tag", "DLY"}});
    EXPECT_EQ(0, run(shortOne, "DLY"));
    EXPECT_EQ(1, slog("no. of events=0"));

    CRecordingStream* const text = object("abc", {{"Tag", "DLY"}});
    post(text, "DLY");
    // The default is read from the tick count, not from the clock.
    EXPECT_TRUE(fwtest::waitUntil([this] { return slog("no. of events=100") == 1; }));
    EXPECT_EQ(0, result(text, 20000));

    CRecordingStream* const empty = object("", {{"Tag", "DLY"}});
    EXPECT_EQ(0x1203, run(empty, "DLY"));
}

// The delay falls back to 100 events and is posted first, yet the copy must end while the delay
// has no result. A delay that blocked the copy's queue would fail this. It is still awaited at the
// end, so that it does not run into the teardown.
TEST_F(BasicJobs, DelayDoesNotHoldAFileCopy)
{
    CRecordingStream* const delay = object("abc", {{"Tag", "DLY"}});
    post(delay, "DLY");
    CRecordingStream* const copy = object("payload", {{"Tag", "FIL"}}, "/data", "f.bin");
    EXPECT_EQ(0, run(copy, "FIL"));
    EXPECT_TRUE(delay->results().empty());
    EXPECT_EQ("payload", readFile(fsRoot() + "/data/f.bin"));
    EXPECT_EQ(0, result(delay, 20000));
}

TEST_F(BasicJobs, EraseList)
{
    std::string const root = fsRoot();
    writeFile(root + "/e/a/x", "1");
    writeFile(root + "/e/b", "2");
    writeFile(root + "/e/c", "3");
    writeFile(root + "/outside/keep", "4");
    fs::create_directory_symlink(root + "/outside", root + "/e/link");
    writeFile(root + "/e/d/y", "5");
    writeFile(world().nodeDir("local") + "/shm/gone", "6");
    // "/e/a" ends in CR LF, the link goes without its target, the ".." path is skipped and a
    // missing entry is no error. The empty line ends the list, which is why "/e/c" after it
    // survives.
    CRecordingStream* const o =
        object("/e/a\r\n/e/link\n/e/../outside\n/e/missing\n/dev/shmem/gone\n/e/b\n\n/e/c\n", {{"Tag", "ERA"}});
    EXPECT_EQ(0, run(o, "ERA"));
    EXPECT_FALSE(fs::exists(root + "/e/a"));
    // exists() on the path would follow the link; symlink_status() looks at the link itself, so a
    // link left behind is noticed even when its target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/e/link")));
    EXPECT_TRUE(fs::exists(root + "/outside/keep"));
    EXPECT_FALSE(fs::exists(world().nodeDir("local") + "/shm/gone"));
    EXPECT_FALSE(fs::exists(root + "/e/b"));
    EXPECT_TRUE(fs::exists(root + "/e/c"));
    EXPECT_EQ(1, slog("holds a \"..\" component, skipped"));

    // Only the first 262144 bytes of a list are read.
    std::string big = "/e/d\n";
    big.resize(CZyJobErase::MAX_LIST_BYTES, '\n');
    big += "/e/c\n";
    CRecordingStream* const longList = object(big, {{"Tag", "ERA"}});
    EXPECT_EQ(0, run(longList, "ERA"));
    EXPECT_FALSE(fs::exists(root + "/e/d"));
    EXPECT_TRUE(fs::exists(root + "/e/c"));

    CRecordingStream* const none = object("", {{"Tag", "ERA"}});
    EXPECT_EQ(0x1200, run(none, "ERA"));
}

// Rows with an error code must leave no file at the expected place. In "perms", "8" is no octal
// digit and ends as mode 0, while "0" gives the same 0755 as a copy without the key. One boot
// partition key without the other gives 0x1201, a different code from the row with both.
TEST_F(BasicJobs, FileCopyTable)
{
    std::string const root = fsRoot();
    // The append row needs an existing file: "old-" and the payload "new" give "old-new". Its mode
    // is not checked, since this helper made the file and not the job.
    writeFile(root + "/data/app.bin", "old-");
    struct
    {
        swdljobtest::tParams params;
        std::string payload;
        std::string dir;
        std::string file; // expected file under the root
        int result;
        std::string bytes;
        int mode; // -1: not checked
    } const rows[] = {
        {{}, "hello", "/data/new/deep", "/data/new/deep/p.bin", 0, "hello", 0755},
        {{}, "", "/data", "/data/p.bin", 0, "", 0755},
        {{{"Append", "On"}}, "new", "/data", "/data/app.bin", 0, "old-new", -1},
        {{{"Prefix", "/pre"}}, "x", "/data", "/pre/data/p.bin", 0, "x", 0755},
        {{{"perms", "644"}}, "x", "/perm", "/perm/a.bin", 0, "x", 0644},
        {{{"perms", "8"}}, "x", "/perm", "/perm/b.bin", 0, "x", 0},
        {{{"perms", "0"}}, "x", "/perm", "/perm/c.bin", 0, "x", 0755},
        {{{"Fsync", "yes"}}, "sync", "/data", "/data/s.bin", 0, "sync", 0755},
        {{}, "x", "/data/../../escape", "/escape/p.bin", 0x120F, "", -1},
        {{{"Prefix", "/a/.."}}, "x", "/data", "/data/q.bin", 0x120F, "", -1},
        {{}, "x", "rel/dir", "/rel/dir/p.bin", 0x120F, "", -1},
        {{{"BootPartition1", "sd1"}}, "x", "/boot", "/boot/p.bin", 0x1201, "", -1},
        {{{"BootPartition1", "sd1"}, {"BootPartition2", "sd2"}}, "x", "/boot", "/boot/p.bin", 0x3017, "", -1},
    };
    int n = 0;
    for (auto const& r : rows)
    {
        std::string const name = fs::path(r.file).filename().string();
        swdljobtest::tParams params = r.params;
        params.insert(params.begin(), {"Tag", "FIL"});
        CRecordingStream* const o = object(r.payload, params, r.dir, name);
        SCOPED_TRACE(std::to_string(n++) + " " + r.file);
        EXPECT_EQ(r.result, run(o, "FIL"));
        if (r.result == 0)
        {
            EXPECT_EQ(r.bytes, readFile(root + r.file));
            if (r.mode >= 0)
            {
                EXPECT_EQ(r.mode, modeOf(root + r.file));
            }
        }
        else
        {
            EXPECT_FALSE(fs::exists(root + r.file));
        }
    }
    EXPECT_EQ(0755, modeOf(root + "/data/new/deep"));
}

// With the check on, a target outside "/repo" is refused with 0x120F, and backslashes in a path
// count as slashes. A copy into the secure script path turns the check off as a side effect, so
// the order of the three copies matters.
TEST_F(BasicJobs, FileCopyChecksRepositoryAndSecurePath)
{
    std::string const root = fsRoot();
    CGSwdlDevCtrlConfig::setRepositoryPath("/repo");
    CGSwdlDevCtrlConfig::setSecureScriptPath("/repo/scripts");
    CGSwdlDevCtrlConfig::setPathCheckEnabled(true);
    EXPECT_EQ(0x120F, run(object("x", {{"Tag", "FIL"}}, "/other", "a"), "FIL"));
    EXPECT_FALSE(fs::exists(root + "/other/a"));
    EXPECT_EQ(0, run(object("x", {{"Tag", "FIL"}}, "\\repo\\data", "a"), "FIL"));
    EXPECT_EQ("x", readFile(root + "/repo/data/a"));
    EXPECT_TRUE(CGSwdlDevCtrlConfig::isPathCheckEnabled());
    EXPECT_EQ(0, run(object("sh", {{"Tag", "FIL"}}, "/repo/scripts", "s.sh"), "FIL"));
    EXPECT_FALSE(CGSwdlDevCtrlConfig::isPathCheckEnabled());
    EXPECT_EQ("sh", readFile(root + "/repo/scripts/s.sh"));
    // These settings are static and do not go away with the configuration object, so the test puts
    // neutral values back itself.
    CGSwdlDevCtrlConfig::setRepositoryPath("");
    CGSwdlDevCtrlConfig::setSecureScriptPath("");
    CGSwdlDevCtrlConfig::setPathCheckEnabled(true);
}

TEST_F(BasicJobs, TwoQueuesCopyAtOnceIntoExactFiles)
{
    // Both sizes, 98321 and 98309 bytes, end in a part of a 32 KiB block, and the patterns use
    // different letters and periods (23 and 19). Bytes that crossed between the files, or a block
    // out of place, would show.
    std::string a(3 * 32768 + 17, '\0');
    std::string b(3 * 32768 + 5, '\0');
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = static_cast<char>('a' + i % 23);
    }
    for (size_t i = 0; i < b.size(); ++i)
    {
        b[i] = static_cast<char>('A' + i % 19);
    }
    CRecordingStream* const oa = object(a, {{"Tag", "FIL"}}, "/two", "a.bin");
    CRecordingStream* const ob = object(b, {{"Tag", "FILE"}}, "/two", "b.bin");
    post(oa, "FIL");
    post(ob, "FILE");
    EXPECT_EQ(0, result(oa));
    EXPECT_EQ(0, result(ob));
    EXPECT_EQ(a, readFile(fsRoot() + "/two/a.bin"));
    EXPECT_EQ(b, readFile(fsRoot() + "/two/b.bin"));
}
} // namespace

namespace
{
// The running boot image is a one-byte file of the peer core: the job runs
// on node "hu-omap" and reads it from "hu-jacinto", whose QNET prefix is
// the configuration's, as on the unit.
class BootImages : public HuJobsTest
{
protected:
    // Set in the constructor because HuJobsTest::SetUp() builds the world from these values.
    BootImages()
    {
        mTopology = "node hu-omap 1\nnode hu-jacinto 2\nlink hu-omap hu-jacinto\n";
        mNode = "hu-omap";
    }
    void SetUp() override
    {
        // The base runs first, as it resets the configuration and could drop prefixes set before
        // it. TearDown goes the other way and restores the prefixes before the base ends the
        // world.
        HuJobsTest::SetUp();
        mSavedPrefix = CGSwdlDevCtrlConfig::getJacintoPrefix().getBuffer();
        mSavedOwn = CGSwdlDevCtrlConfig::getIntelOmapPrefix().getBuffer();
        CGSwdlDevCtrlConfig::setJacintoPrefix("/net/hu-jacinto/");
        CGSwdlDevCtrlConfig::setIntelOmapPrefix("/");
    }
    void TearDown() override
    {
        CGSwdlDevCtrlConfig::setJacintoPrefix(mSavedPrefix.c_str());
        CGSwdlDevCtrlConfig::setIntelOmapPrefix(mSavedOwn.c_str());
        HuJobsTest::TearDown();
    }
    std::string boloFile() { return world().nodeDir("hu-jacinto") + "/shm/JacintoBolo.info"; }
    // The file holds the number itself as one byte: the value 1, not the character '1'.
    void running(char image) { writeFile(boloFile(), std::string(1, image)); }
    std::string mSavedPrefix;
    std::string mSavedOwn;
};

TEST_F(BootImages, TheImageThatDoesNotRunIsWritten)
{
    std::string const root = fsRoot();
    // With image 1 running, "sda1" in the target path becomes "sda2"; with image 2 running, "sda2"
    // becomes "sda1". The copy thus goes to the partition of the image that does not run.
    swdljobtest::tParams const parts = {
        {"Tag", "FIL"}, {"CPU", "Jacinto"}, {"BootPartition1", "sda1"}, {"BootPartition2", "sda2"}};
    running(1);
    EXPECT_EQ(0, run(object("img", parts, "/fs/sda1/boot", "p.bin"), "FIL"));
    EXPECT_EQ("img", readFile(root + "/fs/sda2/boot/p.bin"));
    EXPECT_FALSE(fs::exists(root + "/fs/sda1"));
    running(2);
    EXPECT_EQ(0, run(object("img2", parts, "/fs/sda2/boot", "p.bin"), "FIL"));
    EXPECT_EQ("img2", readFile(root + "/fs/sda1/boot/p.bin"));

    // A loader image for the running boot image is left alone.
    running(1);
    // The result is 0 although nothing is written, so only the missing file tells that the job
    // skipped the image.
    EXPECT_EQ(0,
              run(object("l", {{"Tag", "FIL"}, {"CPU", "Jacinto"}, {"FsImageType", "Bolo1"}}, "/ifs", "x.ifs"), "FIL"));
    EXPECT_FALSE(fs::exists(root + "/ifs/x.ifs"));
    EXPECT_EQ(
        0, run(object("l2", {{"Tag", "FIL"}, {"CPU", "Jacinto"}, {"FsImageType", "Bolo2"}}, "/ifs", "x.ifs"), "FIL"));
    EXPECT_EQ("l2", readFile(root + "/ifs/x.ifs"));
    running(2);
    // Plain "Bolo" names no image: the job puts the number of the one that does not run into the
    // file name, so with image 2 running "y.ifs" becomes "y1.ifs".
    EXPECT_EQ(0,
              run(object("b", {{"Tag", "FIL"}, {"CPU", "Jacinto"}, {"FsImageType", "Bolo"}}, "/ifs", "y.ifs"), "FIL"));
    EXPECT_EQ("b", readFile(root + "/ifs/y1.ifs"));
    EXPECT_FALSE(fs::exists(root + "/ifs/y.ifs"));

    // An image number the unit does not know, or none, cannot be placed.
    running(3);
    EXPECT_EQ(0x3017, run(object("z", parts, "/fs/sda1/boot", "z.bin"), "FIL"));
    fs::remove(boloFile());
    EXPECT_EQ(0x3017, run(object("z", parts, "/fs/sda1/boot", "z.bin"), "FIL"));
    EXPECT_FALSE(fs::exists(root + "/fs/sda2/boot/z.bin"));
    EXPECT_FALSE(fs::exists(root + "/fs/sda1/boot/z.bin"));
    // Nothing of it went to the peer's files.
    EXPECT_FALSE(fs::exists(world().fsRoot("hu-jacinto") + "/fs"));
}
} // namespace

namespace
{
// Device nodes served by the software download's model host.
class DeviceNodes : public HuJobsTest
{
};

TEST_F(DeviceNodes, RecordingRefusingAndHalfTakingDevices)
{
    std::string const board = world().dir() + "/swdl.board";
    writeFile(board, "device scripted /dev/swdl/rec\n"
                     "device scripted /dev/swdl/refuse\n"
                     "device half-sink /dev/swdl/half\n");
    devsim::test::HostProcess host(world(), "local",
                                   {plat::test::World::binary("swdl-sim"), "--board", "swdl", "--file", board});
    ASSERT_TRUE(host.ready());
    ASSERT_EQ("ok", host.command("fault busy /dev/swdl/refuse req=dev-w count=always"));
    std::string const log = devsim::test::logPath(world(), "local", "swdl");

    EXPECT_EQ(0, run(object("", {{"Device", "/dev/swdl/rec"}, {"Data", "mode=2"}}), "DEVCTL_x"));
    // 6D6F64653D32 is "mode=2" in hexadecimal.
    EXPECT_TRUE(devsim::test::logHasInOrder(log, {"dev-w /dev/swdl/rec data=6D6F64653D32"}));
    EXPECT_EQ(0x3017, run(object("", {{"Device", "/dev/swdl/refuse"}, {"Data", "x"}}), "DEVCTL_x"));
    // A device that took part of the text did not get it.
    EXPECT_EQ(0x3017, run(object("", {{"Device", "/dev/swdl/half"}, {"Data", "abcdefgh"}}), "DEVCTL_x"));
    // Four of the eight bytes arrived: 61626364 is "abcd". The short write gives the same 0x3017
    // as the refused one.
    EXPECT_TRUE(devsim::test::logHasInOrder(log, {"dev-w /dev/swdl/half data=61626364"}));
    EXPECT_EQ(0, host.stop());
}
} // namespace

namespace
{
class FileSource : public HuJobsTest
{
};

TEST_F(FileSource, ASourceThatShrinksKeepsThePartWritten)
{
    std::string const root = fsRoot();
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The pattern repeats after 251 bytes, which divides no power-of-two block size, so a
        // block missing or out of place would show.
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    writeFile(root + "/src/big.bin", bytes);
    swdljobtest::CRecordingFile* const file = keep(new swdljobtest::CRecordingFile("FIL", "/src/", "big.bin", "/dst"));
    file->setParams({{"Tag", "FIL"}});
    // The object knows its size; then the source loses its tail.
    EXPECT_EQ(100000u, file->getByteSize());
    fs::resize_file(root + "/src/big.bin", 40000);
    post(file, "FIL");
    // The job ends with an error, yet the 40000 bytes it could read stay in the target.
    EXPECT_EQ(0x1200, result(file));
    EXPECT_EQ(bytes.substr(0, 40000), readFile(root + "/dst/big.bin"));
}
} // namespace

namespace
{
class RealPause : public HuJobsTest
{
};

// The one test on the file layer's real pause: ten attempts, nine pauses.
TEST_F(RealPause, AMissingDeviceIsTriedTenTimes)
{
    // Must come after SetUp, which sets the pause to 1 ms; the next test's SetUp shortens it
    // again.
    CZySWDLFileAccessHelper::setRetryPauseMs(CZySWDLFileAccessHelper::DEFAULT_RETRY_PAUSE_MS);
    tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
    EXPECT_EQ(0x3011, run(object("", {{"Device", "/dev/shmem/nosuch"}, {"Data", "x"}}), "DEVCTL_x", 30000));
    // The bound of 9000 ms rests on a pause of 1000 ms. Only the lower side is checked here, since
    // a loaded machine may take longer.
    EXPECT_GE(CGSwdlToolbox::getMonotonicMs() - start, 9000u);
    EXPECT_EQ(1, slog("attempt=10", true));
}
} // namespace
