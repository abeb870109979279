// most-ringsim: the simulated MOST ring of a world. It links the nodes given
// to --ring into one ring, serves its control file /dev/most/ringctl on the
// first of them (one command per write; a read gives the nodes and the ring
// line) and plays the INIC side of every node configured with --inic. Its
// events go into the transaction log "<node dir>/devsim/most-ringsim.log".
#include <most/sim/IpcInicSide.hpp>
#include <most/sim/RingCore.hpp>

#include <devsim/TransactionLog.hpp>
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

void usage(FILE* f, const char* argv0)
{
    fprintf(f,
            "usage: %s --ring NODE,NODE[,...] [--inic NODE=ipc:PEER:BASE[:v1|v2[:long]]]...\n"
            "Simulates the MOST ring over the world's nodes (PLAT_RUNTIME_DIR); run it on the first\n"
            "ring node. /dev/most/ringctl takes: start N, stop N, break P, heal, join N, leave N,\n"
            "addr N A [G], boundary B, drop N K, fblock N add|del KEY, txstatus N CODE FUNC,\n"
            "fragment on|off.\n"
            "  --ring   the ring order; position 0 is the timing master\n"
            "  --inic   node NODE's INIC is driven by the other processor over the IPC channels\n"
            "           BASE3 and BASE4 on PEER (version 1 and the 9-byte header by default)\n",
            argv0);
}

std::atomic<bool> gStop{false};
mostsim::CRingCore* gRing = nullptr;
devsim::TransactionLog gLog;
const char kCtlPath[] = "/dev/most/ringctl";

plat_iofunc_attr_t gAttr;

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    char text[256];
    if (msg->nbytes < 0 || size_t(msg->nbytes) >= sizeof text)
        return EINVAL;
    long got = plat_resmgr_msgread(ctp, text, size_t(msg->nbytes), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    text[got] = 0;
    while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\r'))
        text[--got] = 0;
    int r = gRing->command(text);
    if (r)
        return r;
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    std::string text = gRing->status();
    static thread_local std::string out;
    size_t off = size_t(std::min<int64_t>(ocb->offset, int64_t(text.size())));
    out = text.substr(off, size_t(std::max(0, msg->nbytes)));
    ocb->offset += int64_t(out.size());
    PLAT_IO_SET_READ_NBYTES(ctp, out.size());
    PLAT_SETIOV(ctp->iov, out.data(), out.size());
    return PLAT_RESMGR_NPARTS(1);
}

std::vector<std::string> split(const std::string& s, char c)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;)
    {
        size_t n = s.find(c, at);
        out.push_back(s.substr(at, n == std::string::npos ? std::string::npos : n - at));
        if (n == std::string::npos)
            return out;
        at = n + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> ring;
    std::vector<mostsim::IpcSideConfig> sides;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--ring" && i + 1 < argc)
            ring = split(argv[++i], ',');
        else if (a == "--inic" && i + 1 < argc)
        {
            mostsim::IpcSideConfig c;
            if (!mostsim::CIpcInicSide::parse(argv[++i], c))
            {
                fprintf(stderr, "%s: bad --inic value '%s'\n", argv[0], argv[i]);
                usage(stderr, argv[0]);
                return 2;
            }
            sides.push_back(c);
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (ring.empty())
    {
        fprintf(stderr, "%s: --ring is needed\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    for (size_t i = 0; i < ring.size(); ++i)
        if (ring[i].empty() || std::count(ring.begin(), ring.end(), ring[i]) != 1)
        {
            fprintf(stderr, "%s: bad --ring '%s'\n", argv[0], ring[i].c_str());
            return 2;
        }
    const std::string self = plat_node_name();
    if (self != ring[0])
    {
        fprintf(stderr, "%s: run it on the first ring node %s (PLAT_NODE is %s)\n", argv[0], ring[0].c_str(),
                self.c_str());
        return 2;
    }
    int le = gLog.open(devsim::TransactionLog::defaultPath("most-ringsim"));
    if (le)
        fprintf(stderr, "%s: no transaction log: %s\n", argv[0], strerror(le));
    auto log = [](const std::string& kind, const std::string& fields) { gLog.write(kind, kCtlPath, fields); };
    mostsim::CRingCore core(ring, log);
    gRing = &core;
    std::vector<std::unique_ptr<mostsim::CIpcInicSide>> fronts;
    for (const auto& c : sides)
    {
        if (!core.hasNode(c.node))
        {
            fprintf(stderr, "%s: --inic names %s, which is not in the ring\n", argv[0], c.node.c_str());
            return 2;
        }
        fronts.emplace_back(new mostsim::CIpcInicSide(c, core, log));
        int e = fronts.back()->start(self);
        if (e)
        {
            fprintf(stderr, "%s: cannot open the IPC channels of %s on %s: %s\n", argv[0], c.node.c_str(),
                    c.peer.c_str(), strerror(e));
            return 1;
        }
        core.setFrontEnd(c.node, fronts.back().get());
    }

    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        fprintf(stderr, "%s: cannot create dispatch: %s\n", argv[0], strerror(errno));
        return 1;
    }
    static plat_resmgr_connect_funcs_t connect;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = ioRead;
    io.write = ioWrite;
    plat_iofunc_attr_init(&gAttr, S_IFCHR | 0600, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 4096;
    if (plat_resmgr_attach(dpp, &ra, kCtlPath, PLAT_FTYPE_ANY, 0, &connect, &io, &gAttr) < 0)
    {
        fprintf(stderr, "%s: cannot attach %s: %s\n", argv[0], kCtlPath, strerror(errno));
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { gStop = true; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("ready\n");
    fflush(stdout);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    struct timespec tick = {0, 200 * 1000 * 1000};
    plat_dispatch_timeout(dpp, &tick);
    while (!gStop)
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
    for (auto& f : fronts)
        f->stop();
    gLog.close();
    return 0;
}
