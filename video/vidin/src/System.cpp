#include <vidin/Decoder.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>
#include <vidin/CaptureUnit.hpp>
#include <vidin/VcapWatchdog.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void freeHolder(CaptureUnitHolder* h)
{
    if (!h)
        return;
    captureFree(h->capture);
    windowDestroyInstance(h->window);
    std::free(h);
}

int initVCap(VidinConfig* cfg, VideoPortRecord& p, const DisplayEntry* list, uint32_t nDisplays)
{
    auto* holder = (CaptureUnitHolder*)std::calloc(1, sizeof(CaptureUnitHolder));
    if (!holder)
        return -1;
    VcapConfig& c = p.cfg.vcap;
    DisplayWindow* win = windowCreateInstance();
    if (!win)
    {
        std::free(holder);
        return -1;
    }
    win->vpIdx = p.index;
    win->numberOfBuffers = c.vcapDelay + 4;
    std::vector<DisplayEntry> entries(list, list + nDisplays);
    for (DisplayEntry& e : entries)
    {
        char id[32];
        std::snprintf(id, sizeof id, "%u", cfg->dispIdxBase + 2 * (c.VPVcapIdx & 3) + (e.VPDispIdx & 1));
        std::memset(e.words, 0, sizeof e.words);
        std::memcpy(e.words, id, std::strlen(id));
    }
    if (windowInitialize(win, entries.data(), nDisplays, c.pipeline) != 0)
    {
        windowDestroyInstance(win);
        std::free(holder);
        return -1;
    }
    holder->window = win;
    p.object = holder;
    logVerbose1("init/%s", "initVCap");
    holder->capture = captureCreate();
    if (!holder->capture || captureInitialize(holder->capture, &c, p.index) != 0)
    {
        logError("Couldn't initialize captureunit VP%i. Shutting down.", (int)p.index);
        freeHolder(holder);
        p.object = nullptr;
        return -1;
    }
    return 0;
}
} // namespace

int initialzeSystem(VidinConfig* cfg)
{
    std::vector<DisplayEntry> list;
    for (uint32_t i = 0; i < cfg->numberVPs; ++i)
        if (cfg->ports[i].kind == VP_KIND_DISP)
        {
            DisplayEntry e;
            std::memcpy(e.words, cfg->ports[i].cfg.disp.words, sizeof e.words);
            e.VPDispIdx = cfg->ports[i].cfg.disp.VPDispIdx;
            list.push_back(e);
        }
    for (uint32_t i = 0; i < cfg->numberVPs; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        logVerbose1("init/%s vp=%d, type=%d", __func__, (int)i, (int)p.kind);
        if (p.kind == VP_KIND_VCAP)
        {
            if (initVCap(cfg, p, list.data(), (uint32_t)list.size()) != 0)
            {
                releasePorts(cfg);
                return -1;
            }
            vcapWatchdogServerInit();
        }
        else if (p.kind == VP_KIND_DECODER)
        {
            DecoderInstance* d = decoderCreateInstance();
            if (!d)
            {
                logError("init/%s vp=%d: decoderCreateInstance() failed!", __func__, (int)i);
                releasePorts(cfg);
                return -1;
            }
            if (decoderInitialize(d, &p.cfg.decoder, i) != 0)
            {
                logError("init/%s vp=%d: decoderInitialize() failed!", __func__, (int)i);
                decoderDestroyInstance(d);
                releasePorts(cfg);
                return -1;
            }
            p.object = d;
        }
    }
    return 0;
}

void shutdownPorts(VidinConfig* cfg, int sig)
{
    logError("init/%s: signal %i received. Shutdown!", "clean_up", sig);
    for (uint32_t i = 0; i < cfg->numberVPs; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        if (p.kind == VP_KIND_DECODER && p.object)
            decoderStopContext((DecoderInstance*)p.object);
        else if (p.kind == VP_KIND_VCAP && p.object)
        {
            stopVideo(cfg, i); // its capture thread uses the context
            captureDestroyContext(((CaptureUnitHolder*)p.object)->capture);
        }
    }
}

void releasePorts(VidinConfig* cfg)
{
    for (uint32_t i = 0; i < VIDIN_MAX_VPS; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        if (!p.object)
            continue;
        if (p.kind == VP_KIND_DECODER)
            decoderDestroyInstance((DecoderInstance*)p.object);
        else if (p.kind == VP_KIND_VCAP)
            freeHolder((CaptureUnitHolder*)p.object);
        p.object = nullptr;
    }
}
