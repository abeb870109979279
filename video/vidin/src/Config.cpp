/*
 * Turns a text file of comma-separated key=value options into a VidinConfig. readConfigFile strips
 * comments and hands each line to parseOptions, which splits it with getsubopt and writes a global
 * setting or a field of the port chosen last. That choice, cur, lives in readConfigFile and
 * carries over from line to line. Order matters in the text: numberVPs before VPidx, VPidx before
 * port keys, and VPType before the keys that depend on the kind. Defaults come from
 * configSetDefaults, which the reader does not call itself.
 */
#include <vidin/Config.hpp>
#include <drvlog/Log.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

VidinConfig g_vidinConfig;

namespace
{
// getsubopt returns a position in kKeys, and that number is used directly as a Key. A new key
// therefore needs the same place here, in kKeys and in kWrongKind. The static_assert in
// parseOptions catches a wrong count in kWrongKind but not a wrong order.
enum Key
{
    K_deviceName,
    K_numberVPs,
    K_VPidx,
    K_VPType,
    K_numberInputs,
    K_VPVcapIdx,
    K_VPDispIdx,
    K_width,
    K_height,
    K_interlaced,
    K_threadPriority,
    K_offset,
    K_offsetNTSC,
    K_vwdEnabled,
    K_dll,
    K_pipeline,
    K_inputTypeID,
    K_nLanes,
    K_storeNFirstFrames,
    K_adaptiveDeintMode,
    K_pulseCode,
    K_mhlEnabled,
    K_int1Vector,
    K_dispIdxBase,
    K_decoderVPidx,
    K_verbosity,
    K_threadPriorityAdaptive,
    K_vcapDelay,
};

char* const kKeys[] = {
    (char*)"deviceName",
    (char*)"numberVPs",
    (char*)"VPidx",
    (char*)"VPType",
    (char*)"numberInputs",
    (char*)"VPVcapIdx",
    (char*)"VPDispIdx",
    (char*)"width",
    (char*)"height",
    (char*)"interlaced",
    (char*)"threadPriority",
    (char*)"offset",
    (char*)"offsetNTSC",
    (char*)"vwdEnabled",
    (char*)"dll",
    (char*)"pipeline",
    (char*)"inputTypeID",
    (char*)"nLanes",
    (char*)"storeNFirstFrames",
    (char*)"adaptiveDeintMode",
    (char*)"pulseCode",
    (char*)"mhlEnabled",
    (char*)"int1Vector",
    (char*)"dispIdxBase",
    (char*)"decoderVPidx",
    (char*)"verbosity",
    (char*)"threadPriorityAdaptive",
    (char*)"vcapDelay",
    nullptr,
};

// Base 0 accepts decimal, hex and octal, so "0x10" is 16 and "010" is 8. Text that is no number
// gives 0. "-1" wraps to 0xFFFFFFFF, which becomes -1 again in the fields that are cast to
// int32_t.
uint32_t number(const char* v)
{
    return (uint32_t)std::strtoul(v, nullptr, 0);
}
// Keeps the low 16 bits and reads them as signed: 65535 gives -1 and 40000 gives -25536.
int32_t signed16(const char* v)
{
    return (int16_t)(number(v) & 0xFFFF);
}

// Copies a string value bounded by its field: false when it does not fit.
bool copyBounded(char* dst, size_t size, const char* v)
{
    size_t n = std::strlen(v);
    // The terminator needs a byte too, so a field of size 8 takes at most 7 characters.
    if (n >= size)
        return false;
    std::memcpy(dst, v, n + 1);
    return true;
}

// Restarts the port's capture settings, so a second VPType=VCAP discards values read earlier for
// that port. A decoderVPidx of -1 matches no decoder until the key is given.
void initVcap(VideoPortRecord& p)
{
    p.kind = VP_KIND_VCAP;
    std::memset(&p.cfg.vcap, 0, sizeof p.cfg.vcap);
    VcapConfig& c = p.cfg.vcap;
    c.numberInputs = 1;
    c.nLanes = 1;
    c.threadPriority = -1;
    c.threadPriorityAdaptive = -1;
    c.pipeline = -1;
    c.decoderVPidx = -1;
    c.offset = 1;
    c.offsetNTSC = 27;
    c.vcapDelay = 0;
}

// One option text: 0, or -1 when reading ends.
int parseOptions(VidinConfig* cfg, char* options, int& cur)
{
    // Names for the wrong-kind message; a null entry falls back to kKeys. The one that differs
    // from its key is vcapDelay, logged as "delay".
    static const char* const kWrongKind[] = {
        nullptr,      nullptr,          nullptr,
        nullptr,      "numberInputs",   "VPVcapIdx",
        "VPDispIdx",  "width",          "height",
        "interlaced", "threadPriority", "offset",
        "offsetNTSC", nullptr,          nullptr,
        nullptr,      nullptr,          nullptr,
        nullptr,      nullptr,          nullptr,
        nullptr,      nullptr,          nullptr,
        nullptr,      nullptr,          "threadPriorityAdaptive",
        "delay",
    };
    static_assert(sizeof kWrongKind / sizeof kWrongKind[0] == K_vcapDelay + 1, "one name per key");
    while (*options)
    {
        char* value = nullptr;
        // getsubopt cuts the text in place and moves options past the token, so value points into
        // the caller's line buffer. String values must be copied before the next line is read.
        int key = getsubopt(&options, kKeys, &value);
        if (key == -1)
        {
            logError("%s: Unknown option %s", __func__, value ? value : "");
            return -1;
        }
        // A key without a value is logged and skipped, and the rest of the line still counts.
        if (!value || !*value)
        {
            logVerbose1("%s: Option %s requires an argument", __func__, kKeys[key]);
            continue;
        }
        // Global keys.
        switch (key)
        {
        case K_deviceName:
            if (!copyBounded(cfg->deviceName, sizeof cfg->deviceName, value))
            {
                logError("%s: Invalid parameter: deviceName", __func__);
                return -1;
            }
            continue;
        case K_numberVPs:
        {
            uint32_t n = number(value);
            if (n > VIDIN_MAX_VPS)
            {
                logError("%s: Invalid value for number videoprocessors %d", __func__, (int)n);
                return -1;
            }
            cfg->numberVPs = n;
            continue;
        }
        case K_VPidx:
        {
            uint32_t n = number(value);
            // numberVPs is 0 by default, so VPidx is refused until numberVPs has been read. With
            // numberVPs=2, the values 0 and 1 pass and 2 ends the reading.
            if (n >= cfg->numberVPs)
            {
                logError("%s: Invalid value for VPidx %d", __func__, (int)n);
                return -1;
            }
            cur = (int)n;
            continue;
        }
        case K_vwdEnabled:
            cfg->vwdEnabled = number(value);
            continue;
        case K_storeNFirstFrames:
            cfg->storeNFirstFrames = number(value);
            continue;
        case K_adaptiveDeintMode:
            cfg->adaptiveDeintMode = number(value);
            continue;
        case K_dispIdxBase:
            cfg->dispIdxBase = number(value);
            continue;
        default:
            break;
        }
        if (cur < 0)
        {
            logError("%s: VPidx must be set first", __func__);
            return -1;
        }
        VideoPortRecord& p = cfg->ports[cur];
        if (key == K_VPType)
        {
            // Just the first letters are compared, ignoring case, so "vcap1" also selects VCAP.
            if (strncasecmp(value, "VCAP", 4) == 0)
                initVcap(p);
            else if (strncasecmp(value, "DISP", 4) == 0)
            {
                p.kind = VP_KIND_DISP;
                std::memset(&p.cfg.disp, 0, sizeof p.cfg.disp);
            }
            else if (strncasecmp(value, "DECODER", 7) == 0)
            {
                p.kind = VP_KIND_DECODER;
                p.cfg.decoder.int1Vector = -1;
            }
            else
            {
                logError("%s: Invalid video processor type %s", __func__, value);
                return -1;
            }
            continue;
        }
        bool vcap = p.kind == VP_KIND_VCAP, disp = p.kind == VP_KIND_DISP, dec = p.kind == VP_KIND_DECODER;
        bool ok = true;
        // Both references are formed whatever the port's kind; the kind test in each case decides
        // which one may be used.
        VcapConfig& v = p.cfg.vcap;
        DecoderConfig& d = p.cfg.decoder;
        switch (key)
        {
        case K_numberInputs:
        {
            ok = vcap || dec;
            if (!ok)
                break;
            uint32_t n = number(value);
            if (n > 10)
            {
                logError("%s: Invalid number of inputs (max. %i) for VP %i", __func__, 11, cur);
                return -1;
            }
            (vcap ? v.numberInputs : d.numberInputs) = n;
            break;
        }
        case K_VPVcapIdx:
            // The condition assigns ok, so a port of the wrong kind skips the store and is
            // reported once, after the switch. The cases below rely on the same check.
            if ((ok = vcap))
                v.VPVcapIdx = number(value);
            break;
        case K_VPDispIdx:
            if ((ok = disp))
                p.cfg.disp.VPDispIdx = number(value);
            break;
        case K_width:
            if ((ok = vcap))
                v.width = number(value);
            break;
        case K_height:
            if ((ok = vcap))
                v.height = number(value);
            break;
        case K_interlaced:
            if ((ok = vcap))
                v.interlaced = number(value);
            break;
        case K_threadPriority:
            if ((ok = vcap))
                v.threadPriority = std::atoi(value);
            break;
        case K_threadPriorityAdaptive:
            if ((ok = vcap))
                v.threadPriorityAdaptive = std::atoi(value);
            break;
        case K_offset:
            if ((ok = vcap))
                v.offset = signed16(value);
            break;
        case K_offsetNTSC:
            if ((ok = vcap))
                v.offsetNTSC = signed16(value);
            break;
        case K_dll:
            // ok turns false for a wrong kind and also for a name that does not fit, so both end
            // in the same message.
            if ((ok = vcap || dec))
                ok = copyBounded(vcap ? v.dll : d.dll, VIDIN_DLL_LEN, value);
            break;
        case K_pipeline:
            if ((ok = vcap))
                v.pipeline = (int32_t)number(value);
            break;
        case K_inputTypeID:
            if ((ok = dec))
                d.inputTypeID = (int32_t)number(value);
            break;
        case K_nLanes:
            if ((ok = vcap || dec))
                (vcap ? v.nLanes : d.nLanes) = number(value);
            break;
        case K_pulseCode:
            if ((ok = dec))
                d.pulseCode = number(value);
            break;
        case K_mhlEnabled:
            if ((ok = dec))
                d.mhlEnabled = number(value);
            break;
        case K_int1Vector:
            if ((ok = dec))
                d.int1Vector = (int32_t)number(value);
            break;
        case K_decoderVPidx:
            if ((ok = vcap))
                v.decoderVPidx = (int32_t)number(value);
            break;
        case K_verbosity:
            if ((ok = dec))
                d.verbosity = (int32_t)number(value);
            break;
        case K_vcapDelay:
        {
            if (!(ok = vcap))
                break;
            uint32_t n = number(value);
            if (n > 16)
            {
                logError("%s: vcapDelay too large", __func__);
                return -1;
            }
            v.vcapDelay = n;
            break;
        }
        default:
            break;
        }
        if (!ok)
        {
            const char* name = kWrongKind[key] ? kWrongKind[key] : kKeys[key];
            logError("%s: Invalid parameter: %s for VP %i", __func__, name, cur);
            return -1;
        }
    }
    return 0;
}
} // namespace

// Pointers are overwritten with null and not freed, so this belongs before a port owns an object
// or buffers. The loop covers VIDIN_MAX_VPS ports because numberVPs has just been set to 0.
void configSetDefaults(VidinConfig* cfg)
{
    std::memset(cfg->deviceName, 0, sizeof cfg->deviceName);
    std::memset(cfg->framePathPrefix, 0, sizeof cfg->framePathPrefix);
    std::strcpy(cfg->deviceName, "/dev/vidin");
    std::strcpy(cfg->framePathPrefix, "/dev/shmem/");
    cfg->numberVPs = 0;
    cfg->dispIdxBase = 0;
    cfg->spare = 0;
    cfg->vwdEnabled = 0;
    cfg->storeNFirstFrames = 0;
    cfg->adaptiveDeintMode = 0;
    cfg->eventPulseCode = -1;
    cfg->eventCoid = -1;
    for (uint32_t i = 0; i < VIDIN_MAX_VPS; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        p.kind = VP_KIND_UNUSED;
        std::memset(&p.cfg, 0, sizeof p.cfg);
        p.powerdown = 0;
        p.videoStandard = 8;
        p.deinterlacingMode = 0;
        p.source = p.brightness = p.saturation = p.hue = p.contrast = 0;
        p.vStart = p.hStart = 0;
        p.viewportX = p.viewportY = p.viewportW = p.viewportH = 0;
        p.inputWidth = 720;
        p.inputHeight = 480;
        p.enableRequested = 0;
        p.capturing = 0;
        p.index = i;
        p.pendingChanges = 0;
        p.object = nullptr;
        p.captureThread = pthread_t();
        for (int b = 0; b < 6; ++b)
        {
            p.deintBuffers[b] = nullptr;
            p.deintPhys[b] = 0;
        }
        p.deintBufferSize = 0;
    }
}

// Returns -1 for a missing path, a file that cannot be opened or a refused line. Reading stops at
// the first refusal, and options stored before it stay in cfg.
int readConfigFile(VidinConfig* cfg, const char* path)
{
    if (!cfg || !path || !*path)
    {
        logVerbose1("%s: no config file specified, using default parameters", __func__);
        return -1;
    }
    FILE* f = std::fopen(path, "re");
    if (!f)
    {
        logError("%s: Could not open config file \"%s\": %s", __func__, path, std::strerror(errno));
        return -1;
    }
    char line[256];
    int cur = -1;
    int rc = 0;
    while (rc == 0 && std::fgets(line, sizeof line, f))
    {
        size_t len = std::strlen(line);
        // fgets stores at most 255 characters here. A line of 254 characters plus its newline
        // still fits; a full buffer without a newline means that the line goes on.
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !std::feof(f))
        {
            // A longer line would be read as two; refuse it rather than guess.
            logError("%s: Line too long in config file \"%s\"", __func__, path);
            rc = -1;
            break;
        }
        char* s = line;
        while (*s && *s != '\r' && *s != 26 && (std::isspace((unsigned char)*s) || std::iscntrl((unsigned char)*s)))
            ++s;
        if (!*s || *s == '\r' || *s == 26 || *s == '#')
            continue;
        // Cuts at the newline or at a trailing comment, so a value cannot contain #. From
        // "VPidx=0,width=720 # main" the parser gets "VPidx=0,width=720 ", and number stops at the
        // space and yields 720.
        s[std::strcspn(s, "\n#")] = '\0';
        logVerbose2("%s: %s", __func__, s);
        rc = parseOptions(cfg, s, cur);
    }
    std::fclose(f);
    return rc;
}
