// libvidin-adv7481: the capture interface of the analogue decoder. Settings
// are kept in the context and written to the chip's register maps at
// capture_update; lock, norm and WSS are read from the chip. A thread on the
// chip's INT1 line reports SD lock and unlock to the registered listeners.
#include "AdvLog.hpp"

#include <adv7481/Adv7481.h>

#include <plat/fd.h>
#include <plat/interrupt.h>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

// Packs four characters into one code, the first in the top byte: 'Q','E','N','A' gives
// 0x51454E41. The casts come before the shifts so that a first character of 0x80 or more does not
// shift into the sign bit of an int.
#define FCC(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))

namespace
{
// Property codes, constant so that the accessors can switch on them. kQcd0 to kQcd3 differ only in
// the last character and are therefore consecutive numbers, which the accessors use to index qcd.
enum : uint32_t
{
    kAfsc = FCC('A', 'F', 'S', 'C'),
    kAlck = FCC('A', 'L', 'C', 'K'),
    kAopf = FCC('A', 'O', 'P', 'F'),
    kAstp = FCC('A', 'S', 'T', 'P'),
    kAwss = FCC('A', 'W', 'S', 'S'),
    kNin1 = FCC('N', 'I', 'N', '1'),
    kNrev = FCC('N', 'R', 'E', 'V'),
    kQbri = FCC('Q', 'B', 'R', 'I'),
    kQccp = FCC('Q', 'C', 'C', 'P'),
    kQcd0 = FCC('Q', 'C', 'D', '0'),
    kQcd1 = FCC('Q', 'C', 'D', '1'),
    kQcd2 = FCC('Q', 'C', 'D', '2'),
    kQcd3 = FCC('Q', 'C', 'D', '3'),
    kQcnd = FCC('Q', 'C', 'N', 'D'),
    kQcon = FCC('Q', 'C', 'O', 'N'),
    kQdem = FCC('Q', 'D', 'E', 'M'),
    kQdev = FCC('Q', 'D', 'E', 'V'),
    kQena = FCC('Q', 'E', 'N', 'A'),
    kQhue = FCC('Q', 'H', 'U', 'E'),
    kQinf = FCC('Q', 'I', 'N', 'F'),
    kQndv = FCC('Q', 'N', 'D', 'V'),
    kQnor = FCC('Q', 'N', 'O', 'R'),
    kQnsr = FCC('Q', 'N', 'S', 'R'),
    kQqnm = FCC('Q', 'Q', 'N', 'M'),
    kQsat = FCC('Q', 'S', 'A', 'T'),
    kQsid = FCC('Q', 'S', 'I', 'D'),
    kQvbr = FCC('Q', 'V', 'B', 'R'),
};
// Must list every code of the enum above. capture_is_property searches it, and the pointer
// accessors use it to tell a property of the wrong kind (EINVAL) from an unknown one (ENOENT).
const uint32_t kKnown[] = {kAfsc, kAlck, kAopf, kAstp, kAwss, kNin1, kNrev, kQbri, kQccp,
                           kQcd0, kQcd1, kQcd2, kQcd3, kQcnd, kQcon, kQdem, kQdev, kQena,
                           kQhue, kQinf, kQndv, kQnor, kQnsr, kQqnm, kQsat, kQsid, kQvbr};

// Bits of capture_context::pending. A setter raises the bit of what it stored, and hw_update
// clears the norm, source, deinterlace and enable bits as it handles them.
enum : uint32_t
{
    kPendEnable = 0x001,
    kPendSource = 0x004,
    kPendContrast = 0x010,
    kPendBrightness = 0x020,
    kPendSaturation = 0x040,
    kPendNorm = 0x080,
    kPendHue = 0x100,
    kPendDeint = 0x200,
    // The bits that make capture_update do any work. kPendDeint is not among them: pending 0x200
    // alone gives 0x200 & 0x1F5 = 0 and the call returns at once, while 0x201 runs hw_update,
    // which then takes the deinterlace bit too.
    kPendUpdate = 0x1F5,
};

// Index into both kMapPaths and capture_context::fds, so a new map goes in at the same place in
// the enum and the path table. MAPS is the count and must stay last.
enum Map
{
    IO,
    HDMI_RX_REPEATER,
    HDMI_RX,
    CBUS,
    CEC,
    CP,
    CSI_TXA,
    CSI_TXB,
    DLL,
    EDID,
    INFOFRAME,
    SDP,
    MAPS
};
const char* const kMapPaths[MAPS] = {"/dev/i2c/i2c_0/io_map",        "/dev/i2c/i2c_0/hdmi_rx_repeater_map",
                                     "/dev/i2c/i2c_0/hdmi_rx_map",   "/dev/i2c/i2c_0/cbus_map",
                                     "/dev/i2c/i2c_0/cec_map",       "/dev/i2c/i2c_0/cp_map",
                                     "/dev/i2c/i2c_0/csi_txa_map",   "/dev/i2c/i2c_0/csi_txb_map",
                                     "/dev/i2c/i2c_0/dll_map",       "/dev/i2c/i2c_0/edid_map",
                                     "/dev/i2c/i2c_0/infoframe_map", "/dev/i2c/i2c_0/sdp_main_map"};

const uint16_t kEs1 = 0x2140;
const char kInfo[] = "QNX video capture driver for ADV7481 analog inputs";
const char kDefaultNorm[] = "AUTO_PAL_BGHID_NTSC_J_SECAM";
// Size of the norm buffer including its terminator, so 99 characters of text fit.
const size_t kNormField = 100;

// The position is the value that goes into the high nibble of SDP register 0x02, so the order is
// fixed and there can be at most 16 entries. The match in normValue ignores case.
const char* const kNorms[16] = {"AUTO_PAL_BGHID_NTSC_J_SECAM",
                                "AUTO_PAL_BGHID_NTSC_M_SECAM",
                                "AUTO_PAL_N_NTSC_J_SECAM",
                                "AUTO_PAL_N_NTSC_M_SECAM",
                                "NTSC_J",
                                "NTSC_M",
                                "PAL_60",
                                "NTSC_4_43",
                                "PAL_BGHID",
                                "PAL_N",
                                "PAL_M_NO_PEDESTAL",
                                "PAL_M",
                                "PAL_COMBINATION_N",
                                "PAL_COMBINATION_N_PEDESTAL",
                                "SECAM",
                                "SECAM_PEDESTAL"};
// Indexed by bits 4 to 6 of SDP status register 0x10; eight entries cover each value of the three
// bits.
const char* const kDetectedNorms[8] = {"NTSC_M_J", "NTSC_4_43",         "PAL_M",    "PAL_60", "PAL_B_G_H_I_D",
                                       "SECAM",    "PAL_COMBINATION_N", "SECAM_525"};

// The signal that ends the INT1 thread's interrupt wait (EINTR).
const int kStopSignal = SIGUSR2;

// A client to be told about lock changes by pulse. In mask, bit 0 asks for lock and bit 1 for
// unlock, so 3 asks for both.
struct Listener
{
    int32_t coid, priority, code;
    uint32_t mask;
};

// One register write of a sequence, with the map it goes to, so that a single table can cross
// several maps.
struct Reg
{
    Map map;
    uint8_t reg, value;
};
} // namespace

// State of one opened decoder. The setters change only these fields and pending; the chip follows
// at capture_update. The mutex guards the settings, the listeners and the register access once the
// INT1 thread can run.
struct capture_context
{
    const char* info = kInfo;
    int device = 0;
    uint16_t chipId = 0;
    // Index and type start at -1, for which sourceCount gives 0, so no index is accepted until a
    // type has been set.
    int32_t sourceIndex = -1;
    int32_t sourceType = -1;
    int fds[MAPS];
    int32_t enable = 0;
    // Changes only after the enable or disable sequence has succeeded, so it can differ from
    // enable, which is the requested state. hw_update refuses a norm change on the strength of
    // this one.
    bool outputOn = false; // the output as the last update left it
    int32_t deinterlacing = 0;
    int32_t contrast = 0, brightness = 0, saturation = 0, hue = 0;
    char norm[kNormField];
    int32_t lanes = -1, qccp = -1, qcd[4] = {-1, -1, -1, -1};
    uint32_t pending = 0;
    int32_t verbosity = 0;
    int32_t int1Vector = -1;
    // True from a successful pthread_create until the join, even if the thread has ended by itself
    // in between. That way an early exit of the thread is still joined.
    bool threadRunning = false;
    pthread_t thread{};
    // stop and threadDone are atomic because the INT1 thread and stopInt1Thread use them without
    // the mutex.
    std::atomic<bool> stop{false};
    std::atomic<bool> threadDone{false};
    std::vector<Listener> listeners;
    pthread_mutex_t mu;

    capture_context()
    {
        // -1 marks a map as not open, which lets closeMaps run after an open that failed halfway
        // through the list.
        for (int& fd : fds)
            fd = -1;
        std::strcpy(norm, kDefaultNorm);
        pthread_mutex_init(&mu, nullptr);
    }
    ~capture_context() { pthread_mutex_destroy(&mu); }
};

typedef capture_context* capture_context_t;

namespace
{
// Holds the context's mutex for a scope. It keeps a pointer into the context, so the context must
// outlive it; capture_destroy_context closes the scope before its delete for that reason.
class Lock
{
public:
    explicit Lock(capture_context_t c) : m_mu(&c->mu) { pthread_mutex_lock(m_mu); }
    ~Lock() { pthread_mutex_unlock(m_mu); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t* m_mu;
};

// Sets errno and gives the -1 of the public calls, so an error path is one return statement. Call
// it after any logging, which may itself change errno.
int fail(int err)
{
    errno = err;
    return -1;
}

// Sleeps in the calling thread, also while the caller holds the mutex.
void waitMs(unsigned ms)
{
    usleep(ms * 1000u);
}

bool isEs1(const capture_context_t c)
{
    return c->chipId == kEs1;
}

// Answers 0 or an errno, unlike the public calls, which answer -1 and set errno. The map must be
// open.
int wr(capture_context_t c, Map m, uint8_t reg, uint8_t value)
{
    return adv7481_wr(c->fds[m], reg, value);
}

int rd(capture_context_t c, Map m, uint8_t reg, uint8_t* value)
{
    return adv7481_rd(c->fds[m], reg, value);
}

// Writes a sequence; the first failure's errno.
int writeAll(capture_context_t c, const Reg* regs, size_t n)
{
    // Stops at the first failure and undoes nothing, so the registers before it keep their new
    // values.
    for (size_t i = 0; i < n; ++i)
        if (int rc = wr(c, regs[i].map, regs[i].reg, regs[i].value))
            return rc;
    return 0;
}
// Takes the length from the array type, so a table can grow without a count to keep in step.
template <size_t N> int writeAll(capture_context_t c, const Reg (&regs)[N])
{
    return writeAll(c, regs, N);
}

// Number of inputs a source type has, 0 for a type it does not know. With 0 every index fails the
// range checks of the setter and of hw_update.
int sourceCount(int32_t type)
{
    switch (type)
    {
    case 0:
        return 8;
    case 1:
    case 3:
        return 4;
    case 2:
        return 2;
    case 4:
        return 1;
    default:
        return 0;
    }
}

const char* chipName(uint16_t id)
{
    switch (id)
    {
    case 0x2140:
        return "ES1";
    case 0x2141:
        return "ES2";
    case 0x2142:
        return "ES3";
    case 0x2143:
        return "ES3.1";
    default:
        return "unknown";
    }
}

// Resets each entry to -1 after closing, so a second call finds nothing left to close.
void closeMaps(capture_context_t c)
{
    for (int& fd : c->fds)
    {
        if (fd >= 0)
            plat_close(fd);
        fd = -1;
    }
}

// Programs the chip from reset in fixed steps, with separate tables for ES1 and the later chips.
// Needs chipId to be read beforehand, since that selects the tables. Each condition chain stops at
// its first failure with the errno in rc.
int initSequence(capture_context_t c)
{
    const bool es1 = isEs1(c);
    int rc;
    // 1: reset, then the addresses of the other maps.
    if ((rc = wr(c, IO, 0xFF, 0xFF)))
        return rc;
    // Gives the chip time after the reset before the next register access.
    waitMs(5);
    static const Reg kIo[] = {{IO, 0x01, 0x76}, {IO, 0x00, 0x30}, {IO, 0xF2, 0x01}, {IO, 0xF3, 0x4C},
                              {IO, 0xF4, 0x44}, {IO, 0xF5, 0x68}, {IO, 0xF6, 0x6C}, {IO, 0xF7, 0x64},
                              {IO, 0xF8, 0x62}, {IO, 0xF9, 0xF0}, {IO, 0xFA, 0x82}, {IO, 0xFB, 0xF2},
                              {IO, 0xFC, 0x90}, {IO, 0xFD, 0x94}, {IO, 0x1A, 0x19}, {IO, 0x0E, 0xFF}};
    if ((rc = writeAll(c, kIo)))
        return rc;
    // 2
    static const Reg kSdp2[] = {{SDP, 0x0F, 0x00}, {SDP, 0x52, 0xC0}, {SDP, 0x00, 0x10}, {SDP, 0x00, 0x10}};
    static const Reg kSdp2Es1[] = {{SDP, 0x03, 0x43}};
    static const Reg kSdp2Other[] = {{SDP, 0x0E, 0x80}, {SDP, 0x9C, 0x00}, {SDP, 0x9C, 0xFF}, {SDP, 0x0E, 0x00}};
    // The inner assignment picks the table by chip; just one of the two is written.
    if ((rc = writeAll(c, kSdp2)) || (rc = es1 ? writeAll(c, kSdp2Es1) : writeAll(c, kSdp2Other)))
        return rc;
    // 3
    if ((rc = wr(c, SDP, 0x5A, 0x90)) || (rc = wr(c, SDP, 0x60, 0xA0)))
        return rc;
    waitMs(25);
    static const Reg kSdp3[] = {{SDP, 0x60, 0xB0}, {SDP, 0x5F, 0xA8}, {SDP, 0x0E, 0x80}, {SDP, 0xB6, 0x08},
                                {SDP, 0xC0, 0xA0}, {SDP, 0xD9, 0x44}, {SDP, 0x0E, 0x40}, {SDP, 0xE0, 0x01}};
    static const Reg kSdp3Other[] = {
        {SDP, 0x0E, 0x00}, {SDP, 0x80, 0x51}, {SDP, 0x81, 0x51}, {SDP, 0x82, 0x68}, {SDP, 0x03, 0x42}};
    // On ES1 the second operand is false before anything is assigned, so rc stays 0 from the first
    // table and the sequence goes on.
    if ((rc = writeAll(c, kSdp3)) || (!es1 && (rc = writeAll(c, kSdp3Other))))
        return rc;
    // 4
    static const Reg kSdp4[] = {{SDP, 0x04, 0x07}, {SDP, 0x13, 0x00}, {SDP, 0x17, 0x41}, {SDP, 0x31, 0x12}};
    static const Reg kSdp4Es1[] = {{SDP, 0xF9, 0xC1}, {SDP, 0x0E, 0x00}};
    if ((rc = writeAll(c, kSdp4)) || (es1 && (rc = writeAll(c, kSdp4Es1))))
        return rc;
    // 5: the CSI-TXB transmitter.
    static const Reg kTx[] = {{IO, 0x10, 0x70}, {CSI_TXB, 0x22, 0x01}, {CSI_TXB, 0x21, 0x02}};
    // Read, change and write back, so that only bit 7 of 0x1F is set and the other bits keep the
    // values the chip had.
    uint8_t v = 0;
    if ((rc = writeAll(c, kTx)) || (rc = rd(c, CSI_TXB, 0x1F, &v)) || (rc = wr(c, CSI_TXB, 0x1F, v | 0x80)))
        return rc;
    return 0;
}

// Brings up GPIO, opens the register maps, identifies the chip and initialises it. Answers 0 or an
// errno and leaves what it has opened as it is on failure; capture_create_context does the
// clean-up.
int decoder_init(capture_context_t c)
{
    advLog("%s: Built date: %s %s, powered by ADI 3.6 !!", __func__, __DATE__, __TIME__);
    int rc = gpio_init();
    if (rc == 0)
        rc = gpio_init_intrq();
    if (rc)
        return rc;
    for (int m = 0; m < MAPS; ++m)
    {
        c->fds[m] = plat_open(kMapPaths[m], O_RDWR);
        if (c->fds[m] < 0)
        {
            // Saved before logging, which could overwrite errno.
            rc = errno;
            advLog("%s:could not open %s (%s)", __func__, kMapPaths[m], std::strerror(rc));
            return rc;
        }
    }
    uint8_t hi = 0, lo = 0;
    if (rd(c, IO, 0xDF, &hi) || rd(c, IO, 0xE0, &lo))
        return EIO;
    // The ID comes in two bytes, high one first: 0x21 and 0x40 give 0x2140, which isEs1
    // recognises. It has to be known before initSequence and outputEnable choose their tables.
    c->chipId = (uint16_t)(hi << 8 | lo);
    advLog("%s: ADV748x (Mondello) Chip ID = 0x%x (%s)", __func__, c->chipId, chipName(c->chipId));
    // Reset, then the initialisation sequence (which starts with its own reset).
    if (wr(c, IO, 0xFF, 0xFF))
        return EIO;
    waitMs(5);
    if (initSequence(c))
        return EIO;
    return 0;
}

// Position of the name in kNorms, or -1 for a name that is not there. The setter stores any text,
// so an unknown norm is found only here, during the update.
int normValue(const char* text)
{
    for (int i = 0; i < 16; ++i)
        if (strcasecmp(text, kNorms[i]) == 0)
            return i;
    return -1;
}

const char* typeName(int32_t type)
{
    static const char* const kTypes[] = {"CVBS", "S-Video", "YPbPr", "differential CVBS"};
    return type >= 0 && type < 4 ? kTypes[type] : "invalid";
}

// For the log only. The setter takes any number as a mode, so the range check here keeps the table
// access within bounds.
const char* deinterlaceName(int32_t mode)
{
    static const char* const kModes[] = {"NONE", "WEAVE", "BOB", "BOB2", "WEAVE2", "MOTION_ADAPTIVE"};
    return mode >= 0 && mode < 6 ? kModes[mode] : "invalid";
}

// Output on, as the chip's enable sequence has it: 0 or the errno.
int outputEnable(capture_context_t c)
{
    const bool es1 = isEs1(c);
    // The deinterlacing mode reaches the chip only here, as off (0x0A) or on (0x02); the modes
    // other than 0 make no difference to the value. A mode changed while the output runs therefore
    // counts from the next enable.
    std::vector<Reg> seq = {{CSI_TXB, 0x7F, (uint8_t)(c->deinterlacing ? 0x02 : 0x0A)}, {CSI_TXB, 0x00, 0x81}};
    if (es1)
        seq.push_back({CSI_TXA, 0xDA, 0x01});
    else
        seq.push_back({CSI_TXB, 0x00, 0xA1});
    seq.push_back({CSI_TXA, 0xF0, 0x00});
    seq.push_back({CSI_TXA, 0xD6, 0x07});
    // The order of the entries is the order of the writes, and the ES1 variants sit at different
    // places in it: 0xA1 goes to register 0x00 early on later chips but last on ES1.
    seq.push_back(es1 ? Reg{CSI_TXB, 0x34, 0x55} : Reg{CSI_TXB, 0xD2, 0x40});
    seq.push_back({CSI_TXB, 0xC4, 0x0A});
    if (es1)
        seq.push_back({CSI_TXB, 0xCA, 0x02});
    seq.insert(seq.end(), {{CSI_TXB, 0x71, 0x33}, {CSI_TXB, 0x72, 0x11}, {CSI_TXB, 0xF0, 0x00}, {CSI_TXB, 0x31, 0x82}});
    if (!es1)
        seq.push_back({CSI_TXB, 0x1E, 0x40});
    seq.push_back({CSI_TXB, 0xDA, 0x01});
    if (es1)
        seq.push_back({CSI_TXB, 0x00, 0xA1});
    int rc = writeAll(c, seq.data(), seq.size());
    uint8_t fast = 0;
    // The value is only logged, but a failed read ends the sequence here, before the final writes
    // that turn the output on.
    if (rc || (rc = rd(c, SDP, 0xE0, &fast)))
        return rc;
    advLog("%s: fast switching mode = 0x%x", "adv7481_output_enable", fast);
    // Together with the two short waits below this holds the context's mutex for at least 54 ms,
    // during which an INT1 round has to wait.
    waitMs(52);
    if ((rc = wr(c, CSI_TXB, 0x00, 0x21)))
        return rc;
    waitMs(1);
    if ((rc = wr(c, CSI_TXB, 0xC1, 0x2B)))
        return rc;
    waitMs(1);
    if ((rc = wr(c, CSI_TXB, 0x31, 0x80)))
        return rc;
    advLog("%s: Output enabled", "adv7481_output_enable");
    return 0;
}

int outputDisable(capture_context_t c)
{
    static const Reg kOff[] = {{CSI_TXB, 0x31, 0x82},
                               {CSI_TXB, 0x1E, 0x00},
                               {CSI_TXB, 0x00, 0xA1},
                               {CSI_TXB, 0xDA, 0x00},
                               {CSI_TXB, 0xC1, 0x3B}};
    if (int rc = writeAll(c, kOff))
        return rc;
    advLog("%s: Output disabled", "adv7481_output_disable");
    return 0;
}

// One update under the mutex: 0, or -1 with errno.
int hw_update(capture_context_t c)
{
    int rc = 0;
    if (c->pending & kPendNorm)
    {
        c->pending &= ~kPendNorm;
        // The request is dropped with a log line and the update carries on. The test sees the
        // output as it was before this update, since a disable requested along with the norm is
        // only handled further down.
        if (c->outputOn)
            advLog("%s: ERROR - changing norm during streaming not allowed", __func__);
        else
        {
            advLog("%s: change norm %s", __func__, c->norm);
            const int v = normValue(c->norm);
            if (v < 0)
            {
                advLog("%s: invalid norm %s", __func__, c->norm);
                return fail(EINVAL);
            }
            // Replaces the high nibble and keeps the low one: NTSC_M is entry 5, so a register of
            // 0x04 becomes 0x54.
            uint8_t r = 0;
            if ((rc = rd(c, SDP, 0x02, &r)) || (rc = wr(c, SDP, 0x02, (uint8_t)((r & 0x0F) | v << 4))))
                return fail(EIO);
        }
    }
    if (c->pending & kPendSource)
    {
        c->pending &= ~kPendSource;
        advLog("%s: change source type %s (%d), index %d", __func__, typeName(c->sourceType), c->sourceType,
               c->sourceIndex);
        // First input code of the type; the index is added to it. Type 1 with index 2 gives 8 + 2
        // = 10, written to SDP register 0x00.
        int base;
        switch (c->sourceType)
        {
        case 0:
            base = 0;
            break;
        case 1:
            base = 8;
            break;
        case 2:
            base = 12;
            break;
        case 3:
            base = 14;
            break;
        default:
            advLog("%s: invalid source type %d", __func__, c->sourceType);
            return fail(EINVAL);
        }
        // Checked again although the setter checks it, because the type can change after the
        // index: index 6 is accepted for type 0 but fails here once the type is 1, which has four
        // inputs.
        if (c->sourceIndex < 0 || c->sourceIndex >= sourceCount(c->sourceType))
        {
            advLog("%s: invalid src_index %d, or invalid source_type %d", __func__, c->sourceIndex, c->sourceType);
            return fail(EINVAL);
        }
        const Reg seq[] = {{SDP, 0x00, (uint8_t)(base + c->sourceIndex)},
                           {SDP, 0x0E, 0x80},
                           {SDP, 0x9C, 0x00},
                           {SDP, 0x9C, 0xFF},
                           {SDP, 0x0E, 0x00}};
        if (writeAll(c, seq))
            return fail(EIO);
    }
    if (c->pending & kPendDeint)
    {
        c->pending &= ~kPendDeint;
        advLog("%s: change deinterlace mode %s (%d)", __func__, deinterlaceName(c->deinterlacing), c->deinterlacing);
    }
    if (c->pending & kPendEnable)
    {
        c->pending &= ~kPendEnable;
        advLog("%s: change enable %d", __func__, c->enable);
        rc = c->enable ? outputEnable(c) : outputDisable(c);
        if (rc)
            return fail(EIO);
        // Reached only when the sequence succeeded. A failed enable or disable leaves the previous
        // value.
        c->outputOn = c->enable != 0;
    }
    return 0;
}

// Reads one status register between two writes to SDP register 0x0E. interruptRound uses 0x0E as
// well, so the caller must hold the mutex, or one could change it between the other's accesses.
int readStatus(capture_context_t c, uint8_t reg, uint8_t* v)
{
    int rc = wr(c, SDP, 0x0E, 0x01);
    if (rc == 0)
        rc = rd(c, SDP, reg, v);
    // Done even after a failed read, so that later SDP accesses find 0x0E at 0 again. The first
    // error is the one reported.
    const int rc2 = wr(c, SDP, 0x0E, 0x00);
    rc = rc ? rc : rc2;
    if (rc)
        advLog("%s:error occurred while reading/writing decoder registers (%s)", "adv7481_get_status",
               std::strerror(rc));
    return rc;
}

// ---- the INT1 thread ----

void stopSignalHandler(int) {}

// The handler does nothing but must exist: by default SIGUSR2 would end the process. It is set for
// the whole process, and only once however many contexts there are.
void installStopSignal()
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once,
                 []
                 {
                     struct sigaction sa;
                     std::memset(&sa, 0, sizeof sa);
                     sa.sa_handler = stopSignalHandler; // no SA_RESTART: the wait ends with EINTR
                     sigemptyset(&sa.sa_mask);
                     sigaction(kStopSignal, &sa, nullptr);
                 });
}

// Sends the event bit as the value of the pulse to every listener whose mask has it. Called with
// the mutex held, which keeps the list from changing during the loop. A failed send is logged and
// the remaining listeners are still served.
void notify(capture_context_t c, uint32_t bit)
{
    for (const Listener& l : c->listeners)
    {
        if (!(l.mask & bit))
            continue;
        advLog("%s: notify client(%i %i)", "adv7481_INT1_isr", l.coid, l.code);
        if (plat_msg_send_pulse(l.coid, l.priority, l.code, (intptr_t)bit) == -1)
            advLog("%s: MsgSendPulse failed (%s)", "adv7481_INT1_isr", std::strerror(errno));
    }
}

// Handles one interrupt: checks the chip's INT1 status, reads the lock status, tells the listeners
// and writes the status back. Errors are logged only, so the thread goes on to the next interrupt.
void interruptRound(capture_context_t c)
{
    static const char* const kName = "adv7481_INT1_isr";
    Lock lk(c);
    uint8_t io = 0;
    if (int rc = rd(c, IO, 0x43, &io))
    {
        advLog("%s: adv7481_rd(%x) failed (%s)", kName, 0x43, std::strerror(rc));
        return;
    }
    // Register 0x0E has not been touched yet, so this return and the one above have nothing to
    // restore.
    if (!(io & 0x01))
        return;
    uint8_t status = 0;
    int rc = wr(c, IO, 0x45, 0x01);
    if (!rc)
        rc = wr(c, SDP, 0x0E, 0x02);
    if (!rc)
        rc = rd(c, SDP, 0x42, &status);
    if (!rc && status)
    {
        advLog("%s: INT1 reports:%s%s", kName, status & 0x01 ? " SD LOCK" : "", status & 0x02 ? " SD UNLOCK" : "");
        // Both bits can be set in one round; listeners then get lock first and unlock second.
        if (status & 0x01)
            notify(c, 1);
        if (status & 0x02)
            notify(c, 2);
        rc = wr(c, SDP, 0x0E, 0x20);
        // Writes back exactly the bits that were read and reported, so a change that arrives after
        // the read is not included.
        if (!rc)
            rc = wr(c, SDP, 0x43, status);
    }
    // Runs on success and on failure alike, because readStatus and hw_update expect 0x0E to be 0.
    const int rc2 = wr(c, SDP, 0x0E, 0x00);
    rc = rc ? rc : rc2;
    if (rc)
        advLog("%s: adv7481_rd/wr failed (%s)", kName, std::strerror(rc));
}

// Body of the INT1 thread: attaches to the vector, sets up the chip's interrupt registers, then
// waits and runs interruptRound until stop is set. Each way out sets threadDone, without which
// stopInt1Thread would loop for good.
void* int1Thread(void* arg)
{
    auto* c = static_cast<capture_context_t>(arg);
    static const char* const kName = "adv7481_INT1_isr";
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, kStopSignal);
    // A new thread inherits the signal mask of its creator. If a client had the stop signal
    // blocked, the wait could not be interrupted.
    pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
    if (plat_thread_ctl_io() == -1)
    {
        advLog("%s: ThreadCtl(_NTO_TCTL_IO) failed (%s)\n", kName, std::strerror(errno));
        c->threadDone = true;
        return nullptr;
    }
    plat_thread_set_name(plat_thread_self(), kName);
    // Attached before the chip's interrupts are unmasked, so no lock change falls between the two.
    struct plat_sigevent ev;
    PLAT_SIGEV_INTR_INIT(&ev);
    const int id = plat_interrupt_attach_event(c->int1Vector, &ev, PLAT_NTO_INTR_FLAGS_TRK_MSK);
    if (id == -1)
    {
        advLog("%s: InterruptAttachEvent failed (%s)", kName, std::strerror(errno));
        c->threadDone = true;
        return nullptr;
    }
    {
        // The creator still holds the mutex while starting the thread, so this waits until
        // capture_set_property_p returns. A failure of the setup is logged and the thread still
        // enters its loop.
        Lock lk(c);
        static const Reg kSetup[] = {
            {IO, 0x40, 0xC2}, {IO, 0x47, 0x01}, {SDP, 0x0E, 0x20}, {SDP, 0x44, 0x03}, {SDP, 0x0E, 0x00}};
        if (int rc = writeAll(c, kSetup))
            advLog("%s: adv7481_rd/wr failed (%s)", kName, std::strerror(rc));
    }
    while (!c->stop.load())
    {
        if (plat_interrupt_wait(0, nullptr) == -1)
            continue; // EINTR: the stop flag decides
        // The wait can also end with a real interrupt while a stop is under way; that interrupt is
        // no longer handled.
        if (c->stop.load())
            break;
        interruptRound(c);
        // Only after the round, when the chip's status has been written back. With a
        // level-triggered line, unmasking earlier would raise the same interrupt again.
        plat_interrupt_unmask(c->int1Vector, id);
    }
    plat_interrupt_detach(id);
    // The last use of the context by this thread; the join in stopInt1Thread comes before the
    // context is deleted.
    c->threadDone = true;
    return nullptr;
}

// Outside the mutex: the thread takes it in every round.
void stopInt1Thread(capture_context_t c)
{
    bool running;
    {
        // Released again before the waiting below. Holding it would deadlock with a thread that is
        // about to enter interruptRound.
        Lock lk(c);
        running = c->threadRunning;
    }
    if (!running)
    {
        advLog("%s: INT1 thread id is undefined", "capture_destroy_context");
        return;
    }
    c->stop = true;
    // The signal can come just before the thread enters its wait: repeat it until the thread ends.
    while (!c->threadDone.load())
    {
        pthread_kill(c->thread, kStopSignal);
        if (!c->threadDone.load())
            usleep(1000);
    }
    // threadDone is set shortly before the thread really ends, so the join is still needed. Until
    // then the thread ID stays valid for pthread_kill.
    pthread_join(c->thread, nullptr);
    Lock lk(c);
    c->threadRunning = false;
}

// Called with the mutex held. Needs a listener and a vector, so a client sets NIN1 before NREV,
// otherwise it gets EINVAL. With the thread already running it succeeds at once, and the new
// listener is served from the next round.
int startInt1Thread(capture_context_t c)
{
    if (c->listeners.empty() || c->int1Vector == -1)
    {
        advLog("%s: event listeners or INT1 vector ID aren't defined", __func__);
        return EINVAL;
    }
    if (c->threadRunning)
        return 0;
    advLog("%s: start INT1 thread for vector %i", __func__, c->int1Vector);
    installStopSignal();
    // Reset before the thread exists, so that it cannot see values left from an earlier run.
    c->stop = false;
    c->threadDone = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    const int rc = pthread_create(&c->thread, &attr, int1Thread, c);
    pthread_attr_destroy(&attr);
    if (rc)
        return rc;
    c->threadRunning = true;
    return 0;
}

bool inRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}
} // namespace

// Answers a context ready for use, or null with errno set. The settings are still the defaults at
// this point, with no source selected and the output not enabled.
ADV_EXPORT capture_context_t capture_create_context(uint32_t)
{
    auto* c = new (std::nothrow) capture_context();
    if (!c)
    {
        errno = ENOMEM;
        return nullptr;
    }
    const int rc = decoder_init(c);
    if (rc)
    {
        // No INT1 thread can exist yet, so the maps can be closed without stopping one. errno is
        // set last because the clean-up calls may change it.
        advLog("%s:hw_init failed:%s", __func__, std::strerror(rc));
        closeMaps(c);
        gpio_fini();
        delete c;
        errno = rc;
        return nullptr;
    }
    return c;
}

ADV_EXPORT void capture_destroy_context(capture_context_t c)
{
    if (!c)
        return;
    // Must come first: the thread uses the mutex, the maps and the listeners that are released
    // below.
    stopInt1Thread(c);
    {
        Lock lk(c);
        uint8_t v = 0;
        // Sets bit 7 of IO register 0x00 and keeps the rest. A failure does not hold up the
        // destruction, and success is logged only when verbosity is not 0.
        if (rd(c, IO, 0x00, &v) == 0 && wr(c, IO, 0x00, v | 0x80) == 0 && c->verbosity)
            advLog("%s: csi_tx_pwrdn", __func__);
        closeMaps(c);
        c->listeners.clear();
    }
    gpio_fini();
    delete c;
}

// Does not look at the context, so a null one will do. Answers 1 or 0, with ENOENT in errno for 0.
ADV_EXPORT int capture_is_property(capture_context_t, uint32_t prop)
{
    for (uint32_t k : kKnown)
        if (k == prop)
            return 1;
    errno = ENOENT;
    return 0;
}

ADV_EXPORT int capture_update(capture_context_t c, uint32_t)
{
    if (!c)
        return fail(EINVAL);
    Lock lk(c);
    if (!(c->pending & kPendUpdate))
        return 0;
    if (hw_update(c) == -1)
    {
        // Kept across the log call, then set again as the result of the update.
        const int err = errno;
        advLog("hw_update failed: %s", std::strerror(err));
        return fail(err);
    }
    return 0;
}

ADV_EXPORT int capture_set_property_i(capture_context_t c, uint32_t prop, int32_t v)
{
    if (!c)
        return fail(EINVAL);
    Lock lk(c);
    // Raises the flag even if the value is unchanged, so setting enable to 1 again makes the next
    // update run the enable sequence again. A flag of 0 stores without asking for an update.
    auto store = [c](int32_t& field, int32_t value, uint32_t flag)
    {
        field = value;
        c->pending |= flag;
        return 0;
    };
    switch (prop)
    {
    case kAfsc:
    case kAlck:
    case kAopf:
    case kAwss:
    case kQndv:
    case kQnsr:
        return fail(EROFS);
    case kAstp:
        return inRange(v, 0, 4) ? store(c->sourceType, v, kPendSource) : fail(EINVAL);
    case kNin1:
        c->int1Vector = v;
        return 0;
    case kQbri:
        return inRange(v, -128, 127) ? store(c->brightness, v, kPendBrightness) : fail(EINVAL);
    case kQcon:
        return inRange(v, -128, 127) ? store(c->contrast, v, kPendContrast) : fail(EINVAL);
    case kQsat:
        return inRange(v, -128, 127) ? store(c->saturation, v, kPendSaturation) : fail(EINVAL);
    case kQhue:
        return inRange(v, -128, 127) ? store(c->hue, v, kPendHue) : fail(EINVAL);
    case kQccp:
        return inRange(v, -1, 5) ? store(c->qccp, v, kPendSource) : fail(EINVAL);
    case kQcd0:
    case kQcd1:
    case kQcd2:
    case kQcd3:
        // The codes are consecutive, so QCD2 minus QCD0 gives index 2.
        return inRange(v, -1, 5) ? store(c->qcd[prop - kQcd0], v, kPendSource) : fail(EINVAL);
    case kQcnd:
        return v == -1 || inRange(v, 1, 4) ? store(c->lanes, v, kPendSource) : fail(EINVAL);
    case kQdem:
        return store(c->deinterlacing, v, kPendDeint);
    case kQdev:
        return v == 0 ? store(c->device, v, 0) : fail(EINVAL);
    case kQena:
        // Any value other than 0 counts as on and is read back as 1.
        return store(c->enable, v ? 1 : 0, kPendEnable);
    case kQsid:
        // An index the current type does not have is ignored.
        if (v >= 0 && v < sourceCount(c->sourceType))
            store(c->sourceIndex, v, kPendSource);
        return 0;
    case kQvbr:
        c->verbosity = v;
        return 0;
    case kNrev:
    case kQinf:
    case kQnor:
    case kQqnm:
        return fail(EINVAL);
    default:
        advLog("%s: unsupported property %d", __func__, (int)prop);
        return fail(ENOENT);
    }
}

ADV_EXPORT int capture_set_property_p(capture_context_t c, uint32_t prop, void* v)
{
    if (!c)
        return fail(EINVAL);
    Lock lk(c);
    switch (prop)
    {
    case kQnor:
    {
        if (!v)
            return fail(EINVAL);
        // A longer text is cut to the field.
        std::strncpy(c->norm, static_cast<const char*>(v), kNormField - 1);
        // strncpy adds no terminator when the text fills the space, so it is put in here.
        c->norm[kNormField - 1] = '\0';
        c->pending |= kPendNorm;
        return 0;
    }
    case kNrev:
    {
        if (!v)
            return fail(EINVAL);
        int32_t r[4];
        // The argument is four int32_t in the order coid, priority, code, mask. {7, 10, 1, 3}
        // sends pulses with code 1 at priority 10 to connection 7 for both events. The values are
        // copied, so the caller's array need not live on.
        std::memcpy(r, v, sizeof r);
        c->listeners.push_back({r[0], r[1], r[2], (uint32_t)r[3]});
        // Starts the thread for the first listener. It has to be called with the listener already
        // in the list, because an empty list is refused.
        const int rc = startInt1Thread(c);
        return rc ? fail(rc) : 0;
    }
    case kQinf:
    case kQqnm:
        return fail(EROFS);
    default:
        // A known property that has no pointer form gets EINVAL, an unknown one ENOENT.
        for (uint32_t k : kKnown)
            if (k == prop)
                return fail(EINVAL);
        advLog("%s: unsupported property %d", __func__, (int)prop);
        return fail(ENOENT);
    }
}

// Most properties answer the stored setting, which may not have reached the chip yet. ALCK, AFSC,
// AOPF and AWSS read the chip on each call and can fail with EIO, in which case *v is left alone.
ADV_EXPORT int capture_get_property_i(capture_context_t c, uint32_t prop, int32_t* v)
{
    if (!c || !v)
        return fail(EINVAL);
    Lock lk(c);
    uint8_t r = 0;
    switch (prop)
    {
    case kAlck:
    case kAfsc:
        // Both properties come from one register: lock is bit 0 and AFSC bit 2, so 0x05 gives 1
        // for each.
        if (readStatus(c, 0x10, &r))
            return fail(EIO);
        *v = prop == kAlck ? (r & 0x01) : (r >> 2) & 0x01;
        return 0;
    case kAopf:
        if (readStatus(c, 0x13, &r))
            return fail(EIO);
        *v = (r >> 2) & 0x01;
        return 0;
    case kAwss:
        if (readStatus(c, 0x90, &r))
            return fail(EIO);
        *v = r & 0x01;
        return 0;
    case kQndv:
        *v = 1;
        return 0;
    case kQnsr:
        *v = sourceCount(c->sourceType);
        return 0;
    case kAstp:
        *v = c->sourceType;
        return 0;
    case kNin1:
        *v = c->int1Vector;
        return 0;
    case kQbri:
        *v = c->brightness;
        return 0;
    case kQcon:
        *v = c->contrast;
        return 0;
    case kQsat:
        *v = c->saturation;
        return 0;
    case kQhue:
        *v = c->hue;
        return 0;
    case kQccp:
        *v = c->qccp;
        return 0;
    case kQcd0:
    case kQcd1:
    case kQcd2:
    case kQcd3:
        *v = c->qcd[prop - kQcd0];
        return 0;
    case kQcnd:
        *v = c->lanes;
        return 0;
    case kQdem:
        *v = c->deinterlacing;
        return 0;
    case kQdev:
        *v = c->device;
        return 0;
    case kQena:
        *v = c->enable;
        return 0;
    case kQsid:
        *v = c->sourceIndex;
        return 0;
    case kQvbr:
        *v = c->verbosity;
        return 0;
    case kNrev:
    case kQinf:
    case kQnor:
    case kQqnm:
        return fail(EINVAL);
    default:
        advLog("%s: unsupported property %d", __func__, (int)prop);
        return fail(ENOENT);
    }
}

// The pointers handed out are not the caller's to free or to write through. The QNOR one points
// into the context: its text changes with the next set and it is invalid after
// capture_destroy_context. The other two point to static strings.
ADV_EXPORT int capture_get_property_p(capture_context_t c, uint32_t prop, void** v)
{
    if (!c || !v)
        return fail(EINVAL);
    Lock lk(c);
    switch (prop)
    {
    case kQnor:
        *v = c->norm;
        return 0;
    case kQinf:
        *v = const_cast<char*>(c->info);
        return 0;
    case kQqnm:
    {
        uint8_t r = 0;
        // The three bits above bit 3 select the name: 0x50 gives index 5, SECAM. The mask keeps
        // bit 7 out of the index.
        if (readStatus(c, 0x10, &r))
            return fail(EIO);
        *v = const_cast<char*>(kDetectedNorms[(r >> 4) & 0x07]);
        return 0;
    }
    default:
        for (uint32_t k : kKnown)
            if (k == prop)
                return fail(EINVAL);
        advLog("%s: unsupported property %d", __func__, (int)prop);
        return fail(ENOENT);
    }
}

// The decoder delivers no frames.
ADV_EXPORT int capture_get_frame(capture_context_t, uint64_t, uint32_t)
{
    return fail(ENOTSUP);
}

// This and the other two frame calls do not look at their arguments, so a null context also gets
// ENOTSUP and not EINVAL.
ADV_EXPORT int capture_release_frame(capture_context_t, uint32_t)
{
    return fail(ENOTSUP);
}

ADV_EXPORT int capture_create_buffers(capture_context_t, uint32_t)
{
    return fail(ENOTSUP);
}
