// Temporary files: the file writer's jobs on a real executor, the module
// handler's file objects in a fresh world node, and what a crafted or failed
// file costs.
#include "ModulesTestSupport.hpp"

#include <swdl_modules/FileBlockStreamer.hpp>
#include <swdl_modules/FileClosedEvent.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
using namespace swdlmod;

// Checks what file containers and file jobs leave on disk, in the error list and in the recording
// cores. Writing runs apart from the test thread, so tests queue their input, poll with waitUntil
// and read the owner's state through inService. The code under test names files below /dev/shmem,
// while the tests look at the same files below shm(), inside the world node's folder. CClosedLog
// gathers the close events, and sentTo and errorListed wait for the two possible ends of a module:
// a request to its core or an error.
std::string readFile(std::string const& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned modeOf(std::string const& path)
{
    struct stat st;
    // The mask drops the file type bits and leaves at most 0xFFF, so the 0xFFFF of a failed stat
    // can never equal an expected mode.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

class CClosedLog : public IFileClosedEventConsumer
{
public:
    void processFileClosedEvent(CFileClosedEvent const& event) override
    {
        // Events arrive on the service thread while the test thread polls events(), hence the lock
        // on both sides.
        std::lock_guard<std::mutex> const guard(mLock);
        mEvents.push_back(event.getData().moduleId);
    }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        // Returns a copy made under the lock, so the caller can compare it while further events
        // come in.
        return mEvents;
    }

private:
    std::mutex mLock;
    std::vector<int> mEvents;
};

class TempFiles : public ModulesTest
{
protected:
    bool sentTo(CRecordingCore& core, int n)
    {
        // n is the total since the start of the test, not the number of new requests; a test with
        // several modules has to count up.
        return fwtest::waitUntil([&] { return core.count() >= n; });
    }
    bool errorListed(tZyUInt32 code)
    {
        return fwtest::waitUntil(
            [&]
            {
                // Starts from false at each poll and scans the whole list, so the code may stand
                // anywhere among other errors.
                bool found = false;
                inService(
                    [&]
                    {
                        for (tZyUInt32 e : owner.errorList())
                        {
                            found = found || e == code;
                        }
                    });
                return found;
            });
    }
};

TEST_F(TempFiles, StreamerJobsWriteInOrderAndEveryClosePostsItsEvent)
{
    // The file writer of the module handler is not used here: an executor
    // of its own on the service thread, whose events come back there.
    std::unique_ptr<CZyJobExecutor> writer;
    std::unique_ptr<CClosedLog> log;
    inService(
        [&]
        {
            log.reset(new CClosedLog());
            // Registered before the first job is queued, so that no close event can be missed.
            CFileClosedEvent::addListener(*log);
            writer.reset(new CZyJobExecutor("EvB", true));
            char const* const path = "/dev/shmem/tree/of/dirs/blocks.bin";
            for (char const* block : {"one,", "two,", "three"})
            {
                writer->execute(new CFileBlockStreamer(path, bufferOf(block)), 127);
            }
            // This constructor form, with a module id and no data, is the close job; the id is
            // what comes back in the event.
            writer->execute(new CFileBlockStreamer(5, path, false), 127);
            // Nothing was written to this path before: the close still posts its event, but must
            // not create the file.
            writer->execute(new CFileBlockStreamer(6, "/dev/shmem/never-opened.bin", false), 127);
        });
    // The first close was queued behind the three blocks, so once its event is here all 4 + 4 + 5
    // = 13 bytes can be read back.
    ASSERT_TRUE(fwtest::waitUntil([&] { return log->events().size() >= 2; }));
    EXPECT_EQ((std::vector<int>{5, 6}), log->events());
    EXPECT_EQ("one,two,three", readFile(shm() + "/tree/of/dirs/blocks.bin"));
    EXPECT_EQ(0600u, modeOf(shm() + "/tree/of/dirs/blocks.bin"));
    EXPECT_EQ(0700u, modeOf(shm() + "/tree/of"));
    EXPECT_FALSE(std::filesystem::exists(shm() + "/never-opened.bin"));
    // The module handler hears both too; it knows neither module.
    EXPECT_EQ(2, logged("processFileClosedEvent -- dont find the desired module"));

    // A module that has no object yet: its event changes nothing.
    header(7, 1, "Name=app;CPU=Intel;");
    inService([&] { writer->execute(new CFileBlockStreamer(7, "/dev/shmem/none.bin", false), 127); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return log->events().size() >= 3; }));
    EXPECT_TRUE(fwtest::waitUntil([&] { return logged("there are no dataobject in this module") == 1; }));

    inService(
        [&]
        {
            // The executor goes first so that none of its jobs can post later; the listener is
            // then removed before the object it refers to is freed.
            writer.reset();
            CFileClosedEvent::removeListener(*log);
            log.reset();
        });
}

TEST_F(TempFiles, FileContainersOfAModuleFillOneTemporaryFileInOrder)
{
    header(1, 2, "Name=app;CPU=Intel;");
    fileData(1, 1, "first-");
    // One of two containers has arrived, so the object is still open and no request may go out
    // yet.
    EXPECT_EQ(std::vector<int>{SModuleDataObject::WRITING}, states(1));
    fileData(1, 2, "second");
    ASSERT_TRUE(sentTo(owner.intel, 1));
    EXPECT_EQ("first-second", readFile(shm() + "/0.file"));
    EXPECT_EQ(0600u, modeOf(shm() + "/0.file"));
    std::vector<SRequest> const r = owner.intel.requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(1u, r[0].object.type);
    EXPECT_EQ("/dev/shmem/0.file", param(r[0].object.parameters, "SourcePath"));
    EXPECT_EQ("", param(r[0].object.parameters, "MountPoint"));
    // Only the last container closed the file.
    EXPECT_EQ(1, logged("call CoreDelivery because a file dataobject is now ready"));

    // The next name; the Jacinto slave reaches the file through the
    // master's node.
    header(2, 1, "Name=fs;CPU=Jacinto;");
    fileData(2, 1, "j");
    ASSERT_TRUE(sentTo(owner.jacinto, 1));
    SRequest const j = owner.jacinto.requests()[0];
    EXPECT_EQ("/dev/shmem/1.file", param(j.object.parameters, "SourcePath"));
    EXPECT_EQ("/net/hu-master/", param(j.object.parameters, "MountPoint"));

    // The slave's deletion deletes the file.
    created(owner.intel, 1, 0x21);
    deleted(0x21);
    EXPECT_TRUE(fwtest::waitUntil([&] { return !std::filesystem::exists(shm() + "/0.file"); }));
    // Counts module 1 only: its header text has 19 bytes and its blocks 6 each, every container
    // counting 9 more, so 28 + 15 + 15 = 58. Module 2 still has its object and adds nothing.
    EXPECT_EQ((19u + 9u) + (6u + 9u) + (6u + 9u), owner.delivered);
}

TEST_F(TempFiles, AGivenPathIsKeptAndAStaleFileLosesItsTail)
{
    std::filesystem::create_directories(shm());
    // The old content has 27 bytes. If the writer did not cut the file when opening it, 24 of them
    // would still follow "new".
    std::ofstream(shm() + "/0.file") << "an old and much longer file";
    header(1, 1, "Name=a;CPU=Omap;SourcePath=/dev/shmem/sub/x.bin;");
    fileData(1, 1, "xyz");
    header(2, 1, "Name=b;CPU=Jacinto;");
    fileData(2, 1, "new");
    ASSERT_TRUE(sentTo(owner.omap, 1));
    ASSERT_TRUE(sentTo(owner.jacinto, 1));
    EXPECT_EQ("/dev/shmem/sub/x.bin", param(owner.omap.requests()[0].object.parameters, "SourcePath"));
    EXPECT_EQ("xyz", readFile(shm() + "/sub/x.bin"));
    EXPECT_EQ(0700u, modeOf(shm() + "/sub"));
    // Module 2 gets the first generated name although it comes second: a path given in the header
    // uses up no number.
    EXPECT_EQ("/dev/shmem/0.file", param(owner.jacinto.requests()[0].object.parameters, "SourcePath"));
    EXPECT_EQ("new", readFile(shm() + "/0.file"));
}

TEST_F(TempFiles, APathOutsideTheTemporaryDirectoryDropsTheModule)
{
    // In order: another directory, a parent segment, an empty segment, a dot segment, no file
    // name, a relative path and a trailing slash.
    char const* const refused[] = {"/etc/x",      "/dev/shmem/../x", "/dev/shmem//x", "/dev/shmem/./x",
                                   "/dev/shmem/", "dev/shmem/x",     "/dev/shmem/x/"};
    tZyUInt16 id = 1;
    for (char const* path : refused)
    {
        EXPECT_FALSE(CHeaderModuleHandler::isAcceptedSourcePath(path)) << path;
        header(id, 1, std::string("Name=a;CPU=Intel;SourcePath=") + path + ";");
        fileData(id, 1, "data");
        EXPECT_FALSE(moduleListed(id)) << path;
        ++id;
    }
    // The array length gives the expected count: seven refused paths, seven equal errors and
    // nothing else.
    EXPECT_EQ(std::vector<tZyUInt32>(sizeof refused / sizeof refused[0], 0x3030u), owner.errorList());
    EXPECT_EQ(0, owner.intel.count());
    EXPECT_EQ(0, logged("We have to write to a file or delete it"));
    EXPECT_FALSE(std::filesystem::exists(world().fsRoot("local") + "/etc/x"));

    // The prefix "/dev/shmem/" has 11 characters, so 244 more make 255, the longest path accepted;
    // one more character makes 256 and is refused.
    std::string const longest = "/dev/shmem/" + std::string(255 - 11, 'n');
    EXPECT_TRUE(CHeaderModuleHandler::isAcceptedSourcePath(longest.c_str()));
    EXPECT_FALSE(CHeaderModuleHandler::isAcceptedSourcePath((longest + "n").c_str()));
    // Two dots are refused only as a whole segment; a name that merely begins with them passes.
    EXPECT_TRUE(CHeaderModuleHandler::isAcceptedSourcePath("/dev/shmem/a/..b/c.d"));
}

TEST_F(TempFiles, AFileTooLargeForItsLimitIsReportedAndNotSent)
{
    // A write beyond the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit limited = old;
    // Only the soft limit is lowered, to 4 MiB, so the old value can be put back later. The first
    // block has 5 MiB and cannot fit.
    limited.rlim_cur = 4u << 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    header(1, 2, "Name=big;CPU=Intel;");
    fileData(1, 1, std::string(5u << 20, 'b'));
    fileData(1, 2, "tail");
    // Kept in a variable rather than asserted at once: a failing ASSERT leaves the test, and the
    // process would keep the lowered limit.
    bool const listed = errorListed(0x302A);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(moduleListed(1));
    EXPECT_EQ(0, owner.intel.count());
    EXPECT_TRUE(fwtest::waitUntil([&] { return !std::filesystem::exists(shm() + "/0.file"); }));
}

TEST_F(TempFiles, AFolderThatIsALinkIsRefused)
{
    struct Case
    {
        char const* link; // below the node's folder
        char const* header;
    } const cases[] = {
        {"/shm/sub", "Name=a;CPU=Omap;SourcePath=/dev/shmem/sub/x.bin;"},
        {"/shm", "Name=a;CPU=Omap;"},
    };
    tZyUInt16 id = 1;
    for (Case const& c : cases)
    {
        std::string const elsewhere = world().nodeDir("local") + "/elsewhere";
        // Clears what the previous case left, so that the link can take the place of shm itself.
        std::filesystem::remove_all(shm());
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(std::filesystem::path(world().nodeDir("local") + c.link).parent_path());
        std::filesystem::create_directory_symlink(elsewhere, world().nodeDir("local") + c.link);
        header(id, 1, c.header);
        fileData(id, 1, "data");
        ASSERT_TRUE(fwtest::waitUntil(
            [&]
            {
                std::size_t failures = 0;
                inService([&] { failures = owner.errorList().size(); });
                // Each case adds exactly one error and id starts at 1, so the list length equals
                // id once this case has failed.
                return failures == id;
            }))
            << c.link;
        EXPECT_FALSE(moduleListed(id)) << c.link;
        // Nothing may have been written through the link into its target.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.link;
        // Removes the link itself, not the folder it points to.
        std::filesystem::remove(world().nodeDir("local") + c.link);
        ++id;
    }
    EXPECT_EQ(std::vector<tZyUInt32>(sizeof cases / sizeof cases[0], 0x1200u), owner.errorList());
    EXPECT_EQ(0, owner.omap.count());
}

TEST_F(TempFiles, AFileIsBoundByTheFreeSpaceLessTheReserve)
{
    std::uint64_t const reserve = 16u << 20;
    std::uint64_t const room = 3u << 20;
    // Writes one number, 16 MiB + 3 MiB = 19922944. It is set once before the loop, so each case
    // starts with the same 3 MiB of room.
    std::ofstream(world().nodeDir("local") + "/free-memory") << reserve + room << "\n";
    struct
    {
        char const* what;
        std::vector<std::size_t> blocks;
        bool taken;
    } const cases[] = {
        {"the room whole", {1u << 20, 2u << 20}, true},
        {"a byte short of it", {2u << 20, (1u << 20) - 1}, true},
        {"a byte over it", {2u << 20, (1u << 20) + 1}, false},
        {"zeros without end", {1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20}, false},
    };
    tZyUInt16 id = 1;
    int sent = 0;
    std::size_t refused = 0;
    for (auto const& c : cases)
    {
        // Module ids start at 1 and generated names at 0. This holds only because each case,
        // refused ones included, takes one name.
        std::string const path = shm() + "/" + std::to_string(id - 1) + ".file";
        header(id, static_cast<tZyUInt16>(c.blocks.size()), "Name=a;CPU=Intel;");
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
        {
            fileData(id, static_cast<tZyUInt16>(i + 1), std::string(c.blocks[i], '\0'));
        }
        if (c.taken)
        {
            ASSERT_TRUE(sentTo(owner.intel, ++sent)) << c.what;
            std::size_t total = 0;
            for (std::size_t b : c.blocks)
                total += b;
            EXPECT_EQ(total, std::filesystem::file_size(path)) << c.what;
            created(owner.intel, id, 0x40 + id); // the next module may go
        }
        else
        {
            ++refused;
            ASSERT_TRUE(fwtest::waitUntil(
                [&]
                {
                    std::size_t full = 0;
                    inService(
                        [&]
                        {
                            // Counts all 0x302A entries so far, because errors of earlier cases
                            // stay in the list; a plain search would succeed at once for the
                            // second refused case.
                            for (tZyUInt32 e : owner.errorList())
                                full += e == 0x302A ? 1 : 0;
                        });
                    return full == refused;
                }))
                << c.what;
            EXPECT_FALSE(moduleListed(id)) << c.what;
            EXPECT_TRUE(fwtest::waitUntil([&] { return !std::filesystem::exists(path); })) << c.what;
        }
        ++id;
    }
    EXPECT_EQ(sent, owner.intel.count());
}

TEST_F(TempFiles, AFileThatCannotBeOpenedIsAMediumFailure)
{
    // A directory already stands at the file's path, so opening it for writing fails. The path
    // itself is acceptable, hence 0x1200 and not the 0x3030 of a refused path.
    std::filesystem::create_directories(shm() + "/taken");
    header(1, 1, "Name=a;CPU=Omap;SourcePath=/dev/shmem/taken;");
    fileData(1, 1, "data");
    ASSERT_TRUE(errorListed(0x1200));
    EXPECT_FALSE(moduleListed(1));
    EXPECT_EQ(0, owner.omap.count());
}
} // namespace
