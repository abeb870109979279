/*
 * Pins the persistence file format byte by byte and checks how the handler reads, writes and
 * deletes such files. A file is a checksum, a content length and the content: version, reserved
 * bytes, then a run of records. The fixture builds these bytes by hand and feeds them to a new
 * handler, or fills a space under the handler's lock and compares the file it writes. A failed
 * read has to leave the space as it was, which a marker item shows. Further tests cover handlers
 * without a file, lock tokens and the checksum list.
 */
#include "PersTestKit.hpp"

#include <corekit/ZyCRC.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace
{
// Takes the bytes as they lie in memory, so the result is low byte first only on a little-endian
// host.
std::string le32(tZyUInt32 v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

const char* const kReserved = "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 "
                              "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 "
                              "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 "
                              "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 "
                              "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 "
                              "12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78 12 34 56 78";

std::string content(const char* version, std::string const& records)
{
    return persHex(version) + persHex(kReserved) + records;
}
// A 3.0.0 file carries the fixed checksum.
std::string frame300(std::string const& records, tZyUInt32 checksum = CPersChecksum::sFixedChecksumV300)
{
    std::string const c = content("03 00 00 00 00 00", records);
    // The length counts the content only, without the eight bytes of checksum and length.
    return le32(checksum) + le32(static_cast<tZyUInt32>(c.size())) + c;
}
std::string frame301(std::string const& records)
{
    std::string const c = content("03 00 00 00 01 00", records);
    CZyCRC crc(CZyCRC::CRC32);
    // The checksum covers version, reserved bytes and records, but not the length word.
    crc.addBytes(reinterpret_cast<const unsigned char*>(c.data()), static_cast<unsigned int>(c.size()));
    return le32(crc.getCRC()) + le32(static_cast<tZyUInt32>(c.size())) + c;
}

// The client that makes the changes. The writer in written() uses sFileOrigin, so what kClient
// changes is new to it.
const tZyUInt8 kClient = 2;

struct FormatFixture : ::testing::Test
{
    PersWorld w;
    // Takes a pointer into w, so w is declared first and destroyed after it.
    CIoHandlerNorGuardianHolder holder{&w.config};
    ZyTrackedRef ref;
    std::string path;

    void SetUp() override { path = fresh(); }
    // A new handler of ("App", "If") slot 2.
    std::string fresh()
    {
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The new handler
        // replaces the one in ref.
        EXPECT_TRUE(createIoHandler(ref, holder, persKey("App", "If"), 2));
        return nor()->guardian()->finalPath(nor()->index()).c_str();
    }
    CIoHandlerNor* nor() { return ref.as<CIoHandlerNor>(); }
    // Reads bytes as the file with a fresh handler whose space holds one marker item.
    int readBytes(std::string const& bytes)
    {
        fresh();
        PersWorld::writeFile(path, bytes);
        // The reader also checks the stored length against the size in the guardian's table, so
        // the table has to learn of a file written without the handler.
        nor()->guardian()->setSize(nor()->index(), static_cast<int>(bytes.size()));
        // A read that succeeds replaces this item, one that fails has to leave it; markerOnly()
        // tells which.
        withSpace([](CIoSpace& s)
                  { s.put(99, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("keep"), kClient); });
        return nor()->read();
    }
    bool markerOnly()
    {
        bool only = false;
        withSpace(
            [&](CIoSpace& s)
            {
                CZyBuffer b;
                only = s.count() == 1 && s.get(0)->id() == 99 && (s.get(0)->getData(b, 8), persBytes(b) == "keep");
            });
        return only;
    }
    template <class F> void withSpace(F f)
    {
        // getSpace() takes the token of the current lock. An ASSERT that fails inside f returns
        // from f only, so unlock() still runs.
        tZyUInt32 const token = nor()->lock();
        f(*nor()->getSpace(token));
        nor()->unlock(token);
    }
    std::string written(CIoSpace& s, bool force)
    {
        CZyByteStream out;
        // A pass also marks what it wrote as seen by the file writer, so a second call without
        // force gives only later changes.
        session2Stream(out, s, CIoHandler::sFileOrigin, force);
        return std::string(reinterpret_cast<const char*>(out.getData()), out.getLength());
    }
};

// Element 0: data, flag 0; element 1: record, flag 1; element 2: default.
void fillAllKinds(CIoSpace& s)
{
    CIoElement* d = s.put(0x11223344, 0, CIoElement::TYPE_DATA, kClient);
    SIoVersion v;
    v.v[0] = 1;
    v.v[1] = 2;
    v.v[2] = 3;
    d->setMeta(v, 7, 0x1234, kClient);
    d->setData(persBuffer("AB"), kClient);
    CIoElement* r = s.put(0x10, 1, CIoElement::TYPE_RECORD, kClient);
    SIoVersion rv;
    rv.v[2] = 9;
    r->setMeta(rv, 0, 0, kClient);
    r->setEntry(1, 5, persBuffer("x"), kClient);
    r->setEntry(2, 7, CZyBuffer(), kClient);
    // Value 0 and no data: such an entry is counted in the record start but gets no record of its
    // own.
    r->setEntry(3, 0, CZyBuffer(), kClient);
    s.put(5, 0, CIoElement::TYPE_DEFAULT, kClient);
}

// What fillAllKinds() must give. Numbers are low byte first, so id 0x11223344 appears as 44 33 22
// 11 and the word 0x1234 as 34 12. After its kind byte each record names its element by a 16-bit
// index.
const char* const kAllKinds = "01 00 00 44 33 22 11 01 00 02 00 03 00 34 12 03 07 " // header, flag 0
                              "05 00 00 02 00 00 00 41 42 "                         // data
                              "02 01 00 10 00 00 00 09 00 00 00 02 00 "             // header, flag 1
                              "0a 01 00 03 00 00 00 "                               // record start, 3 entries
                              "08 01 00 01 00 00 00 01 00 00 00 78 "                // key 1, value 5, "x"
                              "09 01 00 02 00 00 00 07 00 00 00 " // key 2, value 7; key 3 (0) left out
                              "01 02 00 05 00 00 00 ff ff ff ff ff ff 00 00 00 00"; // default element
} // namespace

TEST_F(FormatFixture, EmptySpaceWithForceIsTheHeaderAlone)
{
    EXPECT_EQ(nor()->write(true), eIoDone);
    std::string const file = PersWorld::readFile(path);
    // 4 bytes checksum, 4 length, 6 version and 120 reserved. The stored length is 0x7e = 126,
    // which leaves out the first eight.
    ASSERT_EQ(file.size(), 134u);
    EXPECT_EQ(file, persHex("a8 d5 0e 65 7e 00 00 00 03 00 00 00 01 00") + persHex(kReserved));
    EXPECT_EQ(nor()->storedChecksum(), 0x650ED5A8u);
    EXPECT_EQ(nor()->guardian()->getSize(nor()->index()), 134);
    EXPECT_EQ(nor()->state(), CIoHandlerNor::STATE_VALID);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FormatFixture, OneRecordOfEachKind)
{
    withSpace(fillAllKinds);
    ASSERT_EQ(nor()->write(true), eIoDone);
    EXPECT_EQ(PersWorld::readFile(path), frame301(persHex(kAllKinds)));

    // Read back by a fresh handler: the same items.
    EXPECT_EQ(readBytes(frame301(persHex(kAllKinds))), eIoDone);
    withSpace(
        [&](CIoSpace& s)
        {
            ASSERT_EQ(s.count(), 3);
            CIoElement* d = s.get(0);
            EXPECT_EQ(d->id(), 0x11223344u);
            EXPECT_EQ(d->extraWord(), 0x1234);
            EXPECT_EQ(d->extraByte(), 7);
            EXPECT_EQ(d->version().v[1], 2);
            CZyBuffer b;
            d->getData(b, kClient);
            EXPECT_EQ(persBytes(b), "AB");
            CIoElement* r = s.get(1);
            EXPECT_EQ(r->flag(), 1);
            // The flag-1 header carries one version word, v[2]; v[0] comes back as 0.
            EXPECT_EQ(r->version().v[0], 0);
            EXPECT_EQ(r->version().v[2], 9);
            // Three entries were set, but key 3 with value 0 was not written, so two come back.
            ASSERT_EQ(r->entryCount(), 2u);
            SIoRecordEntry e;
            r->getEntry(1, e, kClient);
            EXPECT_EQ(e.key, 2u);
            EXPECT_EQ(e.value, 7u); // kind 9: one value byte, three empty records
            EXPECT_EQ(s.get(2)->type(), static_cast<tZyUInt32>(CIoElement::TYPE_DEFAULT));
            // Read items are not new to the file writer.
            EXPECT_EQ(written(s, false), "");
        });
}

// Works on the record stream alone, without a file. Each change made after the first full pass
// must give exactly its own record, with no element header repeated.
TEST_F(FormatFixture, NonForcedPassWritesOnlyChanges)
{
    withSpace(
        [&](CIoSpace& s)
        {
            fillAllKinds(s);
            EXPECT_EQ(written(s, true).size(), persHex(kAllKinds).size());
            EXPECT_EQ(written(s, false), "");
            // A cleared entry outside a complete entry list: kind 11.
            s.get(1)->clearEntry(2, kClient);
            EXPECT_EQ(written(s, false), persHex("0b 01 00 02 00 00 00"));
            // A value-7 entry is 11 bytes.
            s.get(1)->setEntry(2, 7, CZyBuffer(), kClient);
            EXPECT_EQ(written(s, false), persHex("09 01 00 02 00 00 00 07 00 00 00"));
            s.get(0)->setData(persBuffer("C"), kClient);
            EXPECT_EQ(written(s, false), persHex("05 00 00 01 00 00 00 43"));
            s.get(1)->setRecordSeen(kClient);
            EXPECT_EQ(written(s, false), persHex("0a 01 00 03 00 00 00"));
        });
}

TEST_F(FormatFixture, ErasedElementsAreSkippedAndLaterIndicesMoveDown)
{
    withSpace(
        [](CIoSpace& s)
        {
            s.put(1, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("a"), kClient);
            s.put(2, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("b"), kClient);
            s.put(3, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("c"), kClient);
        });
    // Even without force the first write has work to do, since the file writer has seen none of
    // the items.
    ASSERT_EQ(nor()->write(false), eIoDone);
    EXPECT_EQ(nor()->write(false), eIoNothingTodo);
    withSpace([](CIoSpace& s) { s.eraseItem(2, 0, kClient); });
    std::string const before = PersWorld::readFile(path);
    // The erased item is a change, yet absent from the file.
    ASSERT_EQ(nor()->write(false), eIoDone);
    // Without force the handler only decides whether to write; the file then holds the whole
    // space. Id 3 had index 2 and now has 1, because the erased element takes none.
    EXPECT_EQ(PersWorld::readFile(path),
              frame301(persHex("01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 03 00 05 00 00 01 00 00 00 61 "
                               "01 01 00 03 00 00 00 ff ff ff ff ff ff 00 00 03 00 05 01 00 01 00 00 00 63")));
    EXPECT_NE(PersWorld::readFile(path), before);
}

TEST_F(FormatFixture, UnchangedSpaceLeavesTheFile)
{
    withSpace([](CIoSpace& s) { s.put(1, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("a"), kClient); });
    ASSERT_EQ(nor()->write(true), eIoDone);
    // Any rewrite would replace this text, so finding it again proves that the file was not
    // touched.
    PersWorld::writeFile(path, "sentinel");
    EXPECT_EQ(nor()->write(false), eIoNothingTodo);
    EXPECT_EQ(PersWorld::readFile(path), "sentinel");
    EXPECT_NE(access((path + "tmp").c_str(), F_OK), 0);
}

TEST_F(FormatFixture, ChecksumsAndTheFixedConstant)
{
    std::string good = frame301(persHex("01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 00 00"));
    EXPECT_EQ(readBytes(good), eIoDone);
    std::string bad = good;
    bad[0] = static_cast<char>(bad[0] ^ 0x01);
    EXPECT_EQ(readBytes(bad), eIoChecksumError);
    EXPECT_TRUE(markerOnly());
    EXPECT_TRUE(w.logged("PersSrvDBG: read: CRC error (incorrect checksum)"));
    // After a failed read the handler does not try again and returns the plain error, which is why
    // readBytes() takes a new handler each time.
    EXPECT_EQ(nor()->read(), eIoError); // state 3 stays

    bad = good;
    // Offset 20 lies in the reserved bytes, which run from 14 to 133.
    bad[20] = static_cast<char>(bad[20] ^ 0x01); // a reserved byte counts too
    EXPECT_EQ(readBytes(bad), eIoChecksumError);

    EXPECT_EQ(readBytes(frame300(persHex("01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 00 00"))), eIoDone);
    // This is the right CRC for an empty 3.0.1 file, yet a 3.0.0 file is accepted only with the
    // fixed value.
    EXPECT_EQ(readBytes(frame300("", 0x650ED5A8u)), eIoChecksumError);
    EXPECT_TRUE(markerOnly());
    EXPECT_EQ(CPersChecksum().calculate(nullptr, 4), 0xFFFFFFFFu);
    CPersChecksum v300;
    v300.patch = 0;
    EXPECT_EQ(v300.calculate("abc", 3), CPersChecksum::sFixedChecksumV300);
    EXPECT_EQ(CPersChecksum().calculate("123456789", 9), 0xCBF43926u);
}

TEST_F(FormatFixture, FrameChecks)
{
    // A 3.0.0 frame has a fixed checksum, so only the size checks can refuse the altered files
    // below.
    std::string const good = frame300("");
    std::string longer = good;
    // Low byte of the stored length: it becomes 135, although the content has 126 bytes.
    longer[4] = static_cast<char>(good.size() + 1); // beyond the file size
    EXPECT_EQ(readBytes(longer), eIoChecksumError);
    EXPECT_TRUE(markerOnly());
    EXPECT_TRUE(w.logged("Size of stored data is invalid"));

    // Beyond the size the table knows even though the file holds it.
    fresh();
    PersWorld::writeFile(path, good);
    // The file is whole with its 134 bytes, so the smaller table size alone causes the refusal.
    nor()->guardian()->setSize(nor()->index(), 100);
    EXPECT_EQ(nor()->read(), eIoChecksumError);

    EXPECT_EQ(readBytes(good.substr(0, 11)), eIoChecksumError);
    EXPECT_TRUE(w.logged("First bytes was not read correctly. (readed: 11, expected: 12"));
    EXPECT_TRUE(w.logged("PersSrvDBG: read: File check failed (" + path + ")."));
    // Content shorter than the stored length, and shorter than its header.
    std::string shortContent =
        le32(CPersChecksum::sFixedChecksumV300) + le32(20) + persHex("03 00 00 00 00 00") + std::string(14, '\0');
    // Here the length is right, 6 + 14 = 20 bytes, but the content needs at least 126 for version
    // and reserved bytes.
    EXPECT_EQ(readBytes(shortContent), eIoChecksumError);
    EXPECT_EQ(readBytes(good.substr(0, good.size() - 1)), eIoChecksumError);
    EXPECT_TRUE(markerOnly());
}

TEST_F(FormatFixture, MalformedContentLeavesTheSpace)
{
    // Several cases start with a valid element before the broken part. That element must not show
    // in the space either, so the reader may take over its result only once the whole content has
    // been parsed.
    const char* const cases[] = {
        "05 00 00 01 00 00 00 41",                                                             // data without element
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 02 00 05 00 00 00 00 00 00",             // data on a record
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 03 00 08 00 00 01 00 00 00 00 00 00 00", // entry on data
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 03 00 05 00 00 ff 00 00 00 41",          // length beyond bytes
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 02 00 08 00 00 01 00 00 00 09 00 00 00 41",
        "01 00 00 01 00 00 00 ff ff ff",                                           // header cut short
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 07 00",                      // unknown element type
        "09 03 00 01 00 00 00 07 00 00 00",                                        // entry without element
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 02 00 0a 00 00 03",          // record start cut short
        "01 00 00 01 00 00 00 ff ff ff ff ff ff 00 00 02 00 0b 00",                // erased entry cut short
        "01 05 00 01 00 00 00 ff ff ff ff ff ff 00 00 03 00 05 00 00 00 00 00 00", // index 0 empty
    };
    for (const char* c : cases)
    {
        EXPECT_EQ(readBytes(frame300(persHex(c))), eIoChecksumError) << c;
        EXPECT_TRUE(markerOnly()) << c;
        // Here the CRC is correct, and broken content still gives the checksum error code.
        EXPECT_EQ(readBytes(frame301(persHex(c))), eIoChecksumError) << c;
    }
    // Kinds that carry nothing are skipped.
    EXPECT_EQ(readBytes(frame300(persHex("00 03 04 06 07 0c ff"))), eIoDone);
    // The read succeeded without finding an element, so the marker has been replaced by an empty
    // space.
    withSpace([](CIoSpace& s) { EXPECT_EQ(s.count(), 0); });
}

TEST_F(FormatFixture, NothingThereAndDeletion)
{
    EXPECT_EQ(nor()->read(), eIoNothingTodo);
    EXPECT_TRUE(nor()->readAttempted());
    EXPECT_EQ(nor()->state(), CIoHandlerNor::STATE_NOTHING);
    EXPECT_EQ(nor()->deleteFile(""), eIoDone); // no file known
    ASSERT_EQ(nor()->write(true), eIoDone);
    EXPECT_EQ(nor()->deleteFile(""), eIoDone);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(nor()->guardian()->hasFile(nor()->index()));

    ASSERT_EQ(nor()->write(true), eIoDone);
    EXPECT_EQ(nor()->deleteFile(path.c_str()), eIoDone);
    EXPECT_FALSE(nor()->guardian()->hasFile(nor()->index()));
    EXPECT_EQ(nor()->deleteFile(path.c_str()), eIoError);
    // Only files directly inside an area.
    std::string const outside = w.world.dir() + "/outside";
    PersWorld::writeFile(outside, "x");
    // This path starts with an area's directory but leads out of it through "..", so comparing the
    // beginning alone is not enough.
    EXPECT_EQ(nor()->deleteFile((w.normal + "/../outside").c_str()), eIoError);
    EXPECT_EQ(nor()->deleteFile(outside.c_str()), eIoError);
    EXPECT_EQ(access(outside.c_str(), F_OK), 0);
}

TEST_F(FormatFixture, FailedRenameKeepsTheOldFileAndItsSize)
{
    withSpace([](CIoSpace& s) { s.put(1, 0, CIoElement::TYPE_DATA, kClient)->setData(persBuffer("a"), kClient); });
    ASSERT_EQ(nor()->write(true), eIoDone);
    int const size = nor()->guardian()->getSize(nor()->index());
    // A directory in place of the temporary file: nothing can be written.
    mkdir((path + "tmp").c_str(), 0700);
    EXPECT_EQ(nor()->write(true), eIoError);
    EXPECT_EQ(nor()->state(), CIoHandlerNor::STATE_ERROR);
    EXPECT_TRUE(w.logged("PersSrvDBG: write: file could not be opened for write! Lost data for " + path));
    rmdir((path + "tmp").c_str());

    // A non-empty directory in place of the final file: the rename fails.
    std::string const moved = path + ".keep";
    // rename() cannot put a file over a directory, so the temporary file gets written but cannot
    // take its final place.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    mkdir(path.c_str(), 0700);
    PersWorld::writeFile(path + "/inner", "x");
    EXPECT_EQ(nor()->write(true), eIoError);
    EXPECT_TRUE(w.logged("renaming file from " + path + "tmp to " + path + " failed"));
    // The table size changes only after a successful rename; otherwise it would describe a file
    // that never arrived.
    EXPECT_EQ(nor()->guardian()->getSize(nor()->index()), size);
}

TEST(Handler, AdjustSlotsHaveNoFile)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    ZyTrackedRef ref;
    ASSERT_TRUE(createIoHandler(ref, holder, persKey("App", "If"), 0));
    CIoHandler* h = ref.as<CIoHandler>();
    EXPECT_EQ(h->read(), eIoNothingTodo);
    EXPECT_EQ(h->write(true), eIoNothingTodo);
    EXPECT_EQ(h->deleteFile("x"), eIoNothingTodo);
    EXPECT_EQ(holder.guardian()->entryCount(), 0);
}

TEST(Handler, LockTokens)
{
    CIoHandlerNone h(0);
    tZyUInt32 const t = h.lock();
    EXPECT_EQ(t, 0xFF005519u);
    EXPECT_NE(h.getSpace(t), nullptr);
    h.unlock(t);
    // Each lock gives the next token, so one kept from an earlier lock differs from the current
    // one.
    EXPECT_EQ(h.lock(), 0xFF00551Au);
    h.unlock(0xFF00551Au);
}

TEST(Handler, CommitFS)
{
    PersWorld w;
    EXPECT_TRUE(commitFS(w.normal.c_str()));
    EXPECT_FALSE(commitFS((w.normal + "/missing").c_str()));
    EXPECT_TRUE(w.logged("PersSrvDBG: commitFS: error opening " + w.normal + "/missing: No such file or directory"));
}

TEST(Handler, PackChecksumList)
{
    CPackChecksumList list;
    CZyBuffer const abc = persBuffer("123456789");
    list.addChecksum(1, abc);
    list.addToSum(2, 10, CZyBuffer());
    list.addToSum(1, 1, abc);
    list.addToSum(1, 2, abc);
    list.addToSum(2, 3, abc);
    auto const& e = list.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].id, 1u);
    // One addChecksum() and two addToSum() calls: three CRCs plus 1 + 2, modulo 2^32.
    EXPECT_EQ(e[0].value, 0xCBF43926u * 3u + 3u);
    EXPECT_EQ(e[0].count, 3u);
    EXPECT_EQ(e[0].summed, 1u);
    // An empty buffer counts as 0xFFFFFFFF, which is -1 modulo 2^32, so the sum is 0xCBF43926 +
    // 12.
    EXPECT_EQ(e[1].value, 10u + 0xFFFFFFFFu + 3u + 0xCBF43926u);
    EXPECT_EQ(e[1].count, 2u);
}

// Records carry element indices and widths in 16 bits: a space beyond them is
// refused before a byte is written, never wrapped into other data.
TEST_F(FormatFixture, IndicesAndWidthsBeyondSixteenBitsAreRefused)
{
    struct Case
    {
        const char* name;
        int elements;
        int erased; // the first ones, which take no index in the file
        tZyInt32 width;
        int rc;
    };
    // Each upper limit is tested at its last good value and one beyond. 65536 elements use indices
    // 0 to 65535; with 65537 the last index would be 65536, unless one is erased and takes none.
    const Case cases[] = {
        {"widest", 1, 0, 65535, eIoDone},       {"too wide", 1, 0, 65536, eIoError},
        {"negative width", 1, 0, -1, eIoError}, {"indices 0..65535", 65536, 0, 0, eIoDone},
        {"index 65536", 65537, 0, 0, eIoError}, {"erased ones take no index", 65537, 1, 0, eIoDone},
    };
    for (Case const& c : cases)
    {
        // The file of the case before has to go, because its existence is checked below.
        std::remove(path.c_str());
        fresh();
        withSpace(
            [&](CIoSpace& s)
            {
                for (int i = 0; i < c.elements; ++i)
                {
                    s.putAt(i, static_cast<tZyUInt32>(i + 1), 0,
                            i < c.erased ? CIoElement::TYPE_ERASED : CIoElement::TYPE_DEFAULT, kClient);
                }
                s.get(c.elements - 1)->setMeta(SIoVersion(), 0, c.width, kClient);
            });
        EXPECT_EQ(nor()->write(true), c.rc) << c.name;
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0, c.rc == eIoDone) << c.name;
        if (c.rc == eIoError)
        {
            EXPECT_EQ(nor()->state(), CIoHandlerNor::STATE_ERROR) << c.name;
        }
    }
}
