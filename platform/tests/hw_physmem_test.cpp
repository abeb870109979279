// The node's physical address space and the CAM pass-through record.
#include <plat/cam.h>
#include <plat/physmem.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using plat::test::World;

TEST(HwPhysmem, TwoProcessesShareTheRegistersOfARange)
{
    World w;
    w.enter();
    const int fd = plat_devmem_create(0x48059000, 0x1000, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    void* m = mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, m);
    // The mapping keeps the memory after its descriptor is closed.
    close(fd);
    // Volatile makes each access a real load or store, as the other process changes the same bytes
    // behind the compiler's back.
    volatile uint32_t* regs = static_cast<volatile uint32_t*>(m);
    // The program maps from an address that is not page aligned.
    auto p = w.spawn("local", {"plat_hwprobe", "map:0x48059010,0x20", "poke:0,0xcafe", "wait", "peek:4"});
    ASSERT_TRUE(p->expect("mapped"));
    ASSERT_TRUE(p->expect("poked"));
    // The probe's offset 0 is 0x48059010, which is 0x10 bytes into this mapping and so word 4. Its
    // "poked" line was read first, so the store has been made.
    EXPECT_EQ(0xcafeu, regs[0x10 / 4]);
    // Written before "go" releases the probe, whose peek at offset 4 reads 0x48059014, the word at
    // 0x14 here.
    regs[0x14 / 4] = 0xbeef;
    p->writeLine("go");
    EXPECT_TRUE(p->expect("go"));
    EXPECT_TRUE(p->expect("peek beef"));
    // A second mapping in this process sees the same bytes.
    void* q =
        plat_mmap_device_memory(nullptr, 4, PROT_READ | PLAT_PROT_NOCACHE, MAP_SHARED | PLAT_MAP_PHYS, 0x48059014);
    ASSERT_NE(MAP_FAILED, q);
    // The pointer returned is for the exact address asked, 0x14 into its page, and the unmap below
    // takes that same pointer and length.
    EXPECT_EQ(0xbeefu, *static_cast<volatile uint32_t*>(q));
    EXPECT_EQ(0, plat_munmap_device_memory(q, 4));
    munmap(m, 0x1000);
}

TEST(HwPhysmem, AddressesOutsideEveryRangeGiveEnxio)
{
    World w;
    w.enter();
    const int fd = plat_devmem_create(0x40000000, 0x100, 0600);
    ASSERT_GE(fd, 0);
    // A mark in the middle of the range, read back further down to show that creating the range
    // again does not clear it.
    ASSERT_EQ(4, pwrite(fd, "\x11\x22\x33\x44", 4, 0x80));
    close(fd);
    // The range covers 0x40000000 to 0x400000ff. Four bytes from 0x400000fc end exactly at its end
    // and map, while eight run 4 bytes past it; eight from 0x3ffffffc start 4 bytes before it. A
    // range that is only partly covered fails like one that is not covered, and a zero length
    // gives EINVAL even at a good address.
    struct Case
    {
        uint64_t paddr;
        size_t len;
        int err; // 0: maps
    } cases[] = {
        {0x40000000, 0x100, 0}, {0x400000fc, 4, 0},     {0x50000000, 4, ENXIO},
        {0x3ffffffc, 8, ENXIO}, {0x400000fc, 8, ENXIO}, {0x40000000, 0, EINVAL},
    };
    for (const Case& c : cases)
    {
        // Cleared so that the code left by an earlier case cannot pass for this one's.
        errno = 0;
        void* p = plat_mmap_device_memory(nullptr, c.len, PROT_READ, 0, c.paddr);
        if (c.err == 0)
        {
            EXPECT_NE(MAP_FAILED, p) << std::hex << c.paddr << " " << strerror(errno);
            if (p != MAP_FAILED)
                plat_munmap_device_memory(p, c.len);
        }
        else
        {
            EXPECT_EQ(MAP_FAILED, p) << std::hex << c.paddr;
            EXPECT_EQ(c.err, errno) << std::hex << c.paddr;
        }
    }
    // This one would start at 0x400000f0, inside the last 16 bytes of the existing range.
    EXPECT_EQ(-1, plat_devmem_create(0x400000f0, 0x100, 0600));
    EXPECT_EQ(EEXIST, errno) << "ranges never overlap";
    // The same range again keeps its bytes.
    const int again = plat_devmem_create(0x40000000, 0x100, 0600);
    ASSERT_GE(again, 0);
    char b[4] = {};
    EXPECT_EQ(4, pread(again, b, 4, 0x80));
    EXPECT_EQ(0, memcmp(b, "\x11\x22\x33\x44", 4));
    close(again);
    // Unlinking takes the address out of the space: mapping it then gives ENXIO, while a second
    // unlink gives ENOENT.
    EXPECT_EQ(0, plat_devmem_unlink(0x40000000));
    EXPECT_EQ(MAP_FAILED, plat_mmap_device_memory(nullptr, 4, PROT_READ, 0, 0x40000000));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(-1, plat_devmem_unlink(0x40000000));
    EXPECT_EQ(ENOENT, errno);
    // A program sees an unregistered address fail the same way.
    auto p = w.spawn("local", {"plat_hwprobe", "map:0x40000000,4"});
    EXPECT_TRUE(p->expect("map-failed " + std::to_string(ENXIO)));
}

TEST(HwPhysmem, RamOfOneProcessIsMappedByItsPhysicalAddressInAnother)
{
    World w;
    w.enter();
    // A device range at the start of the RAM region is stepped over.
    const int dev = plat_devmem_create(PLAT_PHYS_RAM_BASE, 0x1000, 0600);
    ASSERT_GE(dev, 0);
    close(dev);
    auto p = w.spawn("local", {"plat_hwprobe", "alloc:0x3000", "poke:0x2004,0x5eed", "wait"});
    std::string line;
    ASSERT_TRUE(p->expect("alloc ", &line));
    // Skips the six characters of "alloc " and reads the address as hexadecimal.
    const uint64_t phys = std::stoull(line.substr(6), nullptr, 16);
    EXPECT_GE(phys, PLAT_PHYS_RAM_BASE + 0x1000);
    ASSERT_TRUE(p->expect("poked"));
    // The eight bytes start at offset 0x2000 of the probe's block, so its poke at 0x2004 is word 1
    // and word 0 was never written. The probe stays in its "wait" step and keeps the block alive
    // meanwhile.
    void* m = plat_mmap_device_memory(nullptr, 8, PROT_READ, MAP_SHARED | PLAT_MAP_PHYS, phys + 0x2000);
    ASSERT_NE(MAP_FAILED, m) << strerror(errno);
    EXPECT_EQ(0u, static_cast<volatile uint32_t*>(m)[0]); // zeroed
    EXPECT_EQ(0x5eedu, static_cast<volatile uint32_t*>(m)[1]);
    uint64_t back = 0;
    size_t contig = 0;
    // Asks for 100 bytes from 4 bytes into an 8-byte mapping; the contiguous length is cut to what
    // the mapping holds.
    ASSERT_EQ(0, plat_mem_offset64(static_cast<char*>(m) + 4, 100, &back, &contig));
    EXPECT_EQ(phys + 0x2004, back);
    EXPECT_EQ(4u, contig); // the mapping ends 4 bytes further on
    EXPECT_EQ(0, plat_munmap_device_memory(m, 8));
    EXPECT_EQ(-1, plat_mem_offset64(m, 4, &back, nullptr)); // unmapped: no longer known
    p->writeLine("go");
    EXPECT_TRUE(p->expect("go"));
}

TEST(HwPhysmem, OffsetsAreKnownOnlyForPhysicalMemory)
{
    World w;
    w.enter();
    uint64_t phys = 0, a = 0, b = 0;
    size_t contig = 0;
    char* ram = static_cast<char*>(plat_phys_alloc(100, &phys));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(ram)) << strerror(errno);
    ASSERT_EQ(0, plat_mem_offset64(ram + 10, 0x5000, &a, &contig));
    EXPECT_EQ(phys + 10, a);
    // The 100 bytes asked for take a whole page, and the length runs to the end of that page: 4086
    // from offset 10 with 4096-byte pages, not 90 and not the 0x5000 asked.
    EXPECT_EQ(size_t(getpagesize() - 10), contig);
    int local = 0;
    struct Case
    {
        // An ordinary stack variable, the byte before the page, the first byte after it, and null.
        const void* addr;
    } outside[] = {{&local}, {ram - 1}, {ram + getpagesize()}, {nullptr}};
    for (const Case& c : outside)
    {
        errno = 0;
        EXPECT_EQ(-1, plat_mem_offset64(c.addr, 4, &b, &contig)) << c.addr;
        EXPECT_EQ(ENXIO, errno);
    }
    uint64_t phys2 = 0;
    void* ram2 = plat_phys_alloc(0x2000, &phys2);
    ASSERT_NE(MAP_FAILED, ram2);
    EXPECT_GE(phys2, phys + getpagesize()); // pages of their own
    // Freeing with the requested length of 100 returns the whole page: its offset is no longer
    // known and its physical address no longer maps.
    EXPECT_EQ(0, plat_phys_free(ram, 100));
    EXPECT_EQ(-1, plat_mem_offset64(ram, 4, &b, &contig));
    EXPECT_EQ(MAP_FAILED, plat_mmap_device_memory(nullptr, 4, PROT_READ, MAP_SHARED, phys)); // returned
    EXPECT_EQ(ENXIO, errno);
    // Memory that did not come from the physical space is refused.
    EXPECT_EQ(-1, plat_phys_free(&local, 4));
    // The last user of shared RAM returns it through its own mapping; one
    // from within the range is refused.
    void* inside = plat_mmap_device_memory(nullptr, 4, PROT_READ, MAP_SHARED | PLAT_MAP_PHYS, phys2 + 0x1000);
    ASSERT_NE(MAP_FAILED, inside);
    // The address lies 0x1000 into the 0x2000 block. A mapping from within has to be dropped with
    // a plain unmap, as below.
    EXPECT_EQ(-1, plat_phys_free(inside, 4));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, plat_munmap_device_memory(inside, 4));
    void* other = plat_mmap_device_memory(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_SHARED | PLAT_MAP_PHYS, phys2);
    ASSERT_NE(MAP_FAILED, other);
    // Covers the block from its start and in full, so it may return the RAM although ram2 was the
    // mapping that allocated it. The physical address is gone from here on, while ram2 keeps the
    // memory itself until it is unmapped.
    EXPECT_EQ(0, plat_phys_free(other, 0x2000));
    EXPECT_EQ(MAP_FAILED, plat_mmap_device_memory(nullptr, 4, PROT_READ, MAP_SHARED, phys2));
    static_cast<volatile char*>(ram2)[0] = 1; // the first mapping stays valid
    // Only unmapped, as the RAM was already returned through the other mapping.
    EXPECT_EQ(0, plat_munmap_device_memory(ram2, 0x2000));
}

TEST(HwPhysmem, TwoWorldsHaveSeparateRam)
{
    World w1, w2;
    w1.enter();
    uint64_t p1 = 0, p2 = 0;
    void* m1 = plat_phys_alloc(16, &p1);
    ASSERT_NE(MAP_FAILED, m1);
    // Six bytes take in the terminating null that the string comparison below needs.
    std::memcpy(m1, "first", 6);
    w2.enter();
    // Nothing of the first world is found in the second; its first RAM
    // lies at the same address and holds its own bytes.
    EXPECT_EQ(MAP_FAILED, plat_mmap_device_memory(nullptr, 6, PROT_READ, MAP_SHARED, p1));
    void* m2 = plat_phys_alloc(16, &p2);
    ASSERT_NE(MAP_FAILED, m2);
    EXPECT_EQ(p1, p2);
    // A zero here and "first" still behind m1 show that the equal physical addresses stand for
    // different memory in each world.
    EXPECT_EQ(0, static_cast<char*>(m2)[0]);
    EXPECT_STREQ("first", static_cast<char*>(m1));
    EXPECT_EQ(0, plat_phys_free(m2, 16));
    // Each block is freed in the world that allocated it, so the test goes back to the first one
    // before it frees m1.
    w1.enter();
    EXPECT_EQ(0, plat_phys_free(m1, 16));
}

TEST(HwCam, PassThroughRecordOfAnAtaIdentifyHasItsFieldsAtTheirOffsets)
{
    plat_cam_pass_thru_t r;
    // Clears the reserved bytes too, since the whole record is compared as raw memory.
    memset(&r, 0, sizeof r);
    r.flags = PLAT_CAM_DIR_IN;
    r.cam_status = PLAT_CAM_REQ_CMP | PLAT_CAM_AUTOSNS_VALID;
    r.scsi_status = 0x02;
    r.timeout = 3;
    r.sense_len = 22;
    r.cdb_len = 16;
    // The offsets follow from the layout: the command block starts at 36 and takes 16 bytes, so
    // sense data begins at 52, and its 22 bytes put the data at 74.
    r.sense_ptr = 52;
    r.data_ptr = 74;
    r.data_len = 512;
    const uint8_t cdb[16] = {0x85, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
    memcpy(r.cdb, cdb, sizeof cdb);
    const uint8_t expected[PLAT_CAM_PT_SIZE] = {
        0x40, 0,    0, 0, 0,  0, 0, 0x81,                            // flags, status at 7
        0x02, 0,    0, 0, 0,  0, 0, 0,                               // SCSI status at 8
        3,    0,    0, 0,                                            // time-out at 16
        22,   16,   0, 0,                                            // sense length 20, command length 21
        52,   0,    0, 0, 74, 0, 0, 0,                               // sense offset 24, data offset 28
        0x00, 0x02, 0, 0,                                            // data length 32
        0x85, 0x08, 0, 0, 0,  0, 0, 0,    0, 0, 0, 0, 0, 0, 0xEC, 0, // command block at 36
    };
    EXPECT_EQ(0, memcmp(expected, &r, sizeof expected));
    // The casts bring the unsigned literals to int for the comparison; 0xC0340C07 is too large for
    // a positive int and becomes negative.
    EXPECT_EQ(int(0xC0340C07u), PLAT_DCMD_CAM_PASS_THRU);
    EXPECT_EQ(int(0x40600C00u), PLAT_DCMD_CAM_DEVINFO);
    EXPECT_EQ(int(0x41000C0Bu), PLAT_DCMD_CAM_DEV_SERIAL_NUMBER);
}

// The one encoder of the record, for the drive's 12-byte ATAPI blocks and the
// disk's 16-byte ATA pass-through.
TEST(HwCam, PassThroughEncoderWritesEveryFieldLittleEndian)
{
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t identify[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
    struct Case
    {
        uint32_t flags, timeout;
        uint8_t senseLen;
        uint32_t dataLen;
        const uint8_t* cdb;
        uint8_t cdbLen;
        // The sense offset is 52 for both command lengths, and the 12-byte block is padded with
        // four zero bytes. The data offset is 52 plus the sense length, so 32 gives 84, but it
        // stays 0 when there is no data, as in the second case. The time-out 0x01020304 has four
        // different bytes, so a wrong byte order would show: it must come out as 4, 3, 2, 1.
        uint8_t expected[PLAT_CAM_PT_SIZE];
    } const cases[] = {
        {PLAT_CAM_DIR_IN | 0x10000u, 0, 32, 96, inquiry, 12, {0x40, 0,    1,  0, 0, 0, 0,  0,  0,  0, 0,    0,  0,
                                                              0,    0,    0,  0, 0, 0, 0,  32, 12, 0, 0,    52, 0,
                                                              0,    0,    84, 0, 0, 0, 96, 0,  0,  0, 0x12, 0,  0,
                                                              0,    0x60, 0,  0, 0, 0, 0,  0,  0,  0, 0,    0,  0}},
        {PLAT_CAM_DIR_NONE, 0x01020304u, 22, 0, identify, 16, {0xC0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0,    0,    0,
                                                               0,    0, 0, 4, 3, 2, 1, 22, 16, 0, 0,    52,   0,
                                                               0,    0, 0, 0, 0, 0, 0, 0,  0,  0, 0x85, 0x08, 0x0E,
                                                               0,    0, 0, 0, 0, 0, 0, 0,  0,  0, 0,    0xEC, 0}},
    };
    for (const Case& c : cases)
    {
        uint8_t msg[PLAT_CAM_PT_SIZE];
        memset(msg, 0xAB, sizeof msg); // the status and reserved bytes are cleared
        plat_cam_pass_thru_encode(msg, c.flags, c.timeout, c.senseLen, c.dataLen, c.cdb, c.cdbLen);
        // Comparing byte by byte lets a failure name the offset of the wrong field.
        for (size_t i = 0; i < sizeof msg; ++i)
            EXPECT_EQ(c.expected[i], msg[i]) << "byte " << i << " of the " << int(c.cdbLen) << "-byte case";
    }
}
