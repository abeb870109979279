// A page reader for the PageMirror tests: follows the change id of
// "PageMirror.DSYSSysetClientGet" and, on each update, reads the access
// object's change id and the page. Prints "ready", then "connected" (even
// when the client connected first) and per update
// "changeId <published> page <access-object change id> <first 8 page bytes hex>".
// "quit" on stdin ends it.
#include <interfaces/DSYSSysetClientGetClientBase.hpp>
#include <interfaces/DSYSSysetClientGetDSIForms.hpp>
#include <interfaces/DSYSSysetClientGetEvents.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
unsigned short const kSender = 1, kClient = 3;
std::string sPage = "/sysetpage", sLock = "/sysetpage-lock";

// The client connects as soon as PageMirror is there, maybe before
// "ready" is said: "connected" and what follows come after it.
using fwtest::say;

std::string readPage(std::uint32_t& changeId)
{
    SysetShAccObj* obj = nullptr;
    if (SysetShAccObj_attach(sLock.c_str(), &obj) != 0)
        return "noaccess";
    int const fd = plat_shm_open(sPage.c_str(), O_RDONLY, 0);
    if (fd == -1)
        return "nopage";
    void* const page = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (page == MAP_FAILED)
        return "nomap";
    std::string hex;
    if (SysetShAccObj_timedLockROnly(obj, 5) != 0)
        return "nolock";
    changeId = obj->changeId;
    for (int i = 0; i < 8; ++i)
    {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char const*>(page)[i]);
        hex += b;
    }
    SysetShAccObj_unlock(obj);
    ::munmap(page, 8192);
    return hex;
}

class CReader : public CDSYSSysetClientGetClientBase
{
public:
    CReader() : CDSYSSysetClientGetClientBase("PageMirror") {}
    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSSysetClientGet::UPD_ID_changeId, true);
        say("connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void onChangeIdUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        std::uint32_t accessId = 0;
        std::string const bytes = readPage(accessId);
        say("changeId " + std::to_string(value) + " state " + std::to_string(state) + " page " +
            std::to_string(accessId) + " " + bytes);
    }
};
std::unique_ptr<CReader> sReader;
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--syset-page=NAME] [--syset-pagelock=NAME] [framework options]\n", argv[0]);
            return 0;
        }
        if (std::strncmp(argv[i], "--syset-page=", 13) == 0)
            sPage = argv[i] + 13;
        else if (std::strncmp(argv[i], "--syset-pagelock=", 17) == 0)
            sLock = argv[i] + 17;
    }
    char const* const name = "PageMirror.DSYSSysetClientGet";
    std::vector<CZyComponentRegistry::CZyEntry> entries = {
        {name, CZyComponentAddress(kSender, 1), -1, false, true, DSYSSysetClientGet::MAJOR_VERSION,
         DSYSSysetClientGet::MINOR_VERSION, true, true, false, false}};
    std::vector<SZyDSIImportEntry> imports = {SZyDSIImportEntry(
        name, 1, DSYSSysetClientGet::MAJOR_VERSION, DSYSSysetClientGet::MINOR_VERSION,
        &DSYSSysetClientGet::deserializeResponseEventDSI, &DSYSSysetClientGet::serializeRequestEventDSI)};
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports.data(), static_cast<unsigned>(imports.size()), kSender};
    CZyComponentMux::tCreator const none[] = {nullptr};
    fwtest::SProcessSetup setup;
    setup.processName = "pagemirror-reader";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"ClientThread", kClient, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"ClientThread", none, 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    fwtest::runInThread(kClient, [] { sReader.reset(new CReader); });
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
    }
    fwtest::runInThread(kClient, [] { sReader.reset(); });
    int const rc = process.stop();
    return rc == 0 ? 0 : 1;
}
