// DSYSDmsAdministration.
#include <sqlstored/DmsActionFileCopy.hpp>
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsEngineering.hpp>
#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/DmsStatementPreview.hpp>
#include <sqlstored/DmsStringUtilities.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlDatabaseSettings.hpp>

#include "DmsServiceInternal.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace DmsServiceInternal;

// ---- DSYSDmsAdministration ----

void CDmsServiceImpl::requestCancelQuery(CZyString const& entryName)
{
    CDmsStringUtilities::handleErrorOutput("requestCancelQuery", entryName);
    CDmsResult result = checkOnOffState();
    if (result.getCode() == Dms::OK && entryName.isEmpty())
    {
        result = CDmsResult(Dms::NOT_FOUND, CZyString("Invalid queryCatalogEntry as cancel argument"));
    }
    if (result.getCode() == Dms::OK)
    {
        auto running = mRunningJobs.begin();
        while (running != mRunningJobs.end() && !(running->name == entryName))
        {
            ++running;
        }
        if (running != mRunningJobs.end())
        {
            CZyJobID const id = running->id;
            CSqlJobBase* const job = running->job;
            // Only while the executor still holds the job may it be touched;
            // a job that ends on its cancel right away still counts as
            // cancelled (it answers its requester itself).
            if (!mJobExecutor->cancelLiveJob(id, [job] { job->requestCancel(); }))
            {
                result = CDmsResult(Dms::JOB_ALREADY_COMPLETED, CZyString("Job is already completed"));
            }
            else
            {
                removeRunningJob(id, true);
            }
        }
        else
        {
            auto waiting = mPendingJobs.begin();
            while (waiting != mPendingJobs.end() && !(waiting->name == entryName))
            {
                ++waiting;
            }
            if (waiting != mPendingJobs.end())
            {
                SPendingJob const entry = *waiting;
                mPendingJobs.erase(waiting);
                delete entry.job;
                mSessionNotifyTables.erase(entry.session);
                // Each waiting request is answered on its own response.
                answer(entry.session, entry.answer == eAnswerNone ? eAnswerExecute : entry.answer,
                       CDmsResult(Dms::CANCELED_BY_USER, CZyString("Job canceled by user")));
            }
        }
    }
    CDSYSDmsAdministrationStub::responseCancelQuery(toWire(result));
}

void CDmsServiceImpl::requestSQLStatement(CZyString const& entryName, CZyBuffer const& parameters)
{
    CDmsVarRow row(EMPTY_VAR_ROW);
    bool valid = true;
    if (parameters.getSize() != 0u)
    {
        row = CDmsVarRow(CDmsVarRowImpl::create(parameters));
        valid = row.get() != nullptr && row.get()->isValid();
    }
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    CDmsResult result(Dms::OK, CZyString());
    TZyVector<CZyString> statements;
    std::vector<SDmsUnmatchedParameter> unmatched;
    if (!valid)
    {
        result = malformed();
    }
    else
    {
        TZyVector<SDmsCatalogStatement> expanded;
        IDmsQueryCatalog* const catalog = mConfiguration != nullptr ? mConfiguration->getQueryCatalog() : nullptr;
        if (!CDmsStringUtilities::checkQueryCatalog(catalog, entryName, expanded, row, false,
                                                    CDmsVarMap(EMPTY_VAR_MAP)))
        {
            result = CDmsResult(Dms::CATALOG_ENTRY_MISSING,
                                CZyString("the query catalog does not have the requested entry"));
        }
        else
        {
            for (std::size_t i = 0; i < expanded.size(); ++i)
            {
                statements.push_back(expanded[i].sql);
            }
            result = DmsStatementPreview::fill(statements, row, unmatched);
        }
    }
    if (result.getCode() != Dms::OK && result.getCode() != Dms::PARAMETER_COUNT_MISMATCH)
    {
        statements.clear();
        unmatched.clear();
    }
    CDSYSDmsAdministrationStub::prepareResponse(session);
    CDSYSDmsAdministrationStub::responseSQLStatement(toWire(result),
                                                     CDmsConverter::convertStringVectorToBuffer(statements),
                                                     DmsStatementPreview::unmatchedToBuffer(unmatched));
}

void CDmsServiceImpl::requestSQLiteMemoryUsed()
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryUsed(static_cast<std::uint32_t>(session), mDatabase.get()), session,
                       CZyString(), eAnswerMemoryUsed);
}

void CDmsServiceImpl::requestSQLiteMemoryHighWater(bool reset)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryHighWater(static_cast<std::uint32_t>(session), mDatabase.get(), reset), session,
                       CZyString(), eAnswerMemoryHighWater);
}

void CDmsServiceImpl::requestSQLiteMemoryRelease(tZyInt32 bytes)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryRelease(static_cast<std::uint32_t>(session), mDatabase.get(), bytes), session,
                       CZyString(), eAnswerMemoryRelease);
}
