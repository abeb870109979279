/*
 * Fills the registration and import tables for one in-process framework, starts it and shuts it
 * down again. start() builds the tables, adds one setup row per thread and hands the result to a
 * fwtest::CFrameworkProcess. The tables are members because the setup is given pointers to them,
 * and the DSI configuration itself points into the import vector. The destructor goes through
 * stop(), so the process object is gone before the tables are.
 */
#ifndef SQLSTORE_ORVEXCLIENT_TESTS_ORVEXFRAMEWORKTHREADS_HPP
#define SQLSTORE_ORVEXCLIENT_TESTS_ORVEXFRAMEWORKTHREADS_HPP

// Framework threads in the calling process that import the three
// interfaces of role "Dms" (the world and its name registry run already):
// the sender and receiver threads and count plain service threads with the
// context ids firstThread, firstThread + 1, ... Calls go in with
// fwtest::runInThread.
#include <interfaces/DSYSDmsAdministrationEvents.hpp>
#include <interfaces/DSYSDmsSqlEvents.hpp>
#include <interfaces/DSYSOnOffEvents.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ofacadetest
{
class CDmsFrameworkThreads
{
public:
    static unsigned short const kSender = 1;
    // Ids 0 to 2 belong to the three fixed rows in start(), so this must stay above 2.
    static unsigned short const kFirstThread = 3;

    explicit CDmsFrameworkThreads(int count) : mCount(count) {}
    ~CDmsFrameworkThreads() { stop(); }

    // Refills the tables in place before the old process object is replaced, so call stop() before
    // starting again. After a false return the process object is still held until stop() or
    // destruction.
    bool start(std::string const& processName)
    {
        mEntries = {entry("Dms.DSYSDmsSql", 0, DSYSDmsSql::MAJOR_VERSION, DSYSDmsSql::MINOR_VERSION),
                    entry("Dms.DSYSDmsAdministration", 1, DSYSDmsAdministration::MAJOR_VERSION,
                          DSYSDmsAdministration::MINOR_VERSION),
                    entry("Dms.DSYSOnOff", 2, DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION)};
        // The indexes 0, 1 and 2 pair each import with the entry of the same name in mEntries;
        // change both lists together.
        mImports = {SZyDSIImportEntry("Dms.DSYSDmsSql", 0, DSYSDmsSql::MAJOR_VERSION, DSYSDmsSql::MINOR_VERSION,
                                      &DSYSDmsSql::deserializeResponseEventDSI, &DSYSDmsSql::serializeRequestEventDSI),
                    SZyDSIImportEntry("Dms.DSYSDmsAdministration", 1, DSYSDmsAdministration::MAJOR_VERSION,
                                      DSYSDmsAdministration::MINOR_VERSION,
                                      &DSYSDmsAdministration::deserializeResponseEventDSI,
                                      &DSYSDmsAdministration::serializeRequestEventDSI),
                    SZyDSIImportEntry("Dms.DSYSOnOff", 2, DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION,
                                      &DSYSOnOff::deserializeResponseEventDSI, &DSYSOnOff::serializeRequestEventDSI)};
        // Takes the vector's data pointer, so mImports must be complete here and not grow
        // afterwards.
        mDsi = {nullptr, 0u, mImports.data(), static_cast<unsigned>(mImports.size()), kSender};
        // An empty creator list ended by null; static keeps the pointer valid after start()
        // returns.
        static CZyComponentMux::tCreator const none[] = {nullptr};
        fwtest::SProcessSetup setup;
        setup.processName = processName;
        setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                      {"DSISend", kSender, fwtest::defaultParam(), ""},
                      {"DSIReceive", 2, fwtest::defaultParam(), ""}};
        // With mCount 2 this adds DmsThread0 with id 3 and DmsThread1 with id 4; with 0 only the
        // fixed rows remain.
        for (int i = 0; i < mCount; ++i)
        {
            std::string const name = "DmsThread" + std::to_string(i);
            setup.rows.push_back({name, static_cast<unsigned short>(kFirstThread + i), fwtest::defaultParam(), ""});
            setup.serviceThreads.push_back({name, none, 1});
        }
        setup.registry = CZyComponentRegistry(mEntries.data(), static_cast<int>(mEntries.size()));
        setup.dsi = &mDsi;
        setup.registerExports = false;
        mProcess.reset(new fwtest::CFrameworkProcess(setup));
        return mProcess->start();
    }

    // Returns the process's own stop code, or 0 when none is held, so a repeated call is harmless.
    int stop()
    {
        int const rc = mProcess ? mProcess->stop() : 0;
        mProcess.reset();
        return rc;
    }

    // A copied mDsi would still point into the source object's mImports.
    CDmsFrameworkThreads(CDmsFrameworkThreads const&) = delete;
    CDmsFrameworkThreads& operator=(CDmsFrameworkThreads const&) = delete;

private:
    static CZyComponentRegistry::CZyEntry entry(char const* name, int index, unsigned short major, unsigned short minor)
    {
        return {name,  CZyComponentAddress(kSender, static_cast<unsigned short>(index)),
                -1,    false,
                true,  major,
                minor, true,
                true,  false,
                false};
    }

    int mCount;
    std::vector<CZyComponentRegistry::CZyEntry> mEntries;
    std::vector<SZyDSIImportEntry> mImports;
    ZyApplication::SZyDSIConfig mDsi{};
    std::unique_ptr<fwtest::CFrameworkProcess> mProcess;
};
} // namespace ofacadetest

#endif
