#include <sqlstored/SqlJobQuery.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlStatement.hpp>

#include <sqlstore_values/DmsRecordsetForm.hpp>

#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <cstdio>
#include <cstring>
#include <string>

CZyClassID const CSqlJobQueryEvent::sClassID("CSqlJobQueryEvent");
CZyClassID const CSqlJobQueryQueueEvent::sClassID("CSqlJobQueryQueueEvent");

namespace
{
int const sLogMajor = 17;
CZyTraceScopeDef sTraceExecute("imp_sys_data_pf_dms_src_server_jobs_CSqlJobQuery", "execute");

void replaceAll(std::string& text, char const* placeholder, int value)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", value);
    std::string const what(placeholder);
    std::size_t pos = text.find(what);
    while (pos != std::string::npos)
    {
        text.replace(pos, what.size(), number);
        pos = text.find(what, pos);
    }
}

// The rows after the current one, as a source that is not rewound: the
// window of a select id starts behind the row that carries the id.
class CRemainingRows : public IDmsSqlRecordsetImpl
{
public:
    explicit CRemainingRows(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source) : mSource(source) {}
    TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() override { return mSource->getViewSchema(); }
    bool isEmpty() override { return mSource->isEmpty(); }
    bool next() override { return mSource->next(); }
    bool readFailed() const override { return mSource->readFailed(); }
    bool reset() override { return true; }
    int getColumnType(int column) override { return mSource->getColumnType(column); }
    CDmsVarValue getValue(int column) override { return mSource->getValue(column); }
    bool isNull(int column) override { return mSource->isNull(column); }
    CDmsVarValue getCell(int column) override { return mSource->getCell(column); }

private:
    TZyRefCountPointer<IDmsSqlRecordsetImpl> mSource;
};

// For as long as the job's statements run: its cancel stops them even
// when it came before SQLite's first step.
class CCancelCheck
{
public:
    CCancelCheck(ISqlDatabase& database, CSqlJobBase const& job) : mDatabase(database)
    {
        mDatabase.setCancelCheck(&CCancelCheck::stop, const_cast<CSqlJobBase*>(&job));
    }
    ~CCancelCheck() { mDatabase.setCancelCheck(nullptr, nullptr); }
    CCancelCheck(CCancelCheck const&) = delete;
    CCancelCheck& operator=(CCancelCheck const&) = delete;

private:
    static int stop(void* job) { return static_cast<CSqlJobBase const*>(job)->isCancelRequested() ? 1 : 0; }

    ISqlDatabase& mDatabase;
};

CZyBuffer emptyForm()
{
    return CDmsRecordset(new CDmsRecordsetImpl()).get()->getBuffer();
}
} // namespace

CSqlJobQuery::CSqlJobQuery(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                           tDmsStatementInfoPtr const& select, tDmsStatementInfoPtr const& count, bool convertWildcards,
                           tDmsTypeMap const& types, SSqlQueryWindow const& window, bool deferDuringTransaction,
                           CDmsVarMap const& namedParameters)
    : CSqlJobBase(sessionHandle, jobEventId, database), mSelect(select), mCount(count), mWindow(window),
      mConvertWildcards(convertWildcards), mTypes(types), mForm(), mWindowPosition(-1),
      mDeferDuringTransaction(deferDuringTransaction), mNamedParameters(namedParameters), mRowCount(0), mStep(eStart)
{
    if (mSelect.isNull())
    {
        mSelect = new CDmsStatementInfo();
    }
    if (mCount.isNull())
    {
        mCount = new CDmsStatementInfo();
    }
}

CSqlJobQuery::CSqlJobQuery(CSqlJobQueryQueueEventData const& deferred, ISqlDatabase* database,
                           bool deferDuringTransaction)
    : CSqlJobQuery(deferred.sessionHandle, deferred.jobEventId, database, deferred.select, deferred.count,
                   deferred.convertWildcards, deferred.types, deferred.window, deferDuringTransaction,
                   deferred.namedParameters)
{
}

CSqlJobQuery::~CSqlJobQuery() {}

char const* CSqlJobQuery::stepName(int step)
{
    switch (step)
    {
    case eStart:
        return "eStart";
    case eGetCount:
        return "eGetCount";
    case eExecuteSelect:
        return "eExecuteSelect";
    case eFinish:
        return "eFinish";
    case eRestore:
        return "eRestore";
    default:
        return "?";
    }
}

namespace
{
char const* const sStartName = "$WND_STARTPOS";

bool hasWindow(CZyString const& text)
{
    return text.getBuffer() != nullptr && std::strstr(text.getBuffer(), "$WND_") != nullptr;
}

int startValue(SSqlQueryWindow const& window)
{
    return window.start < 0 && window.selectId < 0 ? 0 : window.start;
}

// Every placeholder but the start written out. A number holds no
// placeholder's name, so the order of the replacements does not matter.
std::string withStartLeft(CZyString const& text, SSqlQueryWindow const& window)
{
    std::string out(text.getBuffer(), text.getByteLength());
    replaceAll(out, "$WND_SIZE", window.size);
    if (window.selectId >= 0)
    {
        replaceAll(out, "$WND_SELECTID", window.selectId);
    }
    return out;
}
} // namespace

CZyString CSqlJobQuery::replaceWindow(CZyString const& text, SSqlQueryWindow const& window)
{
    // Most statements have no window: they are taken as they are.
    if (!hasWindow(text))
    {
        return text;
    }
    std::string out = withStartLeft(text, window);
    replaceAll(out, sStartName, startValue(window));
    return CZyString(out.c_str());
}

void CSqlJobQuery::takeLastError()
{
    mResult = mpDatabase->getLastError();
    // A failed bind leaves no error on the connection: it must not read as success.
    if (mResult.getCode() == Dms::OK && mBindResult.getCode() != Dms::OK)
    {
        mResult = mBindResult;
    }
    if (mResult.getCode() == Dms::OK)
    {
        mResult = CDmsResult(Dms::SQL_ERROR, CZyString("Statement could not be run"));
    }
}

ISqlStatement* CSqlJobQuery::prepare(CZyString const& text)
{
    if (!hasWindow(text))
    {
        return mpDatabase->createCachedStatement(text.getBuffer(), true);
    }
    // Each position of a moving window would be a text of its own: the
    // connection may keep the start a bound parameter where that runs alike.
    std::string const kept = withStartLeft(text, mWindow);
    std::string written = kept;
    replaceAll(written, sStartName, startValue(mWindow));
    if (written == kept)
    {
        return mpDatabase->createCachedStatement(written.c_str(), true);
    }
    return mpDatabase->createCachedStatementWithOffset(kept.c_str(), sStartName, startValue(mWindow), written.c_str(),
                                                       true);
}

void CSqlJobQuery::readFailed(IDmsSqlRecordsetImpl const& source)
{
    if (!source.readFailed())
    {
        mResult = CDmsResult(Dms::SQL_CORRUPT, CZyString("Can`t read recordset"));
        return;
    }
    takeLastError();
    restoreWhenCorrupted();
}

void CSqlJobQuery::restoreWhenCorrupted()
{
    if (mResult.getCode() == Dms::DATABASE_CORRUPTED && mpDatabase != nullptr)
    {
        mRestore.reset(new CSqlBackupRestore(*mpDatabase, "CSqlJobQuery"));
        mStep = eRestore;
    }
}

bool CSqlJobQuery::bind(ISqlStatement& statement)
{
    mBindResult = CDmsResult(Dms::OK, CZyString::null);
    CDmsVarTable const parameters = mSelect->getParameters();
    bool const haveNamed = !mNamedParameters.isNull() && mNamedParameters->size() > 0;
    if (mConvertWildcards && !parameters.isNull() && parameters->size() > 0)
    {
        CDmsVarRow const first = parameters->get(0);
        int const n = first.isNull() ? 0 : first->size();
        CDmsVarRow row(new CDmsVarRowImpl(n));
        for (int i = 0; i < n; ++i)
        {
            CDmsVarValue const v = first->get(i);
            if (v.getType() == CDmsVarValue::TYPE_STRING)
            {
                std::string s(v.getString().getBuffer());
                for (std::size_t pos = s.find(".*"); pos != std::string::npos; pos = s.find(".*", pos + 1))
                {
                    s.replace(pos, 2, "%");
                }
                row->push_back(CDmsVarValue(CZyString(s.c_str())));
            }
            else
            {
                row->push_back(v);
            }
        }
        CDmsVarTable table(new CDmsVarTableImpl(1));
        table->push_back(row);
        mSelect->setParameters(table);
        statement.bindMixedParameters(mNamedParameters, row, mBindResult);
    }
    else if (haveNamed)
    {
        // Named parameters are bound whether or not wildcards are converted:
        // left out they would silently read as NULL.
        statement.bindMixedParameters(mNamedParameters, CDmsVarRow(new CDmsVarRowImpl(0)), mBindResult);
    }
    return mBindResult.getCode() == Dms::OK;
}

void CSqlJobQuery::handleRecordset(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source)
{
    mWindowPosition = -1;
    // The rows take their width from the schema: it is filled always and
    // dropped afterwards when the request asked for none.
    bool const schema = (mSelect->getExecutionFlags() & 0x10) == 0;
    if (mWindow.selectId < 0 && mTypes.size() == 0u)
    {
        // The common select: its cells go straight into the answer's bytes,
        // with no rows built on the way.
        CDmsRecordsetForm form;
        if (!form.fill(source))
        {
            readFailed(*source);
        }
        if (isCancelRequested() || mResult.getCode() != Dms::OK)
        {
            form.clear();
        }
        mForm = form.take(schema);
        return;
    }
    bool const fillSchema = true;
    CDmsRecordsetImpl* const target = new CDmsRecordsetImpl();
    CDmsRecordset holder(target);
    if (mWindow.selectId < 0)
    {
        if (!target->set(source, fillSchema, mTypes, -1, -1))
        {
            readFailed(*source);
        }
    }
    else
    {
        int const columns = source->getViewSchema()->getColumnCount();
        if (columns < 2)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CSqlJobQuery assertion: 1: We must at least have two columns");
        }
        int found = -1;
        while (found < 0 && source->next())
        {
            if (source->getValue(0).getInt32() == mWindow.selectId)
            {
                found = source->getValue(columns - 1).getInt32();
            }
        }
        if (found >= 0)
        {
            mWindowPosition = found == 0 ? 0 : found - 1;
            if (!isCancelRequested())
            {
                TZyRefCountPointer<IDmsSqlRecordsetImpl> rest(new CRemainingRows(source));
                if (!target->set(rest, fillSchema, mTypes, 0, columns - 2))
                {
                    readFailed(*source);
                }
            }
        }
        else if (source->readFailed())
        {
            readFailed(*source);
        }
    }
    if (!schema)
    {
        target->getSchema()->clear();
    }
    if (isCancelRequested() || mResult.getCode() != Dms::OK)
    {
        target->clear();
    }
    mForm = target->getBuffer();
}

void CSqlJobQuery::sendResult()
{
    CSqlJobQueryEventData data;
    fillEventData(data);
    // Every select that ran wrote its form; the empty one is made only here.
    data.form = mForm.getSize() != 0u ? mForm : emptyForm();
    data.windowPosition = mWindowPosition;
    data.rowCount = mRowCount;
    CSqlJobQueryEvent::post(data);
}

void CSqlJobQuery::sendError()
{
    CSqlJobQueryEventData data;
    fillEventData(data);
    data.form = emptyForm();
    data.windowPosition = -1;
    data.rowCount = 0;
    CSqlJobQueryEvent::post(data);
}

void CSqlJobQuery::sendOutcome()
{
    if (mResult.getCode() == Dms::OK)
    {
        sendResult();
    }
    else
    {
        sendError();
    }
}

bool CSqlJobQuery::execute(int&)
{
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    CZyTraceScope(sTraceExecute)
        .sendFormattedMessage("CSqlJobQuery::execute role<%s> Step = %s", role.getBuffer(), stepName(mStep.load()));
    // A restore that began is finished: the file must not stay emptied.
    if (mStep.load() == eRestore)
    {
        if (mRestore->step(mResult))
        {
            mRestore.reset();
            mStep = eFinish;
        }
        return false;
    }
    mLock.lock();
    if (isCancelRequested())
    {
        if (isStarted())
        {
            mResult = SqlJobs::canceledResult();
            CZyTraceScope(sTraceExecute)
                .sendFormattedMessage("CSqlJobQuery::execute role<%s> was canceled step %d ", role.getBuffer(),
                                      mStep.load());
            sendError();
        }
        else
        {
            CZyTraceScope(sTraceExecute)
                .sendFormattedMessage("CSqlJobQuery::execute role<%s> canceled UNLOCK/EXIT step %d ", role.getBuffer(),
                                      mStep.load());
        }
        mLock.unlock();
        return true;
    }
    setStarted();
    mLock.unlock();

    if (mpDatabase == nullptr || !mpDatabase->isOpen())
    {
        mResult = mpDatabase != nullptr ? mpDatabase->getLastError()
                                        : CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened."));
        if (mResult.getCode() == Dms::OK)
        {
            mResult = CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened."));
        }
        sendOutcome();
        return true;
    }

    switch (mStep.load())
    {
    case eStart:
        if (mDeferDuringTransaction && mpDatabase->isTransactionActive() && mpDatabase->getTransactionCount() != -1)
        {
            CSqlJobQueryQueueEventData data;
            fillEventData(data);
            data.result = CDmsResult(Dms::OK, CZyString::null);
            data.select = mSelect;
            data.count = mCount;
            data.types = mTypes;
            data.convertWildcards = mConvertWildcards;
            data.window = mWindow;
            data.namedParameters = mNamedParameters;
            CSqlJobQueryQueueEvent::post(data);
            return true;
        }
        mStep = mCount->getStatement().getByteLength() != 0 ? eGetCount : eExecuteSelect;
        return false;
    case eGetCount:
    {
        CCancelCheck const check(*mpDatabase, *this);
        TZyRefCountPointer<ISqlStatement> statement(prepare(mCount->getStatement()));
        int value = 0;
        if (!statement.isNull() && bind(*statement) && statement->queryIntValue(value))
        {
            mRowCount = value;
            mStep = eExecuteSelect;
        }
        else
        {
            takeLastError();
            mStep = eFinish;
            restoreWhenCorrupted();
        }
        return false;
    }
    case eExecuteSelect:
    {
        CCancelCheck const check(*mpDatabase, *this);
        TZyRefCountPointer<ISqlStatement> statement(prepare(mSelect->getStatement()));
        mStep = eFinish;
        if (!statement.isNull() && bind(*statement))
        {
            TZyRefCountPointer<IDmsSqlRecordsetImpl> result(statement->executeQuery());
            if (!result.isNull())
            {
                handleRecordset(result);
                return false;
            }
        }
        takeLastError();
        restoreWhenCorrupted();
        return false;
    }
    default:
        if (isCancelRequested())
        {
            mResult = SqlJobs::canceledResult();
        }
        sendOutcome();
        return true;
    }
}

void CSqlJobQuery::requestCancel()
{
    mLock.lock();
    if (!isCancelRequested())
    {
        setCancelRequested();
        if (!isStarted())
        {
            mResult = SqlJobs::canceledResult();
            sendError();
        }
    }
    mLock.unlock();
}
