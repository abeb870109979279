// The configuration read as the service runs it: the job parses on the file
// worker, the result event reaches the service thread, whose consumer takes
// the document.
#include "EngTestLines.hpp"

#include <techmenu/CfgReadJob.hpp>
#include <techmenu/GCfgSplit.hpp>

#include <runtime/ZyJobExecutor.hpp>
#include <testkit/FrameworkTest.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Plays the service's part as consumer of the result event. The fixture creates and destroys it on
// the service thread, and processEvent records the thread it runs on for the test to compare.
class CReadResults : public IEngineeringCfgReadConsumer
{
public:
    CReadResults() { CEngineeringCfgReadEvent::addListener(*this); }
    ~CReadResults() override { CEngineeringCfgReadEvent::removeListener(*this); }
    void processEvent(CEngineeringCfgReadEvent const& event) override
    {
        std::lock_guard<std::mutex> g(lock);
        code = event.getErrorCode();
        // takeDocument hands over ownership, so the document lives on in this object after the
        // event is gone.
        document.reset(event.takeDocument());
        thread = std::this_thread::get_id();
        // Raised last, because the waiting test polls it without the lock: once it is 1, the
        // fields above are set.
        ++count;
    }
    std::mutex lock;
    // Neither success nor an expected error, so a 0 can only come from an event.
    int code = -1;
    CGCfgDocument document;
    std::thread::id thread;
    std::atomic<int> count{0};
};

class EngCfgReadJob : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        // The names are repeated letter for letter at startEventThread and at the executor, so
        // change them together.
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"EngineerigThread", 1, fwtest::defaultParam(), ""});
        rows.push_back({"EngineeringFileIOWorkerThread", 2, fwtest::defaultParam(), ""});
        bringUp(rows);
        service = startEventThread("EngineerigThread");
        ASSERT_NE(32767, service);
        file = world().dir() + "/engineering.cfg";
    }
    void TearDown() override
    {
        runIn(service,
              [this]
              {
                  if (executor)
                  {
                      // Stopped before results goes, and on the thread that created both.
                      executor->stop();
                  }
                  executor.reset();
                  results.reset();
              });
        FrameworkTest::TearDown();
    }

    // Reads the file as the service does and waits for the result.
    void readInService()
    {
        runIn(service,
              [this]
              {
                  serviceThread = std::this_thread::get_id();
                  // The listener has to be registered before the job starts, or a quick result
                  // would find no consumer.
                  results.reset(new CReadResults());
                  executor.reset(new CZyJobExecutor("EngineeringFileIOWorkerThread", true));
                  executor->execute(new CCfgReadJob(file), 127);
              });
        ASSERT_TRUE(fwtest::waitUntil([this] { return results->count.load() == 1; }));
    }

    CEngLineRecorder lines;
    unsigned short service = 32767;
    std::string file;
    std::thread::id serviceThread;
    std::unique_ptr<CReadResults> results;
    std::unique_ptr<CZyJobExecutor> executor;
};
} // namespace

TEST_F(EngCfgReadJob, TheWorkerParsesAndTheServiceThreadTakesTheDocument)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // job reads it.
    std::ofstream(file) << "<engineering><menus name=\"ZYAS\"><menu path=\"A\"><op-remove/></menu></menus>"
                           "</engineering>\n";
    readInService();
    std::lock_guard<std::mutex> g(results->lock);
    EXPECT_EQ(0, results->code);
    ASSERT_NE(nullptr, results->document.get());
    EXPECT_STREQ("engineering", reinterpret_cast<char const*>(xmlDocGetRootElement(results->document.get())->name));
    EXPECT_EQ(serviceThread, results->thread);
    std::vector<SEngLine> const all = lines.lines();
    // This trace line carries the thread the job ran on, which must differ from the service
    // thread.
    auto const job = std::find_if(all.begin(), all.end(),
                                  [](SEngLine const& l) { return l.text == "CCfgReadJob::execute errorCode=0"; });
    ASSERT_NE(all.end(), job);
    EXPECT_EQ("sys_data_engineering_CCfgReadJob", job->scope);
    EXPECT_EQ("execute", job->point);
    EXPECT_NE(serviceThread, job->thread);
}

TEST_F(EngCfgReadJob, AMissingOrBrokenFileArrivesWithoutADocument)
{
    readInService();
    {
        // The inner block releases the lock before results, which holds the mutex, is destroyed.
        std::lock_guard<std::mutex> g(results->lock);
        EXPECT_EQ(1, results->code);
        EXPECT_EQ(nullptr, results->document.get());
    }
    // Removed first, since resetting straight to a new object would build that one while the old
    // listener is still registered.
    runIn(service, [this] { results.reset(); });
    std::ofstream(file) << "<engineering><menus>";
    readInService();
    std::lock_guard<std::mutex> g(results->lock);
    EXPECT_EQ(2, results->code);
    EXPECT_EQ(nullptr, results->document.get());
}
