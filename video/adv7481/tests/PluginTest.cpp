// The decoder plug-in against the chip's model in the test process: the
// register sequences it writes, its properties and its chip reads.
#include "PluginFixture.hpp"

#include <devsim/RegisterWindow.hpp>

#include <dlfcn.h>
#include <fcntl.h>

#include <plat/fd.h>

#include <cstring>

namespace
{
using advtest::Access;
using advtest::PluginTest;

using namespace advtest;

// Checks the plug-in's register traffic, properties and exported functions against the modelled
// chip. The helpers build the expected access lists for the two chip revisions, with es1 choosing
// the variant, and the tests compare them as whole ordered lists, so an extra, missing or moved
// access fails. The usual pattern is to set properties, call accesses() to discard what was logged
// before, call update(), and compare the next accesses(). Tests that loop over chip revisions tear
// the fixture down and start it again for each case.
std::vector<std::string> prefixed(const char* map, std::vector<std::string> regs)
{
    for (auto& r : regs)
        r = std::string("w ") + map + " " + r;
    return regs;
}
void append(std::vector<std::string>& to, const std::vector<std::string>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// The chip id reads, the reset and the initialisation sequence.
std::vector<std::string> initSequence(bool es1)
{
    // The id arrives as two bytes: 0x2140 reads as 21 and 40, 0x2142 as 21 and 42.
    std::vector<std::string> s = {"r io DF=21", std::string("r io E0=") + (es1 ? "40" : "42"), "w io FF=FF"};
    // The table begins with FF=FF again, so that write stands at indexes 2 and 3 of the full list.
    // The creation test counts on this when it measures the wait after index 3.
    append(s, prefixed("io", {"FF=FF", "01=76", "00=30", "F2=01", "F3=4C", "F4=44", "F5=68", "F6=6C", "F7=64", "F8=62",
                              "F9=F0", "FA=82", "FB=F2", "FC=90", "FD=94", "1A=19", "0E=FF"}));
    // The repeated 00=10 is part of the sequence; dropping one would fail the comparison.
    append(s, prefixed("sdp_main", {"0F=00", "52=C0", "00=10", "00=10"}));
    // On ES3 the two writes to 9C are made with 0E at 80, and 0E then goes back to 00. The same
    // four writes follow a change of source.
    append(s, prefixed("sdp_main", es1 ? std::vector<std::string>{"03=43"}
                                       : std::vector<std::string>{"0E=80", "9C=00", "9C=FF", "0E=00"}));
    // This part leaves 0E at 40. ES3 sets it back to 00 straight away, ES1 only after its last
    // write, F9=C1.
    append(s, prefixed("sdp_main",
                       {"5A=90", "60=A0", "60=B0", "5F=A8", "0E=80", "B6=08", "C0=A0", "D9=44", "0E=40", "E0=01"}));
    if (!es1)
        append(s, prefixed("sdp_main", {"0E=00", "80=51", "81=51", "82=68", "03=42"}));
    append(s, prefixed("sdp_main", {"04=07", "13=00", "17=41", "31=12"}));
    if (es1)
        append(s, prefixed("sdp_main", {"F9=C1", "0E=00"}));
    append(s, {"w io 10=70", "w csi_txb 22=01", "w csi_txb 21=02", "r csi_txb 1F=00", "w csi_txb 1F=80"});
    return s;
}

std::vector<std::string> enableSequence(bool es1, bool deinterlaced)
{
    // The two values differ in bit 3, which is set for interlaced output.
    std::vector<std::string> s = {std::string("w csi_txb 7F=") + (deinterlaced ? "02" : "0A"),
                                  "w csi_txb 00=81",
                                  es1 ? "w csi_txa DA=01" : "w csi_txb 00=A1",
                                  "w csi_txa F0=00",
                                  "w csi_txa D6=07",
                                  es1 ? "w csi_txb 34=55" : "w csi_txb D2=40",
                                  "w csi_txb C4=0A"};
    if (es1)
        s.push_back("w csi_txb CA=02");
    append(s, prefixed("csi_txb", {"71=33", "72=11", "F0=00", "31=82"}));
    if (!es1)
        s.push_back("w csi_txb 1E=40");
    s.push_back("w csi_txb DA=01");
    // ES1 gets 00=A1 only here, after DA=01, while ES3 already had it as its third write. The
    // position is part of what is checked.
    if (es1)
        s.push_back("w csi_txb 00=A1");
    s.push_back(std::string("r sdp_main E0=") + (es1 ? "00" : "00"));
    // Going from A1 to 21 clears bit 7 of register 00, and 31 goes from 82 to 80. The disable
    // sequence writes A1 and 82 again.
    append(s, prefixed("csi_txb", {"00=21", "C1=2B", "31=80"}));
    return s;
}

// One list serves both revisions, unlike the enable.
const std::vector<std::string> kDisable = {"w csi_txb 31=82", "w csi_txb 1E=00", "w csi_txb 00=A1", "w csi_txb DA=00",
                                           "w csi_txb C1=3B"};

// Gives the time of the first match, or -1 when the text is absent. A missing access is already
// reported by the comparison of the full sequence.
int64_t nsOf(const std::vector<Access>& a, const std::string& text)
{
    for (auto& x : a)
        if (x.text == text)
            return x.ns;
    return -1;
}

TEST_F(PluginTest, CreationWritesTheResetAndInitSequenceOfTheChip)
{
    struct Case
    {
        uint16_t id;
        bool es1;
        const char* line;
    } const cases[] = {{0x2140, true, "Chip ID = 0x2140 (ES1)"}, {0x2142, false, "Chip ID = 0x2142 (ES3)"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Releases the previous case's context, library and board so that start() builds a new
        // model with the next id. On the first pass there is nothing to release.
        TearDown();
        reader.reset();
        start(c.id);
        create();
        // Kept in a variable because a second call would return only newer accesses, and both the
        // texts and the times are needed.
        const std::vector<Access> a = accesses();
        EXPECT_EQ(initSequence(c.es1), texts(a));
        EXPECT_TRUE(slogHas(std::string("adv748x:decoder_init: ADV748x (Mondello) ") + c.line));
        for (auto& r : world.slog("local"))
            if (r.text.find("adv748x:") != std::string::npos)
            {
                // The code and severity that advLog() passes for every line.
                EXPECT_EQ(8, r.code);
                EXPECT_EQ(6, r.severity);
            }
        // The waits of the sequence lie between the writes.
        const int64_t reset = a.size() > 3 ? a[3].ns : -1;
        // Index 3 is the second FF=FF and index 4 is 01=76, and at least 5 ms must lie between
        // them. A list that is too short yields 0 and fails.
        EXPECT_GE(a.size() > 4 ? a[4].ns - reset : 0, 5000000);
        // At least 25 ms between the two writes to register 60.
        EXPECT_GE(nsOf(a, "w sdp_main 60=B0") - nsOf(a, "w sdp_main 60=A0"), 25000000);
    }
}

TEST_F(PluginTest, GpioPinNineBecomesAHighLevelInterruptInput)
{
    start();
    devsim::RegisterWindow* gpio = chip->window(vidsim::Adv7481Model::kGpio8);
    ASSERT_NE(gpio, nullptr);
    // Detections the pin must lose, and bits of other pins that must stay.
    gpio->write32(0x140, 0x200 | 0x1);
    gpio->write32(0x148, 0x200 | 0x2);
    gpio->write32(0x14C, 0x200 | 0x4);
    // Creation performs the pin setup, so the seeded values have to be in place before it: 0x201
    // in register 0x140 must come back as 0x1.
    create();
    const uint32_t pin = 1u << 9;
    EXPECT_EQ(pin, gpio->read32(0x134) & pin) << "input";
    // Compared whole, unlike the masked checks on 0x134 and 0x144, so losing the other pin's bit
    // fails as well.
    EXPECT_EQ(0x1u, gpio->read32(0x140)) << "low level";
    EXPECT_EQ(pin, gpio->read32(0x144) & pin) << "high level";
    EXPECT_EQ(0x2u, gpio->read32(0x148)) << "rising";
    EXPECT_EQ(0x4u, gpio->read32(0x14C)) << "falling";
    EXPECT_EQ(2u, chip->window(vidsim::Adv7481Model::kClockCtrl)->read32(0x118) & 3u) << "module enabled";
    EXPECT_FALSE(slogHas("gpio8 is not fully functional!"));
}

TEST_F(PluginTest, AMissingMapFailsCreationAndClosesWhatItOpened)
{
    start();
    devsim::Device* cp = board->device("/dev/i2c/i2c_0/cp_map");
    ASSERT_NE(cp, nullptr);
    // Only this one path disappears; the other maps stay available, so creation fails on cp_map
    // itself.
    ASSERT_EQ(0, board->withdraw(*cp));
    errno = 0;
    EXPECT_EQ(nullptr, lib.capture_create_context(0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(slogHas("adv748x:decoder_init:could not open /dev/i2c/i2c_0/cp_map ("));
    EXPECT_TRUE(slogHas("adv748x:capture_create_context:hw_init failed:"));
    // io_map could be opened throughout, so a count of 0 shows that the failed creation left no
    // descriptor on it.
    EXPECT_EQ(0u, board->device("/dev/i2c/i2c_0/io_map")->openCount());
}

TEST_F(PluginTest, PropertiesKnownReadOnlyAndRanges)
{
    start();
    create();
    const char* const known[] = {"AFSC", "ALCK", "AOPF", "ASTP", "AWSS", "NIN1", "NREV", "QBRI", "QCCP",
                                 "QCD0", "QCD1", "QCD2", "QCD3", "QCND", "QCON", "QDEM", "QDEV", "QENA",
                                 "QHUE", "QINF", "QNDV", "QNOR", "QNSR", "QQNM", "QSAT", "QSID", "QVBR"};
    for (const char* k : known)
        EXPECT_EQ(1, lib.capture_is_property(ctx, ADV_FCC(k[0], k[1], k[2], k[3]))) << k;
    errno = 0;
    EXPECT_EQ(0, lib.capture_is_property(ctx, ADV_FCC('Q', 'F', 'B', 'N')));
    EXPECT_EQ(ENOENT, errno);

    for (const char* ro : {"AFSC", "ALCK", "AOPF", "AWSS", "QNDV", "QNSR"})
    {
        errno = 0;
        EXPECT_EQ(-1, setI(ADV_FCC(ro[0], ro[1], ro[2], ro[3]), 0)) << ro;
        EXPECT_EQ(EROFS, errno) << ro;
    }
    // A usable pointer, so that a null argument can't be the reason for the refusal.
    void* p = (void*)"x";
    for (uint32_t ro : {ADV_FCC('Q', 'I', 'N', 'F'), kQqnm})
    {
        errno = 0;
        EXPECT_EQ(-1, lib.capture_set_property_p(ctx, ro, p));
        EXPECT_EQ(EROFS, errno);
    }

    struct Range
    {
        const char* id;
        int32_t value;
        bool ok;
    } const ranges[] = {{"QBRI", 128, false}, {"QBRI", 127, true}, {"QBRI", -128, true}, {"QHUE", -129, false},
                        {"QCND", 5, false},   {"QCND", 0, false},  {"QCND", -1, true},   {"QCND", 4, true},
                        {"QCCP", 6, false},   {"QCD2", -2, false}, {"QCD3", 5, true},    {"ASTP", 5, false},
                        {"QDEV", 1, false},   {"QDEV", 0, true},   {"QSAT", 200, false}, {"QCON", -5, true}};
    // The values sit on or next to the limits: QBRI takes -128 and 127 but not 128. QCND takes -1
    // and 4 but neither 0 nor 5, so its valid values are not one unbroken run.
    for (const Range& r : ranges)
    {
        errno = 0;
        const uint32_t id = ADV_FCC(r.id[0], r.id[1], r.id[2], r.id[3]);
        EXPECT_EQ(r.ok ? 0 : -1, setI(id, r.value)) << r.id << " " << r.value;
        if (!r.ok)
        {
            // Checked only after a refusal, since success promises nothing about errno.
            EXPECT_EQ(EINVAL, errno) << r.id;
        }
    }
    errno = 0;
    EXPECT_EQ(-1, setI(ADV_FCC('Q', 'F', 'B', 'N'), 1));
    EXPECT_EQ(ENOENT, errno);

    int32_t v = 0;
    ASSERT_EQ(0, getI(ADV_FCC('Q', 'N', 'D', 'V'), &v));
    EXPECT_EQ(1, v);
    const struct
    {
        int32_t type, sources;
    } counts[] = {{0, 8}, {1, 4}, {2, 2}, {3, 4}, {4, 1}};
    for (auto c : counts)
    {
        // The source count follows the type at once; no update() is needed in between.
        ASSERT_EQ(0, setI(kAstp, c.type));
        ASSERT_EQ(0, getI(ADV_FCC('Q', 'N', 'S', 'R'), &v));
        EXPECT_EQ(c.sources, v) << c.type;
    }
    void* info = nullptr;
    ASSERT_EQ(0, lib.capture_get_property_p(ctx, ADV_FCC('Q', 'I', 'N', 'F'), &info));
    EXPECT_STREQ("QNX video capture driver for ADV7481 analog inputs", (const char*)info);
}

TEST_F(PluginTest, SourceIndexOutsideTheTypeIsIgnoredAndAValidOneWrittenAtUpdate)
{
    start();
    create();
    ASSERT_EQ(0, setI(kAstp, 0));
    ASSERT_EQ(0, setI(kQsid, 8)); // CVBS has 8 inputs: ignored
    int32_t v = 0;
    ASSERT_EQ(0, getI(kQsid, &v));
    // The setter returned success for index 8, so reading the property back is what shows that it
    // was ignored: it still holds -1.
    EXPECT_EQ(-1, v);
    ASSERT_EQ(0, setI(kQsid, 7));
    // Empties the log, so the next call returns just what update() writes.
    accesses();
    ASSERT_EQ(0, update());
    // Index 7 goes into register 00 unchanged, followed by the four writes that the ES3
    // initialisation also uses.
    EXPECT_EQ(prefixed("sdp_main", {"00=07", "0E=80", "9C=00", "9C=FF", "0E=00"}), texts(accesses()));
    EXPECT_TRUE(slogHas("adv748x:hw_update: change source type CVBS (0), index 7"));

    // S-Video input 2 is code 10.
    ASSERT_EQ(0, setI(kAstp, 1));
    ASSERT_EQ(0, setI(kQsid, 2));
    ASSERT_EQ(0, update());
    // The log shows values in hexadecimal, so code 10 appears as 0A. Only the first write is
    // compared here.
    EXPECT_EQ("w sdp_main 00=0A", texts(accesses()).at(0));
    // Type 4 has no input code.
    ASSERT_EQ(0, setI(kAstp, 4));
    ASSERT_EQ(0, setI(kQsid, 0));
    errno = 0;
    // The setter accepts type 4, and the error appears only when update() needs an input code for
    // it.
    EXPECT_EQ(-1, update());
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(slogHas("adv748x:hw_update: invalid source type 4"));
}

TEST_F(PluginTest, EnableAndDisableSequencesAndNormChanges)
{
    struct Case
    {
        uint16_t id;
        bool es1;
        int32_t deinterlace;
    } const cases[] = {{0x2140, true, 0}, {0x2142, false, 1}};
    // ES1 runs interlaced and ES3 deinterlaced, so the two cases together cover both variants of
    // each choice in enableSequence().
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        TearDown();
        reader.reset();
        start(c.id);
        create();
        ASSERT_EQ(0, setI(kAstp, 0));
        ASSERT_EQ(0, setI(kQsid, 0));
        ASSERT_EQ(0, setI(kQdem, c.deinterlace));
        ASSERT_EQ(0, update());
        // The source was selected with an update of its own, and its writes are discarded here so
        // that they don't mix with the enable sequence.
        accesses();
        ASSERT_EQ(0, setI(kQena, 1));
        ASSERT_EQ(0, update());
        EXPECT_EQ(enableSequence(c.es1, c.deinterlace != 0), texts(accesses()));
        EXPECT_TRUE(slogHas("adv748x:adv7481_output_enable: Output enabled"));

        // While enabled a norm change is dropped.
        ASSERT_EQ(0, lib.capture_set_property_p(ctx, kQnor, (void*)"NTSC_M"));
        ASSERT_EQ(0, update());
        // update() still returns 0 for the dropped norm; the empty list and the log line are the
        // evidence.
        EXPECT_TRUE(texts(accesses()).empty());
        EXPECT_TRUE(slogHas("adv748x:hw_update: ERROR - changing norm during streaming not allowed"));

        ASSERT_EQ(0, setI(kQena, 0));
        ASSERT_EQ(0, update());
        // Nothing but the disable sequence may appear, so the norm dropped during streaming is not
        // applied late either. It has to be set again.
        EXPECT_EQ(kDisable, texts(accesses()));
        // After the disable it is applied: NTSC_M is 5 in bits 7-4 of SDP 0x02.
        ASSERT_EQ(0, lib.capture_set_property_p(ctx, kQnor, (void*)"ntsc_m"));
        ASSERT_EQ(0, update());
        // The register is read before it is written: 0x00 comes back and 5 << 4 = 0x50 goes out.
        // The lower-case text names the same norm.
        EXPECT_EQ((std::vector<std::string>{"r sdp_main 02=00", "w sdp_main 02=50"}), texts(accesses()));
        EXPECT_EQ(0x50, chip->reg(vidsim::Adv7481Model::SDP_MAIN, 0x02));
    }
}

TEST_F(PluginTest, InvalidAndOverlongNormTexts)
{
    start();
    create();
    ASSERT_EQ(0, lib.capture_set_property_p(ctx, kQnor, (void*)"PAL_X"));
    errno = 0;
    // The setter stores any text, and an unknown name is refused only here. A null pointer, by
    // contrast, is refused by the setter.
    EXPECT_EQ(-1, update());
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(slogHas("adv748x:hw_update: invalid norm PAL_X"));
    errno = 0;
    EXPECT_EQ(-1, lib.capture_set_property_p(ctx, kQnor, nullptr));
    EXPECT_EQ(EINVAL, errno);

    // A text past the field is cut to 99 characters.
    const std::string longText(150, 'N');
    // Cutting the text is not an error: 150 characters go in, the call succeeds, and 99 come back
    // without an update().
    ASSERT_EQ(0, lib.capture_set_property_p(ctx, kQnor, (void*)longText.c_str()));
    void* p = nullptr;
    ASSERT_EQ(0, lib.capture_get_property_p(ctx, kQnor, &p));
    EXPECT_EQ(std::string(99, 'N'), (const char*)p);
}

TEST_F(PluginTest, StatusPageBitsGiveTheStatusProperties)
{
    start();
    create();
    struct Case
    {
        // Values for status registers 0x10, 0x13 and 0x90. In 0x10, bit 0 is the lock, bit 2 the
        // fsc flag and bits 6-4 the norm: 0x45 gives lock 1, fsc 1 and norm 4, PAL_B_G_H_I_D.
        uint8_t r10, r13, r90;
        int32_t lock, fsc, field, wss;
        const char* norm;
    } const cases[] = {
        {0x00, 0x00, 0x00, 0, 0, 0, 0, "NTSC_M_J"},      {0x01, 0x00, 0x00, 1, 0, 0, 0, "NTSC_M_J"},
        {0x45, 0x04, 0x01, 1, 1, 1, 1, "PAL_B_G_H_I_D"}, {0x04, 0x00, 0x00, 0, 1, 0, 0, "NTSC_M_J"},
        {0x11, 0xFB, 0xFE, 1, 0, 0, 0, "NTSC_4_43"},     {0x5D, 0x04, 0x00, 1, 1, 1, 0, "SECAM"},
        {0x71, 0x00, 0x00, 1, 0, 0, 0, "SECAM_525"},     {0x65, 0x00, 0x00, 1, 1, 0, 0, "PAL_COMBINATION_N"},
    };
    // 0xFB and 0xFE set every bit except the one that counts, bit 2 of 0x13 and bit 0 of 0x90, and
    // must read as 0. This proves that the other bits are masked off.
    for (const Case& c : cases)
    {
        // The getters read the chip on each call, so a changed status shows without an update().
        chip->setStatus(0x10, c.r10);
        chip->setStatus(0x13, c.r13);
        chip->setStatus(0x90, c.r90);
        int32_t v = -1;
        ASSERT_EQ(0, getI(kAlck, &v));
        EXPECT_EQ(c.lock, v) << int(c.r10);
        ASSERT_EQ(0, getI(kAfsc, &v));
        EXPECT_EQ(c.fsc, v) << int(c.r10);
        ASSERT_EQ(0, getI(kAopf, &v));
        EXPECT_EQ(c.field, v) << int(c.r13);
        ASSERT_EQ(0, getI(kAwss, &v));
        EXPECT_EQ(c.wss, v) << int(c.r90);
        void* p = nullptr;
        ASSERT_EQ(0, lib.capture_get_property_p(ctx, kQqnm, &p));
        EXPECT_STREQ(c.norm, (const char*)p) << int(c.r10);
    }
    // Each read selects the status page and leaves it again.
    accesses();
    int32_t v = 0;
    ASSERT_EQ(0, getI(kAwss, &v));
    EXPECT_EQ((std::vector<std::string>{"w sdp_main 0E=01", "r sdp_main 90=00", "w sdp_main 0E=00"}),
              texts(accesses()));
    // A map that fails its transfer is EIO.
    ASSERT_EQ("ok", board->command("fault nak /dev/i2c/i2c_0/sdp_main_map req=i2c-x"));
    errno = 0;
    EXPECT_EQ(-1, getI(kAlck, &v));
    EXPECT_EQ(EIO, errno);
    EXPECT_TRUE(slogHas("adv748x:adv7481_get_status:error occurred while reading/writing decoder registers ("));
}

TEST_F(PluginTest, DecoderDeliversNoFramesAndBlockWritesAreBounded)
{
    start();
    create();
    errno = 0;
    EXPECT_EQ(-1, lib.capture_get_frame(ctx, 1000, 0));
    EXPECT_EQ(ENOTSUP, errno);
    errno = 0;
    EXPECT_EQ(-1, lib.capture_release_frame(ctx, 0));
    EXPECT_EQ(ENOTSUP, errno);
    // Looked up by name in the loaded library, which works only for symbols exported with C
    // linkage, as ADV_EXPORT gives them.
    auto createBuffers = (int (*)(capture_context_t, uint32_t))dlsym(lib.handle, "capture_create_buffers");
    ASSERT_NE(createBuffers, nullptr);
    errno = 0;
    EXPECT_EQ(-1, createBuffers(ctx, 4));
    EXPECT_EQ(ENOTSUP, errno);

    auto blockWr = (int (*)(int, uint8_t, const uint8_t*, size_t))dlsym(lib.handle, "adv7481_block_wr");
    auto blockRd = (int (*)(int, uint8_t, uint8_t*, size_t))dlsym(lib.handle, "adv7481_block_rd");
    ASSERT_NE(blockWr, nullptr);
    ASSERT_NE(blockRd, nullptr);
    for (const char* name : {"gpio_init", "gpio_init_intrq", "gpio_fini", "adv7481_wr", "adv7481_rd"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
    const int fd = plat_open("/dev/i2c/i2c_0/edid_map", O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> data(513);
    // Neighbouring bytes differ by 7 modulo 256, so a transfer shifted by one position would not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7);
    // 513 bytes exceed the block limit and are refused before anything is sent.
    EXPECT_EQ(EINVAL, blockWr(fd, 0x00, data.data(), 513));
    ASSERT_EQ(0, blockWr(fd, 0x10, data.data(), 32));
    uint8_t back[32] = {};
    ASSERT_EQ(0, blockRd(fd, 0x10, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, data.data(), sizeof back));
    // Looks into the model directly, so matching mistakes in write and read can't hide each other:
    // byte 5, value 35, must be at 0x10 + 5 = 0x15.
    EXPECT_EQ(data[5], chip->reg(vidsim::Adv7481Model::EDID, 0x15));
    plat_close(fd);
}

} // namespace
