// The DTC info processor through its front object: sequences of reports
// against the DTC results, the environment bytes of their report entries,
// the sector counts kept by the environment controller and the DTC-list
// trigger.
#include "Recorders.hpp"

#include <hddmgr_core/DTCInfoProcessor.hpp>
#include <hddmgr_core/EnvironmentController.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace NHddMgrGeneral;
using dtcrec::rec;
using Bytes = std::vector<uint8_t>;
using P = CCommonDTCInfoProcessor;

// Typed int32_t like result() and SSent::result, so that EXPECT_EQ compares equal types.
const int32_t PASSED = DTC_RESULT_PASSED;
const int32_t FAILED = DTC_RESULT_FAILED;
const int32_t INACTIVE = DTC_RESULT_INACTIVE;

// One attribute of a SMART attributes sector.
struct SAttr
{
    uint8_t id;
    uint8_t value;
    // Written low byte first into bytes 5 to 8 of the entry.
    uint32_t raw;
};

// The order matters: it fixes each attribute's place in both sectors below and the order of the
// pairs in kRecordWith5At30. The loops repeat the length 14, so a change here must be carried
// there too.
const uint8_t kMonitored[14] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 192, 193, 194, 197};

// Every monitored attribute at value 100 and raw 0, then the given ones.
Bytes attributesSector(const std::vector<SAttr>& changes)
{
    Bytes s(512, 0);
    for (unsigned i = 0; i < 14; ++i)
    {
        // Entry i starts at 2 + 12 * i. Attribute 5 has index 4 and starts at 50, with its value
        // at 53 and its raw count at 55 to 58. The last entry ends at 170; the rest stays zero.
        uint8_t* e = &s[2 + i * 12];
        e[0] = kMonitored[i];
        e[3] = 100;
        e[4] = 100;
        // A change for an id outside kMonitored matches no entry and is dropped. If an id is given
        // twice, the later one wins.
        for (const SAttr& a : changes)
        {
            if (a.id != kMonitored[i])
                continue;
            e[3] = a.value;
            e[5] = uint8_t(a.raw);
            e[6] = uint8_t(a.raw >> 8);
            e[7] = uint8_t(a.raw >> 16);
            e[8] = uint8_t(a.raw >> 24);
        }
    }
    return s;
}

// Every monitored attribute with threshold 0 (never fails), then the given.
Bytes thresholdsSector(const std::vector<std::pair<uint8_t, uint8_t>>& thresholds)
{
    Bytes s(512, 0);
    for (unsigned i = 0; i < 14; ++i)
    {
        // The same layout as in the attributes sector, with the threshold in byte 1: {5, 36} puts
        // 36 at offset 51.
        uint8_t* e = &s[2 + i * 12];
        e[0] = kMonitored[i];
        for (const auto& t : thresholds)
            if (t.first == kMonitored[i])
                e[1] = t.second;
    }
    return s;
}

// What an update of a report entry gave.
struct SSent
{
    // What updateDTCInfoReportEntry returned: whether the entry had something new to send.
    bool sent;
    int32_t result;
    // Needed beside bytes, which is empty both for an entry without environment data and for one
    // whose data has length zero.
    bool env;
    Bytes bytes;
};

// Tests feed reports through report() and look at two stages: result() reads what the processor
// decided, sent() moves it on into the report entry. Much of the processor's behaviour depends on
// whether a result has already gone out, so calls of sent() are steps of a sequence and cannot be
// moved or dropped freely.
class DTCInfoProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        rec().reset();
    }
    void make(SDTCSetup setup = {true, true, true})
    {
        // The front object works on the list, so it must be gone before the list is replaced. env
        // is not replaced: the sector counts in it carry over from one make() to the next within a
        // test.
        front.reset();
        list.reset(new SDTCList);
        front.reset(new CDTCInfoProcessor(*list, setup, &env));
    }
    // The calls since the last take, "persist R P" first when the
    // environment controller's sector counts changed.
    std::vector<std::string> takeCalls()
    {
        // The controller makes no recorded call when its counts change. The change is found by
        // comparing with the counts seen last time and is then put in front of the recorded calls.
        // The position of "persist" therefore says nothing about when it happened.
        HDDMgrData::EnvironmentData d{};
        // getDataToSave succeeds because env was given a valid height when it was built.
        EXPECT_TRUE(env.getDataToSave(d));
        std::vector<std::string> calls = rec().take();
        if (d.reallocatedSectors != counts.first || d.pendingSectors != counts.second)
        {
            counts = {d.reallocatedSectors, d.pendingSectors};
            calls.insert(calls.begin(),
                         "persist " + std::to_string(counts.first) + " " + std::to_string(counts.second));
        }
        return calls;
    }
    // A processor after the drive answered at start-up.
    void makeRunning(SDTCSetup setup = {true, true, true})
    {
        make(setup);
        // Access OK enables the processor. SMART sectors, the diagnostic status and partition
        // reports are refused before it.
        report([](P& p) { return p.reportEIDEAccessOk(); });
        // Brings the entries up to date with the start-up results, so a later sent() is true only
        // for what the test itself changed.
        sentAll();
        rec().take();
    }
    // Takes the front's lock for one report and passes back whether that report changed a DTC.
    template <class F> bool report(F f)
    {
        CDTCInfoProcessor::CLock lock(*front);
        return front->report(lock, f);
    }
    // Reads the processor's inner state under the same lock. The result is returned by value, so
    // it does not depend on the lock afterwards.
    template <class F> auto view(F f)
    {
        CDTCInfoProcessor::CLock lock(*front);
        return f(front->processor(lock));
    }
    // Reads the processor's data, not the report entry, so a new result shows here before sent()
    // has taken it over.
    int32_t result(unsigned i) { return list->data[i].testResult; }
    SSent sent(unsigned i)
    {
        CDTCInfoProcessor::CLock lock(*front);
        SDTCList& l = front->list(lock);
        SSent s;
        // The update uses up the change: a second call without a new report in between returns
        // false.
        s.sent = updateDTCInfoReportEntry(l.data[i], l.entries[i]);
        s.result = l.entries[i].testResult;
        s.env = l.entries[i].envData != nullptr;
        // The pointer is null for an entry without environment data. The bytes are copied while
        // the lock is held, so later updates do not alter them.
        if (s.env)
            s.bytes.assign(l.entries[i].envData->getData(),
                           l.entries[i].envData->getData() + l.entries[i].envData->getSize());
        return s;
    }
    // Every DTC's entry updated, as the error memory's report takes them.
    void sentAll()
    {
        for (unsigned i = 0; i < DTC_COUNT; ++i)
            sent(i);
    }
    void storeSmartRecord(const std::vector<SAttr>& attrs = {},
                          const std::vector<std::pair<uint8_t, uint8_t>>& thr = {})
    {
        const Bytes t = thresholdsSector(thr);
        const Bytes a = attributesSector(attrs);
        // The thresholds go first, so the attributes are judged against them. Without arguments
        // every threshold is 0: the record is stored, but no SMART value fails.
        report([&](P& p) { return p.reportSMARTThresholdsSector(t.data(), t.size()); });
        report([&](P& p) { return p.reportSMARTAttributesSector(a.data(), a.size()); });
    }
    bool attributes(const std::vector<SAttr>& attrs)
    {
        const Bytes a = attributesSector(attrs);
        return report([&](P& p) { return p.reportSMARTAttributesSector(a.data(), a.size()); });
    }

    plat::test::World world;
    // With a height known, it hands its data out for storing.
    CEnvironmentController env = []
    {
        // The lambda prepares the controller as part of the member's initialisation. UPDATE and
        // VALID are both set, so the height counts as known from the start.
        CEnvironmentController e;
        SEnvUpdate u;
        u.flags = SEnvUpdate::FG_HEIGHT_UPDATE | SEnvUpdate::FG_HEIGHT_VALID;
        e.update(u);
        return e;
    }();
    // The counts at the last takeCalls(), the base for its next comparison.
    std::pair<uint32_t, uint32_t> counts{0, 0};
    std::unique_ptr<SDTCList> list;
    // Declared after env and list, which it works on, so it is destroyed before them.
    std::unique_ptr<CDTCInfoProcessor> front;
};

// The record of 14 pairs with every value 100 but attribute 5 at 30.
const Bytes kRecordWith5At30 = {0x01, 100, 0x02, 100, 0x03, 100, 0x04, 100, 0x05, 30,  0x07, 100, 0x08, 100,
                                0x09, 100, 0x0A, 100, 0x0C, 100, 0xC0, 100, 0xC1, 100, 0xC2, 100, 0xC5, 100};

TEST_F(DTCInfoProcessorTest, SetUpByTheThreeFlags)
{
    // Every combination of the temperature, height and SMART flags.
    for (unsigned bits = 0; bits < 8; ++bits)
    {
        // Bit 0 is temperature, bit 1 height, bit 2 SMART. For example, 5 means temperature and
        // SMART without height.
        const SDTCSetup setup = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        SCOPED_TRACE(testing::Message() << "temperature " << setup.temperature << " height " << setup.height
                                        << " smart " << setup.smart);
        make(setup);
        EXPECT_EQ(setup.temperature ? PASSED : INACTIVE, result(DTC_CRITICAL_TEMP));
        EXPECT_EQ(setup.height ? PASSED : INACTIVE, result(DTC_CRITICAL_HEIGHT));
        // These three depend on the SMART flag in all respects: result, active mark and
        // environment data.
        for (unsigned i : {DTC_CRITICAL_SMART, DTC_REALLOCATED_SECTORS_COUNT, DTC_PENDING_SECTORS_COUNT})
        {
            EXPECT_EQ(setup.smart ? PASSED : INACTIVE, result(i)) << i;
            EXPECT_EQ(setup.smart ? 1 : 0, list->data[i].active) << i;
            EXPECT_EQ(setup.smart, list->data[i].envData != nullptr) << i;
        }
        // These four are set up alike for each of the eight combinations.
        for (unsigned i : {DTC_HDD_MALFUNC_STARTUP, DTC_HDD_MALFUNC_RUNTIME, DTC_PARTITION_CHECK_FAILURE,
                           DTC_PARTITION_FORMAT_FAILURE})
        {
            EXPECT_EQ(PASSED, result(i)) << i;
            EXPECT_EQ(1, list->data[i].active) << i;
            EXPECT_NE(nullptr, list->data[i].envData) << i;
        }
        // The active mark and the result are separate: safe mode is active from the start, yet has
        // no PASSED or FAILED until a lock report arrives.
        EXPECT_EQ(INACTIVE, result(DTC_HDD_SAFE_MODE));
        EXPECT_EQ(1, list->data[DTC_HDD_SAFE_MODE].active);
        EXPECT_EQ(1, list->data[DTC_BITFLIP_DETECTION].active);
        EXPECT_EQ(0, list->data[DTC_HDD_FAILURE].active);
        EXPECT_EQ(setup.smart, view([](const P& p) { return p.isThresholdsSectorRequired(); }));
        // Inactive ones report INACTIVE and are never sent; a limit set up
        // without monitoring is sent once as INACTIVE.
        const SSent failure = sent(DTC_HDD_FAILURE);
        EXPECT_FALSE(failure.sent);
        EXPECT_EQ(INACTIVE, failure.result);
        const SSent temp = sent(DTC_CRITICAL_TEMP);
        EXPECT_TRUE(temp.sent);
        EXPECT_EQ(setup.temperature ? PASSED : INACTIVE, temp.result);
    }
}

TEST_F(DTCInfoProcessorTest, SmartValueAgainstTheDrivesThreshold)
{
    struct Case
    {
        uint8_t threshold, value;
        int32_t want;
    };
    // A value fails when it is below the threshold: 35 against 36 fails, 36 against 36 passes. The
    // thresholds 0 and 254 never fail a value, while 253 is still a real threshold, so 30 fails
    // against it.
    const Case cases[] = {{36, 100, PASSED}, {36, 30, FAILED},  {36, 36, PASSED},  {36, 35, FAILED},
                          {0, 30, PASSED},   {254, 30, PASSED}, {253, 30, FAILED}, {36, 254, PASSED}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "threshold " << int(c.threshold) << " value " << int(c.value));
        // A new processor for each case, so that a failure does not carry over into the next one.
        makeRunning();
        storeSmartRecord({{5, c.value, 0}}, {{5, c.threshold}});
        EXPECT_EQ(c.want, result(DTC_CRITICAL_SMART));
        EXPECT_FALSE(view([](const P& p) { return p.isThresholdsSectorRequired(); }));
        EXPECT_EQ(c.want == FAILED, (view([](const P& p) { return p.smartFlags(); }) & P::SMART_FG_CRITICAL) != 0);
        // makeRunning() has emptied the recorder, so the count covers this case alone: one publish
        // for a failure, none for a pass.
        EXPECT_EQ(c.want == FAILED ? 1u : 0u, rec().count("publish"));
    }
    // The failing record goes out as item 0x4206; a good value passes again.
    makeRunning();
    storeSmartRecord({{5, 30, 0}}, {{5, 36}});
    // The item header, low bytes first: identifier 0x4206, then length 0x001C, which is 28 bytes
    // for 14 pairs of id and value.
    Bytes want = {0x06, 0x42, 0x1C, 0x00};
    want.insert(want.end(), kRecordWith5At30.begin(), kRecordWith5At30.end());
    const SSent s = sent(DTC_CRITICAL_SMART);
    EXPECT_TRUE(s.sent);
    EXPECT_EQ(FAILED, s.result);
    EXPECT_EQ(want, s.bytes);
    EXPECT_FALSE(attributes({{5, 30, 0}})); // unchanged
    EXPECT_TRUE(attributes({{5, 90, 0}}));
    EXPECT_EQ(PASSED, result(DTC_CRITICAL_SMART));
    // Three attribute sectors came in, but the repeated one was not evaluated again.
    EXPECT_EQ(2u, view([](const P& p) { return p.smartEvaluations(); }));
}

TEST_F(DTCInfoProcessorTest, SmartIgnoredWhileDisabledOrShortOrWithoutTheFlag)
{
    make();
    const Bytes t = thresholdsSector({{5, 36}});
    // Would fail two DTCs if it were taken: value 30 is below the threshold of 36, and the raw
    // count of 8 is not zero.
    const Bytes a = attributesSector({{5, 30, 8}});
    // Not enabled yet: nothing is taken.
    EXPECT_FALSE(report([&](P& p) { return p.reportSMARTThresholdsSector(t.data(), t.size()); }));
    // A refused sector must not count as received, or the thresholds would not be asked for again.
    EXPECT_TRUE(view([](const P& p) { return p.isThresholdsSectorRequired(); }));
    report([](P& p) { return p.reportEIDEAccessOk(); });
    EXPECT_FALSE(report([&](P& p) { return p.reportSMARTThresholdsSector(t.data(), 511); }));
    EXPECT_FALSE(report([&](P& p) { return p.reportSMARTAttributesSector(nullptr, 512); }));
    // Neither the short nor the null sector was taken, so the thresholds are still wanted.
    EXPECT_TRUE(view([](const P& p) { return p.isThresholdsSectorRequired(); }));

    // Without the SMART flag the sectors change nothing.
    makeRunning({true, true, false});
    // With SMART off the thresholds are not asked for at all, although none have arrived.
    EXPECT_FALSE(view([](const P& p) { return p.isThresholdsSectorRequired(); }));
    EXPECT_FALSE(report([&](P& p) { return p.reportSMARTThresholdsSector(t.data(), t.size()); }));
    EXPECT_FALSE(report([&](P& p) { return p.reportSMARTAttributesSector(a.data(), a.size()); }));
    EXPECT_FALSE(report([](P& p) { return p.reportCriticalSMART(); }));
    EXPECT_EQ(INACTIVE, result(DTC_CRITICAL_SMART));
    EXPECT_EQ(INACTIVE, result(DTC_REALLOCATED_SECTORS_COUNT));
    EXPECT_EQ(0u, view([](const P& p) { return p.smartFlags(); }));
    EXPECT_TRUE(rec().take().empty());
}

TEST_F(DTCInfoProcessorTest, ReallocatedCountFailsReportsAgainOnAChangeAndPasses)
{
    makeRunning();
    struct Step
    {
        uint32_t raw;
        // Checked twice: as the return value of the report and as whether the entry is sent
        // afterwards.
        bool changed;
        int32_t result;
        Bytes bytes; // the entry's environment data when sent
        std::vector<std::string> calls;
    };
    // The entry carries item 4 with a length of 4 and the count low byte first. A repeated 8
    // changes nothing. Going from 8 to 12 stays FAILED but is sent again with the new count.
    // 0x01020304 becomes 04 03 02 01, or 16909060 in the persist call. Back at 0 the DTC passes
    // and carries no data.
    const Step steps[] = {
        {0, false, PASSED, {}, {}},
        {8, true, FAILED, {0x04, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00}, {"persist 8 0", "publish"}},
        {8, false, FAILED, {}, {}},
        {12, true, FAILED, {0x04, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x00, 0x00}, {"persist 12 0", "publish"}},
        {0x01020304, true, FAILED, {0x04, 0x00, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}, {"persist 16909060 0", "publish"}},
        {0, true, PASSED, {}, {"persist 0 0", "publish"}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.raw);
        EXPECT_EQ(s.changed, attributes({{5, 100, s.raw}}));
        EXPECT_EQ(s.result, result(DTC_REALLOCATED_SECTORS_COUNT));
        EXPECT_EQ(s.calls, takeCalls());
        // Updated on each step, even an unchanged one, so that the next step does not see an old
        // change as its own.
        const SSent e = sent(DTC_REALLOCATED_SECTORS_COUNT);
        EXPECT_EQ(s.changed, e.sent);
        EXPECT_EQ(s.result, e.result);
        EXPECT_EQ(s.bytes, e.bytes);
    }
    // A value outside 1..253 makes the raw count invalid: no rule runs.
    EXPECT_FALSE(attributes({{5, 0, 40}}));
    EXPECT_EQ(PASSED, result(DTC_REALLOCATED_SECTORS_COUNT));
    // The pending count the same way, in item 6.
    EXPECT_TRUE(attributes({{197, 100, 3}}));
    EXPECT_EQ(FAILED, result(DTC_PENDING_SECTORS_COUNT));
    EXPECT_EQ((Bytes{0x06, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00}), sent(DTC_PENDING_SECTORS_COUNT).bytes);
    // The first number is still 0: the discarded 40 did not reach the environment controller
    // either.
    EXPECT_EQ((std::vector<std::string>{"persist 0 3", "publish"}), takeCalls());
}

TEST_F(DTCInfoProcessorTest, PersistedCountsAgainstTheDrivesCount)
{
    makeRunning();
    EXPECT_FALSE(view([](const P& p) { return p.persistedCountsAsked(); }));
    // Null means that nothing is stored. It changes no DTC, but the question counts as asked.
    EXPECT_FALSE(report([](P& p) { return p.reportPersistedSectorCounts(nullptr); }));
    EXPECT_TRUE(view([](const P& p) { return p.persistedCountsAsked(); }));
    const SPersistedSectorCounts stored = {8, 0};
    EXPECT_FALSE(report([&](P& p) { return p.reportPersistedSectorCounts(&stored); }));
    // The drive still counts 8: FAILED again, but nothing to persist.
    EXPECT_TRUE(attributes({{5, 100, 8}}));
    EXPECT_EQ(FAILED, result(DTC_REALLOCATED_SECTORS_COUNT));
    // The drive's 8 equals the stored 8, so the controller is left alone and only the changed DTC
    // is published.
    EXPECT_EQ((std::vector<std::string>{"publish"}), takeCalls());
    // Persisted values that differ from the drive's are replaced.
    const SPersistedSectorCounts older = {5, 0};
    // Now the stored 5 differs from the drive's 8. The drive's count wins and goes to the
    // controller, and the report counts as a change.
    EXPECT_TRUE(report([&](P& p) { return p.reportPersistedSectorCounts(&older); }));
    EXPECT_EQ((std::vector<std::string>{"persist 8 0", "publish"}), takeCalls());
}

TEST_F(DTCInfoProcessorTest, DiagnosticStatusIsTakenOncePerRun)
{
    makeRunning();
    // The good first status changes no DTC but uses up the one chance, so the bad status on the
    // next line is ignored.
    EXPECT_FALSE(report([](P& p) { return p.reportSMARTDiagnosticStatus(1); }));
    EXPECT_FALSE(report([](P& p) { return p.reportSMARTDiagnosticStatus(0); }));
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_STARTUP));
    EXPECT_TRUE(rec().take().empty());

    // A bad first status fails the start-up DTC, with the status after the record.
    makeRunning();
    storeSmartRecord({{5, 30, 0}}, {});
    EXPECT_TRUE(report([](P& p) { return p.reportSMARTDiagnosticStatus(0); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_STARTUP));
    // Two items: item 2 with one byte of start-up info, 0, and item 0x4207 with length 0x1D. That
    // is 29 bytes: 28 of the SMART record and one for the status.
    Bytes want = {0x02, 0x00, 0x01, 0x00, 0x00, 0x07, 0x42, 0x1D, 0x00};
    want.insert(want.end(), kRecordWith5At30.begin(), kRecordWith5At30.end());
    // The reported status, 0, as the last byte of the second item.
    want.push_back(0x00);
    EXPECT_EQ(want, sent(DTC_HDD_MALFUNC_STARTUP).bytes);
    EXPECT_FALSE(report([](P& p) { return p.reportSMARTDiagnosticStatus(1); }));

    // Before the drive answered, the status is not taken at all.
    make();
    // A status that comes too early does not use up the chance: after access OK the next one is
    // still taken.
    EXPECT_FALSE(report([](P& p) { return p.reportSMARTDiagnosticStatus(0); }));
    report([](P& p) { return p.reportEIDEAccessOk(); });
    EXPECT_TRUE(report([](P& p) { return p.reportSMARTDiagnosticStatus(3); }));
}

TEST_F(DTCInfoProcessorTest, PartitionMasksGrowShrinkAndPass)
{
    makeRunning();
    // Partition ids run from 0 to 15, one bit each in a 16-bit mask. 16 and -1 lie just outside,
    // are logged and change nothing.
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionCheckFailure(16); }));
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionFormatFailure(-1); }));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "Unable to service <16> 'partition check failed' report!"));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "Unable to service <-1> 'partition format failed' report!"));

    struct Step
    {
        const char* what;
        // A pointer to a member function, so that one table can mix the check, format and mount
        // reports.
        bool (P::*call)(int);
        int id;
        bool changed;
        int32_t check, format;
        Bytes checkBytes, formatBytes; // the entries' data when sent
    };
    // Id n stands for bit n. Check failures 1 and 3 give 0x0002, then 0x000A; success of 1 leaves
    // 0x0008. Mounting 3 clears its bit in both masks, so both DTCs pass. Id 15 gives 0x8000, sent
    // as 00 80.
    const Step steps[] = {
        {"check failure 1",
         &P::reportPartitionCheckFailure,
         1,
         true,
         FAILED,
         PASSED,
         {0x01, 0x00, 0x02, 0x00, 0x02, 0x00},
         {}},
        {"check failure 3",
         &P::reportPartitionCheckFailure,
         3,
         true,
         FAILED,
         PASSED,
         {0x01, 0x00, 0x02, 0x00, 0x0A, 0x00},
         {}},
        {"check failure 3 again", &P::reportPartitionCheckFailure, 3, false, FAILED, PASSED, {}, {}},
        {"format failure 3",
         &P::reportPartitionFormatFailure,
         3,
         true,
         FAILED,
         FAILED,
         {},
         {0x01, 0x00, 0x02, 0x00, 0x08, 0x00}},
        {"check success 1",
         &P::reportPartitionCheckSuccess,
         1,
         true,
         FAILED,
         FAILED,
         {0x01, 0x00, 0x02, 0x00, 0x08, 0x00},
         {}},
        {"check success 5", &P::reportPartitionCheckSuccess, 5, false, FAILED, FAILED, {}, {}},
        {"mounted 3", &P::reportPartitionMounted, 3, true, PASSED, PASSED, {}, {}},
        {"format failure 15",
         &P::reportPartitionFormatFailure,
         15,
         true,
         PASSED,
         FAILED,
         {},
         {0x01, 0x00, 0x02, 0x00, 0x00, 0x80}},
        {"format success 15", &P::reportPartitionFormatSuccess, 15, true, PASSED, PASSED, {}, {}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.changed, report([&](P& p) { return (p.*s.call)(s.id); }));
        EXPECT_EQ(s.check, result(DTC_PARTITION_CHECK_FAILURE));
        EXPECT_EQ(s.format, result(DTC_PARTITION_FORMAT_FAILURE));
        // Both entries are updated on each step, so empty bytes mean that this step gave the DTC
        // nothing to send.
        EXPECT_EQ(s.checkBytes, sent(DTC_PARTITION_CHECK_FAILURE).bytes);
        EXPECT_EQ(s.formatBytes, sent(DTC_PARTITION_FORMAT_FAILURE).bytes);
    }
    EXPECT_EQ(0, view([](const P& p) { return p.failedCheckMask() | p.failedFormatMask(); }));
    // While the drive is away, partition reports are refused.
    report([](P& p) { return p.reportEIDEccessFailed(); });
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionCheckFailure(2); }));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "Unable to service <2> 'partition check failed' report!"));
}

TEST_F(DTCInfoProcessorTest, CheckFailureCarriesAStoredSmartRecord)
{
    makeRunning();
    // With no thresholds given the low value fails nothing. It only leaves a stored record for the
    // partition failure to carry.
    storeSmartRecord({{5, 30, 0}}, {});
    EXPECT_TRUE(report([](P& p) { return p.reportPartitionCheckFailure(0); }));
    // The mask item comes first, with bit 0 set for partition 0, then the SMART record as item
    // 0x4206 with its 28 bytes.
    Bytes want = {0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x06, 0x42, 0x1C, 0x00};
    want.insert(want.end(), kRecordWith5At30.begin(), kRecordWith5At30.end());
    EXPECT_EQ(want, sent(DTC_PARTITION_CHECK_FAILURE).bytes);
}

TEST_F(DTCInfoProcessorTest, BitFlipByMountStateAndBothCounts)
{
    enum EMount
    {
        NONE,
        MOUNTED,
        NOT_MOUNTED,
        NOT_AVAILABLE,
    };
    struct Case
    {
        EMount mount;
        uint32_t reallocated, pending;
        int32_t want;
    };
    // FAILED needs both counts above zero and partitions that are known to be not mounted or not
    // available. Without a mount report (NONE) even two bad counts pass.
    const Case cases[] = {
        {NOT_MOUNTED, 8, 3, FAILED}, {NOT_AVAILABLE, 8, 3, FAILED}, {NOT_MOUNTED, 8, 0, PASSED},
        {NOT_MOUNTED, 0, 3, PASSED}, {MOUNTED, 8, 3, PASSED},       {NONE, 8, 3, PASSED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mount " << c.mount << " counts " << c.reallocated << "/" << c.pending);
        makeRunning();
        if (c.mount == MOUNTED || c.mount == NOT_MOUNTED)
            report([&](P& p) { return p.reportConfiguredPartitionsMountState(c.mount == MOUNTED); });
        if (c.mount == NOT_AVAILABLE)
            report([](P& p) { return p.reportPartitionsNotAvailable(); });
        // Both counts arrive in one sector, so the rule sees them together.
        attributes({{5, 100, c.reallocated}, {197, 100, c.pending}});
        EXPECT_EQ(c.want, result(DTC_BITFLIP_DETECTION));
    }
    // Once FAILED it stays while both counts fail; one passing ends it, and
    // so does a mounted state.
    makeRunning();
    report([](P& p) { return p.reportConfiguredPartitionsMountState(false); });
    attributes({{5, 100, 8}, {197, 100, 3}});
    ASSERT_EQ(FAILED, result(DTC_BITFLIP_DETECTION));
    const SSent s = sent(DTC_BITFLIP_DETECTION);
    EXPECT_TRUE(s.sent);
    // This DTC is sent without environment data, unlike the two sector counts it is derived from.
    EXPECT_FALSE(s.env);
    // A rising count keeps the DTC FAILED; only a count of zero or a mounted state ends it.
    attributes({{5, 100, 9}, {197, 100, 3}});
    EXPECT_EQ(FAILED, result(DTC_BITFLIP_DETECTION));
    attributes({{5, 100, 9}, {197, 100, 0}});
    EXPECT_EQ(PASSED, result(DTC_BITFLIP_DETECTION));
    attributes({{5, 100, 9}, {197, 100, 4}});
    EXPECT_EQ(FAILED, result(DTC_BITFLIP_DETECTION));
    EXPECT_TRUE(report([](P& p) { return p.reportConfiguredPartitionsMountState(true); }));
    EXPECT_EQ(PASSED, result(DTC_BITFLIP_DETECTION));
    // One case of the table and the sequence, three cases and the sequence.
    EXPECT_EQ(2, hddmgr_test::logCount(world, "Partitions mount state <OK>"));
    EXPECT_EQ(4, hddmgr_test::logCount(world, "Partitions mount state <NOT OK>"));
}

TEST_F(DTCInfoProcessorTest, WaitTimeoutBeforeAndAfterAFailedStartupAccess)
{
    // The drive never answered.
    make();
    // Without an answer from the drive the timeout fails both malfunction DTCs at once, with info
    // 1.
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEWaitTimeoutExpired(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_STARTUP));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_RUNTIME));
    EXPECT_EQ((Bytes{0x02, 0x00, 0x01, 0x00, 0x01}), sent(DTC_HDD_MALFUNC_STARTUP).bytes);
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x01}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // Both DTCs have failed already, so the second timeout is logged as not serviced and changes
    // nothing.
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEWaitTimeoutExpired(); }));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "Unable to service 'EIDE wait timeout expired' report"));

    // The access failed at start-up, then the wait expired.
    make();
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEccessFailed(); }));
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEccessFailed(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_STARTUP));
    // Before the first access OK a failed access counts as a start-up fault only; the run-time DTC
    // waits for the timeout.
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_RUNTIME));
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEWaitTimeoutExpired(); }));
    // The cause is kept: both DTCs carry info 2 from the failed access, not the 1 of a plain
    // timeout.
    EXPECT_EQ((Bytes{0x02, 0x00, 0x01, 0x00, 0x02}), sent(DTC_HDD_MALFUNC_STARTUP).bytes);
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x02}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
}

TEST_F(DTCInfoProcessorTest, AccessFailedBeforeAndAfterTheStartupLatch)
{
    makeRunning();
    EXPECT_TRUE(view([](const P& p) { return p.enabled(); }));
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_STARTUP));
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEccessFailed(); }));
    EXPECT_FALSE(view([](const P& p) { return p.enabled(); }));
    // The first access OK has settled the start-up result, so a later failure goes to the run-time
    // DTC alone.
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_STARTUP));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_RUNTIME));
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x02}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // Already failed with only the access bit: no change.
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEccessFailed(); }));
    EXPECT_EQ((std::vector<std::string>{"publish"}), rec().take());

    // With the partitions bit the info becomes 6.
    makeRunning();
    report([](P& p) { return p.reportPartitionsNotAvailable(); });
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEccessFailed(); }));
    // Bit 2 for the failed access and bit 4 for the partitions add up to 6.
    EXPECT_EQ(6, view([](const P& p) { return p.driveErrorInfo(); }));
}

TEST_F(DTCInfoProcessorTest, NotAvailableThenAccessOkWithAndWithoutPartitionsBit)
{
    // Without bit 4: re-reported once without its data, then PASSED.
    makeRunning();
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessNotAvailable(); }));
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEAccessNotAvailable(); }));
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x01}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // The access OK clears the info but does not pass the DTC yet. It stays FAILED for one more
    // report, which goes out without data.
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ(0, view([](const P& p) { return p.driveErrorInfo(); }));
    SSent s = sent(DTC_HDD_MALFUNC_RUNTIME);
    EXPECT_TRUE(s.sent);
    EXPECT_EQ(FAILED, s.result);
    EXPECT_EQ(Bytes{}, s.bytes);
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_RUNTIME));
    s = sent(DTC_HDD_MALFUNC_RUNTIME);
    EXPECT_TRUE(s.sent);
    EXPECT_FALSE(s.env);
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEAccessOk(); }));

    // With bit 4: the info becomes 4 and the DTC is reported FAILED again.
    makeRunning();
    report([](P& p) { return p.reportPartitionsNotAvailable(); });
    // Sends the partitions' failure first, so that the update below shows only the combined info.
    sent(DTC_HDD_MALFUNC_RUNTIME);
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessNotAvailable(); }));
    // Info 1 for the missing drive and 4 for the partitions make 5. The access OK below takes away
    // the 1 and leaves the 4.
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x05}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x04}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // Only bit 4 left: the drive is fine, the partitions are not.
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_RUNTIME));
}

TEST_F(DTCInfoProcessorTest, RepeatedAccessOkAfterNotAvailableWithASmartRecord)
{
    makeRunning();
    storeSmartRecord({{5, 30, 0}}, {});
    report([](P& p) { return p.reportEIDEAccessNotAvailable(); });
    // The run-time item comes first, then the stored SMART record.
    Bytes want = {0x51, 0x42, 0x01, 0x00, 0x01, 0x06, 0x42, 0x1C, 0x00};
    want.insert(want.end(), kRecordWith5At30.begin(), kRecordWith5At30.end());
    EXPECT_EQ(want, sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // Drops the publish of the failure, so the count at the end covers only the access OK reports.
    rec().take();
    // Every opening of the drive reports access OK: the first re-reports,
    // the second passes, the later ones change nothing.
    const struct
    {
        bool changed;
        int32_t result;
        bool sent;
    } steps[] = {{true, FAILED, true}, {true, PASSED, true}, {false, PASSED, false}, {false, PASSED, false}};
    for (const auto& s : steps)
    {
        EXPECT_EQ(s.changed, report([](P& p) { return p.reportEIDEAccessOk(); }));
        EXPECT_EQ(s.result, result(DTC_HDD_MALFUNC_RUNTIME));
        const SSent e = sent(DTC_HDD_MALFUNC_RUNTIME);
        EXPECT_EQ(s.sent, e.sent);
        // The repeated FAILED carries no SMART record either, although one is still stored.
        EXPECT_EQ(Bytes{}, e.bytes);
    }
    // One publish for each of the two steps that changed the DTC, none for the other two.
    EXPECT_EQ(2u, rec().count("publish"));
}

TEST_F(DTCInfoProcessorTest, PartitionsNotAvailableThenAvailable)
{
    makeRunning();
    EXPECT_TRUE(report([](P& p) { return p.reportPartitionsNotAvailable(); }));
    EXPECT_EQ(1, hddmgr_test::logCount(
                     world, "'Partitions not available' report handled (isGenericDtcChange=1, isSpecificDtcChange=0)"));
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x04}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // Its item holds data: a second report changes nothing.
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionsNotAvailable(); }));
    // The partitions' return clears the info, but the DTC stays FAILED and goes out once more
    // without data.
    EXPECT_TRUE(report([](P& p) { return p.reportPartitionsAvailable(); }));
    SSent s = sent(DTC_HDD_MALFUNC_RUNTIME);
    EXPECT_EQ(FAILED, s.result);
    EXPECT_EQ(Bytes{}, s.bytes);
    // FAILED with info 0 is not the partitions' failure any more; the next
    // access OK passes it.
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionsAvailable(); }));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "Unable to service 'partitions available' report"));
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ(PASSED, result(DTC_HDD_MALFUNC_RUNTIME));

    // An access failure is not mended by the partitions, but by the drive
    // once the failure went out.
    makeRunning();
    report([](P& p) { return p.reportEIDEccessFailed(); });
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionsAvailable(); }));
    // The failure has not been sent yet, so the access OK must not clear it; its data would be
    // lost before the report took it.
    EXPECT_FALSE(report([](P& p) { return p.reportEIDEAccessOk(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_RUNTIME));
    EXPECT_FALSE(report([](P& p) { return p.reportPartitionsAvailable(); }));
    // Out once with its data, once more without, then PASSED.
    for (int32_t want : {FAILED, PASSED})
    {
        // Sending is what lets the next access OK take effect. The first round leads to FAILED
        // without data, the second to PASSED.
        sent(DTC_HDD_MALFUNC_RUNTIME);
        EXPECT_TRUE(report([](P& p) { return p.reportEIDEAccessOk(); }));
        EXPECT_EQ(want, result(DTC_HDD_MALFUNC_RUNTIME));
    }
}

TEST_F(DTCInfoProcessorTest, SensorErrorThenWaitTimeoutKeepsTheSensorInfo)
{
    make();
    // A sensor error before the drive answers fails the start-up DTC with info 4.
    EXPECT_TRUE(report([](P& p) { return p.reportTempSensorError(); }));
    EXPECT_FALSE(report([](P& p) { return p.reportTempSensorError(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_STARTUP));
    EXPECT_EQ((Bytes{0x02, 0x00, 0x01, 0x00, 0x04}), sent(DTC_HDD_MALFUNC_STARTUP).bytes);
    EXPECT_TRUE(report([](P& p) { return p.reportEIDEWaitTimeoutExpired(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_STARTUP));
    // The two infos are kept apart: start-up holds the sensor's 4, while the timeout sets only the
    // drive's info, to 1.
    EXPECT_EQ(4, view([](const P& p) { return p.startupMalfuncInfo(); }));
    EXPECT_EQ(1, view([](const P& p) { return p.driveErrorInfo(); }));
    EXPECT_EQ(FAILED, result(DTC_HDD_MALFUNC_RUNTIME));
    EXPECT_EQ((Bytes{0x51, 0x42, 0x01, 0x00, 0x01}), sent(DTC_HDD_MALFUNC_RUNTIME).bytes);
    // The timeout left the start-up result and its info as they were, so there is nothing new to
    // send.
    EXPECT_FALSE(sent(DTC_HDD_MALFUNC_STARTUP).sent);
}

TEST_F(DTCInfoProcessorTest, SafeModeLockAndEnvironmentLimits)
{
    make();
    struct Step
    {
        // Lambdas without captures convert to a plain function pointer, which lets the table hold
        // calls with and without an argument.
        bool (*call)(P&);
        unsigned dtc;
        bool changed;
        int32_t result;
    };
    const Step steps[] = {
        {[](P& p) { return p.reportDtcAccessLock(true); }, DTC_HDD_SAFE_MODE, true, FAILED},
        {[](P& p) { return p.reportDtcAccessLock(true); }, DTC_HDD_SAFE_MODE, false, FAILED},
        {[](P& p) { return p.reportDtcAccessLock(false); }, DTC_HDD_SAFE_MODE, true, PASSED},
        {[](P& p) { return p.reportDtcAccessLock(false); }, DTC_HDD_SAFE_MODE, false, PASSED},
        {[](P& p) { return p.reportCriticalTemp(); }, DTC_CRITICAL_TEMP, true, FAILED},
        {[](P& p) { return p.reportCriticalTemp(); }, DTC_CRITICAL_TEMP, false, FAILED},
        {[](P& p) { return p.reportNonCriticalTemp(); }, DTC_CRITICAL_TEMP, true, PASSED},
        {[](P& p) { return p.reportCriticalHeight(); }, DTC_CRITICAL_HEIGHT, true, FAILED},
        {[](P& p) { return p.reportNonCriticalHeight(); }, DTC_CRITICAL_HEIGHT, true, PASSED},
        {[](P& p) { return p.reportNonCriticalHeight(); }, DTC_CRITICAL_HEIGHT, false, PASSED},
    };
    // The running total to expect: the recorder is not emptied in the loop, so each change must
    // add exactly one publish and an unchanged step none.
    size_t publishes = 0;
    for (const Step& s : steps)
    {
        EXPECT_EQ(s.changed, report(s.call));
        EXPECT_EQ(s.result, result(s.dtc));
        publishes += s.changed ? 1 : 0;
        EXPECT_EQ(publishes, rec().count("publish"));
    }
    // Limits of a quantity set up without monitoring stay INACTIVE.
    make({false, false, true});
    EXPECT_FALSE(report([](P& p) { return p.reportCriticalTemp(); }));
    EXPECT_FALSE(report([](P& p) { return p.reportCriticalHeight(); }));
    EXPECT_EQ(INACTIVE, result(DTC_CRITICAL_TEMP));
    EXPECT_EQ(INACTIVE, result(DTC_CRITICAL_HEIGHT));
}

void reportWithAnotherFrontsLock()
{
    const SDTCSetup all = {true, true, true};
    SDTCList a, b;
    CEnvironmentController env;
    CDTCInfoProcessor first(a, all, &env);
    CDTCInfoProcessor second(b, all, &env);
    // The lock belongs to the second front but is handed to the first, whose own data it does not
    // protect. report() has to notice this and end the process.
    CDTCInfoProcessor::CLock lock(second);
    first.report(lock, [](P& p) { return p.reportCriticalTemp(); });
}

void processorWithoutDTCs()
{
    const SDTCSetup all = {true, true, true};
    // A null DTC array is a programming error that ends the process in the constructor, before a
    // report can use it.
    CCommonDTCInfoProcessor p(nullptr, all, nullptr);
}

TEST(DTCInfoProcessorDeath, ReportsNeedTheFrontsOwnLock)
{
    // EXPECT_EXIT matches its pattern against the child's stderr, so the debug output must go to
    // the console for the failed condition to be seen.
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
    EXPECT_EXIT(reportWithAnotherFrontsLock(), ::testing::ExitedWithCode(255), "lock.holds");
    EXPECT_EXIT(processorWithoutDTCs(), ::testing::ExitedWithCode(255), "mDTCBase");
    // The checks ran in child processes; this one goes on, so the output is turned to the system
    // log, where other tests count their lines.
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
}

} // namespace
