// The page writer: attach results, the size limit, the change id, creating
// the page, and readers in other processes that only ever see whole images.
#include "PageImages.hpp"

#include <pagemirror/SysetPageUpd.h>

#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{

using Bytes = std::vector<uint8_t>;

// Gives each test a world of its own, whose shared memory objects are files under the "local"
// node. Tests can thus check the page through the file, apart from the mapping the writer uses.
struct WriterTest : ::testing::Test
{
    World world;

    void SetUp() override
    {
        // logged() reads this node's log, so it is switched on before a test calls the writer.
        world.enableSlog("local");
        world.enter();
    }

    // Object names bring their own slash: "/sysetpage" ends up as ".../shm/sysetpage".
    std::string shmPath(const std::string& name) const { return world.nodeDir("local") + "/shm" + name; }

    Bytes pageBytes(const std::string& name) const
    {
        // A missing file gives an empty vector, so a comparison with an expected image fails
        // instead of throwing.
        std::ifstream f(shmPath(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // A further attach to the writer's access object, through which tests see the change id and
    // the time stamp. EXPECT doesn't stop on failure, so callers assert that the result isn't
    // null.
    SysetShAccObj* accessObject()
    {
        SysetShAccObj* obj = nullptr;
        EXPECT_EQ(0, SysetShAccObj_attach("/sysetpage-lock", &obj));
        return obj;
    }

    // Searches all records since the test began, so a match doesn't tell which call logged it;
    // tests look for texts that only one step can produce.
    bool logged(const std::string& text) const
    {
        for (const auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// An image with one entry of the given value length.
Bytes imageOfSize(uint32_t total)
{
    // The head takes 9 bytes, so total must be at least 9 or the subtraction wraps. For a total of
    // 100 the value has 91 bytes.
    const uint32_t len = total - 9;
    Bytes img(std::max<uint32_t>(total, 9), 0x5A);
    // One leading byte, the table's size 6 in two bytes, then the table's single entry: a
    // four-byte id and a two-byte value length, low byte first. A total of 8192 gives the length
    // 8183, stored as F7 1F.
    const uint8_t head[] = {0x01, 0x06, 0x00, 0x02, 0x00, 0x00, 0xC0, uint8_t(len), uint8_t(len >> 8)};
    std::copy(std::begin(head), std::end(head), img.begin());
    return img;
}

} // namespace

TEST_F(WriterTest, CreatePageMakesZeroBytesAndLeavesAnExistingPageAlone)
{
    ASSERT_EQ(0, SysetPageUpd_createPage("/sysetpage"));
    struct stat st;
    ASSERT_EQ(0, ::stat(shmPath("/sysetpage").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u);
    EXPECT_EQ(Bytes(8192, 0), pageBytes("/sysetpage"));

    ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    const Bytes img = imageOfSize(100);
    ASSERT_EQ(0, SysetPageUpd_write(img.data()));
    // 1 means the page was already there, and its image must survive. Only an error is below zero,
    // so a caller can accept both 0 and 1.
    EXPECT_EQ(1, SysetPageUpd_createPage("/sysetpage"));
    EXPECT_TRUE(std::equal(img.begin(), img.end(), pageBytes("/sysetpage").begin()));
    EXPECT_EQ(-1, SysetPageUpd_createPage(""));
}

TEST_F(WriterTest, WritesUpToAFullPageAndRaisesTheChangeId)
{
    ASSERT_EQ(0, SysetPageUpd_createPage("/sysetpage"));
    const Bytes full = imageOfSize(8192);
    // a refused attach leaves nothing mapped from before
    EXPECT_EQ(6, SysetPageUpd_attachShMemInternal("", "/sysetpage-lock"));
    EXPECT_EQ(1, SysetPageUpd_write(full.data())) << "not attached";
    // Still not attached, yet the result is 6 and not 1: the null image is noticed first.
    EXPECT_EQ(6, SysetPageUpd_write(nullptr));
    ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    SysetShAccObj* obj = accessObject();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(0u, obj->changeId);
    // Cleared so that the time check below can pass only if the write sets a new stamp.
    obj->timeStamp = 0;

    // Taken before the write; both may fall in the same second, hence "greater or equal" below.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_EQ(0, SysetPageUpd_write(full.data()));
    EXPECT_EQ(1u, obj->changeId);
    EXPECT_GE(obj->timeStamp, before);
    EXPECT_EQ(full, pageBytes("/sysetpage"));
    EXPECT_TRUE(logged("F=SysetPageUpd_write()] INFO: New sysetpage size: 8192 ( max size: 8192 ) "));
    EXPECT_TRUE(logged("INFO: Old changeID: 0, new changeID: 1"));

    // One byte over the limit, where the image before it fitted exactly.
    const Bytes over = imageOfSize(8193);
    EXPECT_EQ(5, SysetPageUpd_write(over.data()));
    // a table that alone runs past the page is refused before it is walked
    Bytes hugeTable(8192, 0);
    // Bytes 1 and 2 give a table size of 65535; walking that table would read far beyond this
    // 8192-byte vector.
    hugeTable[0] = 1;
    hugeTable[1] = 0xFF;
    hugeTable[2] = 0xFF;
    EXPECT_EQ(5, SysetPageUpd_write(hugeTable.data()));
    // Neither refused write may raise the change id or touch the page.
    EXPECT_EQ(1u, obj->changeId);
    EXPECT_EQ(full, pageBytes("/sysetpage"));

    const Bytes small = imageOfSize(20);
    ASSERT_EQ(0, SysetPageUpd_write(small.data()));
    EXPECT_EQ(2u, obj->changeId);
    const Bytes page = pageBytes("/sysetpage");
    EXPECT_TRUE(std::equal(small.begin(), small.end(), page.begin()));
    // Byte 20 is the first one behind the small image and still holds 0x5A from the full one;
    // clearing the rest of the page would leave 0 there.
    EXPECT_EQ(full[20], page[20]) << "only the image's own bytes are written";
}

TEST_F(WriterTest, AttachNeedsAnExistingFullPage)
{
    EXPECT_EQ(6, SysetPageUpd_attachShMemInternal("", "/sysetpage-lock"));
    EXPECT_EQ(6, SysetPageUpd_attachShMemInternal(nullptr, "/sysetpage-lock"));
    // Both names are refused before anything is opened: no shm_open message, and no lock object on
    // disk.
    EXPECT_FALSE(logged("shm_open"));
    struct stat st;
    EXPECT_NE(0, ::stat(shmPath("/sysetpage-lock").c_str(), &st)) << "the access object was not touched";

    EXPECT_EQ(1, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    EXPECT_TRUE(
        logged("] WARNING: shm_open('/sysetpage'): failed as shared memory object does not exist, to be created"));
    EXPECT_NE(0, ::stat(shmPath("/sysetpage").c_str(), &st)) << "the writer does not create the page";

    // A page of half the size, made by hand, is refused with the same 1 as a missing one.
    const int fd = plat_shm_open("/sysetpage", O_RDWR | O_CREAT, 0640);
    ASSERT_NE(-1, fd);
    ASSERT_EQ(0, ::ftruncate(fd, 4096));
    ::close(fd);
    EXPECT_EQ(1, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    // 5000 bytes would run past the 4096-byte page if the refused attach had left it mapped.
    const Bytes img = imageOfSize(5000);
    EXPECT_EQ(1, SysetPageUpd_write(img.data())) << "nothing stays mapped";

    ASSERT_EQ(0, ::truncate(shmPath("/sysetpage").c_str(), 8192));
    // The page is now good and only the lock's name is bad, which gives 2. The write below answers
    // 2 as well, not the 1 of a missing page.
    EXPECT_EQ(2, SysetPageUpd_attachShMemInternal("/sysetpage", ""));
    EXPECT_EQ(2, SysetPageUpd_write(img.data()));
    ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    EXPECT_EQ(0, SysetPageUpd_write(img.data()));
}

TEST_F(WriterTest, AWriteAfterAWriterDiedHoldingTheLockWarnsAndWritesTheWholeImage)
{
    ASSERT_EQ(0, SysetPageUpd_createPage("/sysetpage"));
    ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    auto holder =
        world.spawn("local", {World::binary("cfgpage_accobj"), "attach:/sysetpage-lock", "wrlock", "inc", "hold"});
    // Wait for this line before the kill: it shows that the holder has the write lock and has
    // raised the change id to 1.
    ASSERT_TRUE(holder->expect("changeid 1"));
    ASSERT_TRUE(holder->kill(SIGKILL));
    // The holder must be gone before the write starts, or the lock would still have a living
    // owner.
    ASSERT_NE(-1, holder->wait());
    const Bytes img = fullPageImage(1);
    ASSERT_EQ(0, SysetPageUpd_write(img.data()));
    EXPECT_TRUE(logged("F=SysetPageUpd_write()] WARNING: previous writer died holding the page lock"));
    // The dead holder's change id 1 is kept and counted on from, not reset.
    EXPECT_TRUE(logged("Old changeID: 1, new changeID: 2"));
    EXPECT_EQ(img, pageBytes("/sysetpage"));
    SysetShAccObj* obj = accessObject();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(0, SysetShAccObj_timedLockROnly(obj, 1)) << "the lock was released";
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
}

TEST_F(WriterTest, ReadersInOtherProcessesCopyOnlyWholeImages)
{
    ASSERT_EQ(0, SysetPageUpd_createPage("/sysetpage"));
    ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
    // Two different full-page images, so that a copy mixing both can be told from either.
    const Bytes images[2] = {fullPageImage(0), fullPageImage(1)};
    // Written before the readers start, so that they never meet the zero bytes of a new page.
    ASSERT_EQ(0, SysetPageUpd_write(images[0].data()));

    std::vector<std::unique_ptr<Process>> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(world.spawn("local", {World::binary("pagemirror_page_pagereader"), "/sysetpage",
                                                "/sysetpage-lock", "2000", "100", "30"}));
    // All readers must be ready before the first "go", so that they run at the same time.
    for (auto& r : readers)
        ASSERT_TRUE(r->expect("ready"));
    for (auto& r : readers)
        ASSERT_TRUE(r->writeLine("go"));
    // Write alternately until every reader has finished (bounded by the readers' own limit).
    int writes = 0;
    while (std::any_of(readers.begin(), readers.end(), [](std::unique_ptr<Process>& r) { return r->running(); }) &&
           writes < 2000000)
    {
        // The count is raised first, so the loop starts with images[1] after the images[0] written
        // above, and each write changes the page.
        ASSERT_EQ(0, SysetPageUpd_write(images[++writes % 2].data()));
    }
    for (auto& r : readers)
    {
        std::string line;
        ASSERT_TRUE(r->expect("done ", &line));
        long copies = 0, torn = -1, changes = 0;
        ASSERT_EQ(3, std::sscanf(line.c_str(), "done copies=%ld torn=%ld changes=%ld", &copies, &torn, &changes))
            << line;
        EXPECT_EQ(0, torn) << line;
        EXPECT_GE(copies, 2000) << line;
        // No torn copies would prove nothing on a page at rest; the changes seen show that the
        // reader copied while the writer was working.
        EXPECT_GE(changes, 100) << "the reader ran out of time before it saw the writer at work: " << line;
    }
}
