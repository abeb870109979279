// As the power-cut writer, but every write is a write job on the file I/O
// worker, started with startWrite from the service thread with retries
// configured: "ready", then "gen <k>" after each completed write job.
#include "PersHelper.hpp"

#include <persistency/IoHandler.hpp>
#include <persistency/IoJobs.hpp>
#include <persistency/IoSlotMask.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace
{
// With the fixed 0, 2 and 4 in main's rows these give every thread its own number; kService is
// also how runInThread reaches the service thread.
unsigned short const kSender = 1, kService = 3;

// Fills the next generation and writes it; the completion starts the next.
class CGenerations : public IPersEventConsumer<CWriteEvent>
{
public:
    // Registers for completions only after the handler has been asked for. Creation can fail and
    // the object still exists, so ok() must be checked before next(), which uses the reference
    // unchecked.
    explicit CGenerations(CIoHandlerNorGuardianHolder& holder) : mBlob(64 * 1024, '\0')
    {
        SPersClientKey key;
        key.application = "Power";
        key.interfaceName = "Cut";
        createIoHandler(mRef, holder, key, 2);
        CWriteEvent::addListener(*this);
    }
    ~CGenerations() override { CWriteEvent::removeListener(*this); }
    bool ok() const { return !mRef.isEmpty(); }

    void next()
    {
        ++mGeneration;
        CIoHandler& handler = *mRef.as<CIoHandler>();
        std::string const gen = std::to_string(mGeneration);
        // Byte i of generation k is k + i cut to eight bits: in generation 3, byte 0 is 3 and byte
        // 253 is 0. Each byte therefore differs from the generation before, and a mix of two
        // generations shows.
        for (std::size_t i = 0; i < mBlob.size(); ++i)
            mBlob[i] = static_cast<char>(mGeneration + i);
        tZyUInt32 const token = handler.lock();
        CIoSpace& space = *handler.getSpace(token);
        CZyBuffer g(static_cast<unsigned int>(gen.size()));
        g.copyTo(gen.data(), static_cast<unsigned int>(gen.size()), 0);
        space.put(1, 0, CIoElement::TYPE_DATA, 2)->setData(g, 2);
        CZyBuffer b(static_cast<unsigned int>(mBlob.size()));
        b.copyTo(mBlob.data(), static_cast<unsigned int>(mBlob.size()), 0);
        space.put(2, 0, CIoElement::TYPE_DATA, 2)->setData(b, 2);
        handler.unlock(token);
        // The generation travels as the context and comes back in the completion event.
        handler.startWrite(static_cast<int>(mGeneration), true, true);
    }

    // Only a completed write starts the next one, so at most one job of this writer is under way.
    // A failure ends the chain, while the process stays up until its input closes.
    void processEvent(CWriteEvent const& event) override
    {
        if (event.result() != eIoDone)
        {
            std::printf("write %d failed\n", event.context());
            std::fflush(stdout);
            return;
        }
        std::printf("gen %d\n", event.context());
        // Stdout to a pipe is block buffered; without the flush a kill would lose lines already
        // printed.
        std::fflush(stdout);
        next();
    }

private:
    ZyTrackedRef mRef;
    std::string mBlob;
    unsigned int mGeneration = 0;
};

std::unique_ptr<CGenerations> sGenerations;
} // namespace

int main(int argc, char** argv)
{
    CPersStorageConfig config;
    int const argsDone = persAreaArgs(argc, argv, config);
    if (argsDone >= 0)
        return argsDone;
    config.fileTimeoutMs = 6000;
    config.writeRetries = 2;
    config.retryWaitMs = 20;
    CIoSlotMask::setProfileCount(5);

    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, nullptr, 0u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};
    fwtest::SProcessSetup setup;
    setup.processName = "Persistency";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"Persistency", kService, fwtest::defaultParam(), ""},
                  {"PersistencyFileIOWorkerThread", 4, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"Persistency", creators, 1}};
    setup.dsi = &dsi;
    setup.registerExports = false;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    std::unique_ptr<CIoHandlerNorGuardianHolder> holder(new CIoHandlerNorGuardianHolder(&config));
    bool ok = false;
    // The code relies on this call waiting for the lambda: ok lives on this stack and is read
    // right after.
    fwtest::runInThread(kService,
                        [&]
                        {
                            sGenerations.reset(new CGenerations(*holder));
                            ok = sGenerations->ok();
                        });
    if (!ok)
    {
        std::fprintf(stderr, "no handler\n");
        return 1;
    }
    // Printed before the first write is started, so that no gen line can come ahead of it.
    std::printf("ready\n");
    std::fflush(stdout);
    fwtest::runInThread(kService, [] { sGenerations->next(); });
    // Runs until killed or stdin closes.
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
    // The handler's user goes before the holder it was created from, both on the service thread
    // and before the process stops.
    fwtest::runInThread(kService,
                        [&]
                        {
                            sGenerations.reset();
                            holder.reset();
                        });
    return process.stop() == 0 ? 0 : 1;
}
