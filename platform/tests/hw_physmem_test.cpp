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
    close(fd);
    volatile uint32_t* regs = static_cast<volatile uint32_t*>(m);
    // The program maps from an address that is not page aligned.
    auto p = w.spawn("local", {"plat_hwprobe", "map:0x48059010,0x20", "poke:0,0xcafe", "wait", "peek:4"});
    ASSERT_TRUE(p->expect("mapped"));
    ASSERT_TRUE(p->expect("poked"));
    EXPECT_EQ(0xcafeu, regs[0x10 / 4]);
    regs[0x14 / 4] = 0xbeef;
    p->writeLine("go");
    EXPECT_TRUE(p->expect("go"));
    EXPECT_TRUE(p->expect("peek beef"));
    // A second mapping in this process sees the same bytes.
    void* q =
        plat_mmap_device_memory(nullptr, 4, PROT_READ | PLAT_PROT_NOCACHE, MAP_SHARED | PLAT_MAP_PHYS, 0x48059014);
    ASSERT_NE(MAP_FAILED, q);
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
    ASSERT_EQ(4, pwrite(fd, "\x11\x22\x33\x44", 4, 0x80));
    close(fd);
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
    EXPECT_EQ(-1, plat_devmem_create(0x400000f0, 0x100, 0600));
    EXPECT_EQ(EEXIST, errno) << "ranges never overlap";
    // The same range again keeps its bytes.
    const int again = plat_devmem_create(0x40000000, 0x100, 0600);
    ASSERT_GE(again, 0);
    char b[4] = {};
    EXPECT_EQ(4, pread(again, b, 4, 0x80));
    EXPECT_EQ(0, memcmp(b, "\x11\x22\x33\x44", 4));
    close(again);
    EXPECT_EQ(0, plat_devmem_unlink(0x40000000));
    EXPECT_EQ(MAP_FAILED, plat_mmap_device_memory(nullptr, 4, PROT_READ, 0, 0x40000000));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(-1, plat_devmem_unlink(0x40000000));
    EXPECT_EQ(ENOENT, errno);
    // A program sees an unregistered address fail the same way.
    auto p = w.spawn("local", {"plat_hwprobe", "map:0x40000000,4"});
    EXPECT_TRUE(p->expect("map-failed " + std::to_string(ENXIO)));
}

TEST(HwCam, PassThroughRecordOfAnAtaIdentifyHasItsFieldsAtTheirOffsets)
{
    plat_cam_pass_thru_t r;
    memset(&r, 0, sizeof r);
    r.flags = PLAT_CAM_DIR_IN;
    r.cam_status = PLAT_CAM_REQ_CMP | PLAT_CAM_AUTOSNS_VALID;
    r.scsi_status = 0x02;
    r.timeout = 3;
    r.sense_len = 22;
    r.cdb_len = 16;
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
    EXPECT_EQ(int(0xC0340C07u), PLAT_DCMD_CAM_PASS_THRU);
    EXPECT_EQ(int(0x40600C00u), PLAT_DCMD_CAM_DEVINFO);
    EXPECT_EQ(int(0x41000C0Bu), PLAT_DCMD_CAM_DEV_SERIAL_NUMBER);
}
