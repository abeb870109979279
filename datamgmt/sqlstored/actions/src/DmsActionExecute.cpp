#include <sqlstored/DmsAction.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsStringUtilities.hpp>

#include <corekit/ZySyslog.hpp>

#include <cstdio>

namespace
{
int const sLogMajor = 17;
char const* const sPlaceholder = "LASTOBJECTID";

// Only an integer goes into the SQL text; anything else reads as 0.
CZyString objectIdText(ISqlDatabase* database, int index)
{
    CDmsVarRow const& ids = database->getLastObjectIdRow();
    if (ids.isNull() || index < 0 || index >= ids->size())
    {
        return CZyString("0");
    }
    CDmsVarValue const& value = ids.get()->get(index);
    switch (value.getType())
    {
    case CDmsVarValue::TYPE_INT32:
    case CDmsVarValue::TYPE_UINT32:
    case CDmsVarValue::TYPE_INT64:
    case CDmsVarValue::TYPE_UINT64:
    {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", value.getInt64());
        return CZyString(text);
    }
    default:
        return CZyString("0");
    }
}
} // namespace

CDmsActionExecute::CDmsActionExecute(tDmsStatementInfoPtr const& query, int transactionId,
                                     CDmsVarMap const& namedParameters)
    : mQuery(query.isNull() ? tDmsStatementInfoPtr(new CDmsStatementInfo()) : query),
      mObjectIds(CDmsVarRowImpl::create(0)), mTransactionId(transactionId), mCollectObjectIds(false), mRowIndex(0),
      mInTransaction(transactionId != -1), mChangedRows(0), mNamedParameters(namedParameters)
{
}

bool CDmsActionExecute::eval(ISqlDatabase* database)
{
    mDatabase = database;
    if (database == nullptr)
    {
        return true;
    }
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    if (!database->isOpen())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsActionExecute::eval role<%s> Database is closed",
                         role.getBuffer());
        mResult = CDmsResult(Dms::ACTION_DATABASE_CLOSED, CZyString("Database is closed "));
        return true;
    }
    if (database->isTransactionActive() && mInTransaction && mTransactionId != database->getTransactionCount())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                         "CDmsActionExecute::eval role<%s> Wrong transaction id. Another transaction is currently "
                         "ongoing",
                         role.getBuffer());
        mResult = CDmsResult(Dms::OTHER_TRANSACTION_RUNNING,
                             CZyString("Wrong transaction id. Another transaction is currently ongoing "));
    }
    if (mResult.getCode() == Dms::OK)
    {
        mCollectObjectIds = mQuery->getObjectIdSlot() != -1;
        runStatements();
    }
    if (mTransactionId == -1 && database->isOpen() && database->isTransactionActive() && mResult.getCode() != Dms::OK)
    {
        // The implicit transaction of the request ends with the failure.
        CDmsActionRollbackTransaction rollback;
        rollback.eval(database);
    }
    return true;
}

ISqlStatement* CDmsActionExecute::prepare(CZyString const& text, CDmsResult& result)
{
    result = CDmsResult(Dms::OK, CZyString());
    if (mDatabase == nullptr)
    {
        return nullptr;
    }
    if (text.isEmpty())
    {
        result = CDmsResult(Dms::SQL_MISUSE, CZyString("Preparation failed due to empty SQL statement"));
        return nullptr;
    }
    CZyString copy(text);
    if (CDmsStringUtilities::contains(copy, CZyString(sPlaceholder)))
    {
        copy.replaceAll(CZyString(sPlaceholder), objectIdText(mDatabase, mRowIndex));
    }
    ISqlStatement* const statement = mDatabase->createStatement(copy.getBuffer(), true);
    if (statement == nullptr)
    {
        result = mDatabase->getLastError();
    }
    return statement;
}

void CDmsActionExecute::runStatements()
{
    mRowIndex = 0;
    if (mCollectObjectIds)
    {
        mObjectIds->clear();
    }
    CZyString const& text = mQuery->getStatement();
    CZyString const& alternativeText = mQuery->getAlternativeStatement();
    // A text naming the placeholder takes the id of its own row.
    bool const perRow = CDmsStringUtilities::contains(text, CZyString(sPlaceholder)) ||
                        CDmsStringUtilities::contains(alternativeText, CZyString(sPlaceholder));
    CDmsResult commandResult;
    CDmsResult alternativeResult;
    TZyRefCountPointer<ISqlStatement> command(prepare(text, commandResult));
    TZyRefCountPointer<ISqlStatement> alternative(prepare(alternativeText, alternativeResult));
    int const flags = mQuery->getExecutionFlags();
    if (command.isNull() && alternative.isNull() && (flags & Dms::EXEC_IGNORE_ERRORS) == 0)
    {
        mResult = commandResult;
        return;
    }
    CDmsVarTable const& parameters = mQuery->getParameters();
    int const rows = parameters.isNull() ? 0 : parameters->size();
    do
    {
        if (perRow && mRowIndex > 0)
        {
            command = prepare(text, commandResult);
            alternative = prepare(alternativeText, alternativeResult);
            if (command.isNull() && alternative.isNull() && (flags & Dms::EXEC_IGNORE_ERRORS) == 0)
            {
                mResult = commandResult;
                break;
            }
        }
        CDmsVarRow const row = rows > 0 ? parameters->get(mRowIndex) : CDmsVarRow(EMPTY_VAR_ROW);
        executeSqlStatement(command.get(), alternative.get(), row);
        if (!command.isNull())
        {
            command->reset();
        }
        if (!alternative.isNull())
        {
            alternative->reset();
        }
        ++mRowIndex;
    } while (mResult.getCode() == Dms::OK && mRowIndex < rows);
    if (mCollectObjectIds)
    {
        mDatabase->getLastObjectIdRow() = CDmsVarRowImpl::create(mObjectIds);
        mObjectIds->clear();
    }
}

bool CDmsActionExecute::runOne(ISqlStatement* statement, CDmsVarRow const& row, CDmsResult& result, int& changes)
{
    result = CDmsResult(Dms::OK, CZyString());
    changes = 0;
    statement->bindMixedParameters(mNamedParameters, row, result);
    if (result.getCode() == Dms::OK && !statement->execute(changes))
    {
        result = mDatabase->getLastError();
        if (result.getCode() == Dms::OK)
        {
            result = CDmsResult(Dms::SQL_ERROR, result.getText());
        }
    }
    return result.getCode() == Dms::OK;
}

void CDmsActionExecute::executeSqlStatement(ISqlStatement* command, ISqlStatement* alternative, CDmsVarRow const& row)
{
    CDmsResult result;
    int changes = 0;
    bool ran = false;
    if (command != nullptr)
    {
        ran = true;
        runOne(command, row, result, changes);
    }
    if (alternative != nullptr && (command == nullptr || result.getCode() != Dms::OK))
    {
        if (command != nullptr)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionExecute::executeSqlStatement role<%s> executing alternative statement",
                             CDmsExtendedTraceInfoWriter::getRole().getBuffer());
        }
        ran = true;
        runOne(alternative, row, result, changes);
    }
    if (result.getCode() == Dms::OK)
    {
        mChangedRows += changes;
        if (ran && mCollectObjectIds)
        {
            mObjectIds->push_back(CDmsVarValue(mDatabase->getLastInsertRowId()));
        }
        return;
    }
    if (result.getCode() == Dms::DATABASE_CORRUPTED || result.getCode() == Dms::DATABASE_REPLACED ||
        (mQuery->getExecutionFlags() & Dms::EXEC_IGNORE_ERRORS) == 0)
    {
        mResult = result;
    }
}

bool CDmsActionCreateIfNotExists::eval(ISqlDatabase* database)
{
    mDatabase = database;
    if (database == nullptr)
    {
        return true;
    }
    if (!database->isOpen())
    {
        mResult = CDmsResult(Dms::ACTION_DATABASE_CLOSED, CZyString("Database is closed"));
        return true;
    }
    TZyVector<CZyString> words;
    CDmsStringUtilities::split(getQuery()->getStatement(), CZyString("( "), words);
    ESqlCommand const kind = CDmsStringUtilities::classifyStatement(words);
    if (words.size() > 2 && (kind == eCreateTable || kind == eCreateView || kind == eCreateIndex))
    {
        bool exists = false;
        database->existsObject(words[2], exists);
        if (!exists)
        {
            CDmsActionExecute::eval(database);
        }
    }
    return true;
}

bool CDmsActionAttachDetach::eval(ISqlDatabase* database)
{
    if ((getQuery()->getExecutionFlags() & Dms::EXEC_ATTACH_EXISTING) != 0)
    {
        TZyVector<CZyString> words;
        CDmsStringUtilities::split(getQuery()->getStatement(), CZyString("( "), words);
        CZyString file;
        if (words.size() == 5)
        {
            file = words[2];
        }
        else if (words.size() == 4)
        {
            file = words[1];
        }
        if (file.isEmpty())
        {
            mResult = CDmsResult(Dms::SQL_CANTOPEN, CZyString("Syntax error in attach or detach with wrong flag"));
        }
        else if (!CDmsStringUtilities::checkExistensOfFile(file))
        {
            mResult = CDmsResult(Dms::SQL_CANTOPEN, CZyString("Database file must exist for this mode of attach"));
            return true;
        }
    }
    return CDmsActionExecute::eval(database);
}
