/*
 * Turns a query into an ordered list of actions, which this code builds but does not run. addQuery
 * expands the command through the query catalog, wraps each resulting statement with its flags,
 * parameters and object id slot, and passes it to addStatement. That method picks the action by
 * statement kind and leaves the longer CREATE DATABASE and CLOSE DATABASE forms to two helpers.
 * Plain statements may open an implicit transaction, and its commit is appended by the destructor,
 * so the list is complete only once the builder is destroyed.
 */
#include <sqlstored/DmsActionListBuilder.hpp>

#include <sqlstored/DmsActionFileCopy.hpp>
#include <sqlstored/DmsStringUtilities.hpp>

#include <corekit/ZyStringUtilities.hpp>

namespace
{
// These two flags narrow object id collection to one statement of a command. addQuery tests them
// before EXEC_COLLECT_OBJECT_IDS, and the first-only flag wins if both are set.
int const sFirstObjectIdOnly = 0x40;
int const sLastObjectIdOnly = 0x20;

CZyString lowered(CZyString const& word)
{
    CZyString lower(word);
    ZyStringUtilities::toLower(lower);
    return lower;
}
} // namespace

CDmsActionListBuilder::CDmsActionListBuilder(ISqlDatabase* database, IDmsServiceConfiguration* configuration,
                                             CZyString const& role, int transactionMode,
                                             TZyVector<CZyString> const& indexTables, int transactionId,
                                             TZyVector<CDmsAction*>& actions, TZyVector<CZyString>& changedTables,
                                             CDmsVarMap const& namedParameters, SDmsAnalysisPolicy const& policy)
    : mDatabase(database), mConfiguration(configuration), mActions(actions), mChangedTables(changedTables), mRole(role),
      mTransactionMode(transactionMode), mIndexTables(indexTables), mTransactionId(transactionId),
      mImplicitTransaction(false), mNamedParameters(namedParameters), mPolicy(policy)
{
}

// Closes the implicit transaction that addStatement may have opened. The commit cannot be appended
// earlier, because a further addQuery call may still add statements that belong to the same
// transaction.
CDmsActionListBuilder::~CDmsActionListBuilder()
{
    if (mImplicitTransaction)
    {
        mActions.push_back(new CDmsActionCommitTransaction());
        mImplicitTransaction = false;
    }
}

CDmsResult CDmsActionListBuilder::addQuery(CDmsQuery const& query)
{
    CZyString const command = query->getCommand();
    // An empty command counts as success and queues nothing, unlike a command whose catalog
    // expansion yields no statements, which ends in EMPTY_COMMAND below.
    if (command.isEmpty())
    {
        return CDmsResult(Dms::OK, CZyString());
    }
    CDmsVarTable const parameters = query->getParameters();
    // The catalog expansion substitutes values from the first parameter row; the complete table
    // goes to the statements further down. A missing or empty table is replaced by the empty row.
    CDmsVarRow const firstRow =
        !parameters.isNull() && parameters->size() > 0 ? parameters->get(0) : CDmsVarRow(EMPTY_VAR_ROW);
    IDmsQueryCatalog* const catalog = mConfiguration != nullptr ? mConfiguration->getQueryCatalog() : nullptr;
    TZyVector<SDmsCatalogStatement> statements;
    if (!CDmsStringUtilities::checkQueryCatalog(catalog, command, statements, firstRow, true, mNamedParameters))
    {
        return CDmsResult(Dms::CATALOG_ENTRY_MISSING, CZyString());
    }
    if (statements.empty())
    {
        return CDmsResult(Dms::EMPTY_COMMAND, CZyString());
    }
    // Alternatives are matched to statements by index. With three statements and two alternatives,
    // the third statement gets none.
    TZyVector<SDmsCatalogStatement> alternatives;
    CZyString const alternativeCommand = query->getAlternativeCommand();
    if (!alternativeCommand.isEmpty())
    {
        CDmsStringUtilities::checkQueryCatalog(catalog, alternativeCommand, alternatives, firstRow, true,
                                               mNamedParameters);
    }
    int const flags = query.isNull() ? -1 : query->getExecutionFlag();
    int const last = static_cast<int>(statements.size()) - 1;
    for (int i = 0; i <= last; ++i)
    {
        // A table is recorded once however many statements name it, since find returns a negative
        // index only while it is absent.
        SDmsCatalogStatement const& statement = statements[i];
        if (statement.notify == 1 && !statement.table.isEmpty() && mChangedTables.find(statement.table) < 0)
        {
            mChangedTables.push_back(statement.table);
        }
        tDmsStatementInfoPtr const info(new CDmsStatementInfo(statement.sql));
        // A quiet catalog entry ignores errors for its own statement alone; the flags of its
        // neighbours stay as the query gave them.
        info->setExecutionFlags(statement.quiet >= 1 ? (flags | Dms::EXEC_IGNORE_ERRORS) : flags);
        if (i < static_cast<int>(alternatives.size()))
        {
            info->setAlternativeStatement(alternatives[i].sql);
        }
        // The first statement takes the query's parameters in any case, a later one only if its
        // catalog entry asks for them.
        if (i == 0 || statement.parameters == 1)
        {
            info->setParameters(parameters);
        }
        // The slot is the statement's index in the expanded command. For three statements, the
        // first-only flag sets slot 0 on the first, the last-only flag sets slot 2 on the third,
        // and plain collection sets slots 0, 1 and 2.
        if ((flags & sFirstObjectIdOnly) != 0)
        {
            if (i == 0)
            {
                info->setObjectIdSlot(0);
            }
        }
        else if ((flags & sLastObjectIdOnly) != 0)
        {
            if (i == last)
            {
                info->setObjectIdSlot(i);
            }
        }
        else if ((flags & Dms::EXEC_COLLECT_OBJECT_IDS) != 0)
        {
            info->setObjectIdSlot(i);
        }
        // Skipped this late on purpose of order: an entry without SQL has already reported its
        // changed table and used up its index, but it queues no action.
        if (statement.sql.isEmpty())
        {
            continue;
        }
        CDmsResult const result = addStatement(info);
        // The first failing statement ends the loop. Actions queued for the statements before it
        // remain in the list.
        if (result.getCode() != Dms::OK)
        {
            return result;
        }
    }
    return CDmsResult(Dms::OK, CZyString());
}

// Splits the text at blanks and opening parentheses, so "CREATE TABLE t(a" gives CREATE, TABLE, t,
// a. The word positions used below and in the two helpers refer to this split.
CDmsResult CDmsActionListBuilder::addStatement(tDmsStatementInfoPtr const& info)
{
    TZyVector<CZyString> words;
    CDmsStringUtilities::split(info->getStatement(), CZyString("( "), words);
    ESqlCommand kind = CDmsStringUtilities::classifyStatement(words);
    // Kinds that the policy does not offer are handled as ordinary SQL. The check on connectEntry
    // also guarantees that the eConnectQDB case below can call it.
    if ((kind == eCreateDatabase && !mPolicy.createDatabase) ||
        (kind == eConnectQDB && mPolicy.connectEntry == nullptr))
    {
        kind = eOtherStatement;
    }
    switch (kind)
    {
    case eCreateDatabase:
        return addCreateDatabase(info, words);
    case eCreateTable:
    case eCreateView:
    case eCreateIndex:
        mActions.push_back(new CDmsActionCreateIfNotExists(info, mTransactionId, mNamedParameters));
        break;
    case eCloseDatabase:
        addCloseDatabase(words);
        break;
    case eOpenExternalDatabase:
        // In the six-word form, word 3 is the database name and word 5 the file path.
        if (words.size() == 6)
        {
            if (!CDmsStringUtilities::checkExistensOfFile(words[5]))
            {
                return CDmsResult(Dms::SQL_CANTOPEN, CZyString("Database file must exist before open external"));
            }
            if (mDatabase != nullptr)
            {
                // This takes effect while the list is being built, not when the open action runs.
                mDatabase->setCorruptionHandling(false);
            }
            SDmsDatabaseLocation location;
            location.path = words[5];
            location.name = words[3];
            mActions.push_back(new CDmsActionOpenDatabase(mConfiguration, info->getExecutionFlags(), location));
        }
        break;
    case eConnectQDB:
        if (words.size() == 2)
        {
            mActions.push_back(
                new CDmsActionOpenDatabase(mConfiguration, info->getExecutionFlags(), mPolicy.connectEntry(words[1])));
        }
        break;
    case eBeginTransaction:
        mActions.push_back(
            new CDmsActionBeginTransaction(mTransactionId, mConfiguration, mTransactionMode, mIndexTables));
        break;
    case eRollbackTransaction:
        mActions.push_back(new CDmsActionRollbackTransaction());
        break;
    case eCommitTransaction:
        mActions.push_back(new CDmsActionCommitTransaction());
        break;
    case eAttachDatabase:
    case eDetachDatabase:
        // Attach and detach receive an empty map instead of the named parameters, and they do not
        // start the implicit transaction.
        mActions.push_back(new CDmsActionAttachDetach(info, mTransactionId, CDmsVarMap(CDmsVarMapImpl::create(0))));
        break;
    default:
        // An id of -1 lets the first plain statement open a transaction for all that follow. Two
        // inserts give begin, execute, execute here, and the destructor adds the commit. With
        // another id no begin is added.
        if (mTransactionId == -1 && !mImplicitTransaction)
        {
            mActions.push_back(new CDmsActionBeginTransaction(-1, mConfiguration, mTransactionMode, mIndexTables));
            mImplicitTransaction = true;
        }
        mActions.push_back(new CDmsActionExecute(info, mTransactionId, mNamedParameters));
        break;
    }
    return CDmsResult(Dms::OK, CZyString());
}

// Word 2 is the database name and word 4 its path. Five words just open the database; 7, 8 or 10
// words load an image first, with "load" as word 5. Seven words give the image directly, while 8
// and 10 give one or two pairs of keyword and path.
CDmsResult CDmsActionListBuilder::addCreateDatabase(tDmsStatementInfoPtr const& info, TZyVector<CZyString> const& words)
{
    CZyString const& text = info->getStatement();
    bool const inMemory = CDmsStringUtilities::contains(text, CZyString("IN_MEMORY"));
    SDmsDatabaseLocation location;
    std::size_t const count = words.size();
    if (count == 5)
    {
        if (inMemory)
        {
            location.path = CZyString(":memory:");
            location.name = CZyString("memoryDatabase");
            location.inMemory = true;
        }
        else if (CDmsStringUtilities::checkDirectory(words[4]).getCode() == Dms::OK)
        {
            location.path = words[4];
            location.name = words[2];
        }
        mActions.push_back(new CDmsActionOpenDatabase(mConfiguration, info->getExecutionFlags(), location));
        return CDmsResult(Dms::OK, CZyString());
    }
    if (count != 7 && count != 8 && count != 10)
    {
        return CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString());
    }
    if (lowered(words[5]) != CZyString("load"))
    {
        return CDmsResult(Dms::LOAD_FAILED, CZyString());
    }
    CZyString image;
    CZyString alternative;
    bool compressed = false;
    if (count == 7)
    {
        image = words[6];
    }
    else
    {
        // Walks the keyword and path pairs. With 10 words the pairs start at 6 and 8, so
        // "compressed a uncompressed b" makes a the image and b the alternative. Any other keyword
        // rejects the statement before an action is queued.
        for (std::size_t w = 6; w + 1 < count; w += 2)
        {
            CZyString const keyword = lowered(words[w]);
            if (keyword == CZyString("compressed"))
            {
                image = words[w + 1];
                compressed = true;
            }
            else if (keyword == CZyString("uncompressed"))
            {
                alternative = words[w + 1];
            }
            else
            {
                return CDmsResult(Dms::LOAD_FAILED, CZyString());
            }
        }
    }
    CZyString const canonicalImage = CZyPath::canonify(image);
    CZyString const canonicalAlternative = CZyPath::canonify(alternative);
    // The location remembers where the image came from, because a later CLOSE DATABASE SAVE
    // without a destination reads the image paths back from the database.
    if (!inMemory && (CZyPath(canonicalImage).isValid() || CZyPath(canonicalAlternative).isValid()))
    {
        location.path = words[4];
        location.name = words[2];
        location.imagePath = canonicalImage;
        location.alternativeImagePath = canonicalAlternative;
        location.imageCompressed = compressed;
    }
    // The copy has to stand before the open action, so that the database file is already loaded
    // when it is opened.
    mActions.push_back(
        new CDmsActionFileCopy(mConfiguration, image, words[4], alternative,
                               compressed ? CDmsActionFileCopy::LOAD_COMPRESSED : CDmsActionFileCopy::LOAD_COPY));
    mActions.push_back(new CDmsActionOpenDatabase(mConfiguration, info->getExecutionFlags(), location));
    return CDmsResult(Dms::OK, CZyString());
}

// Handles closing with an optional save. Word 2 must be "save"; word 3 is then either the form or,
// in a four-word statement, the destination, and word 4 is the destination after a form. "CLOSE
// DATABASE SAVE COMPRESSED" therefore sets a mode and leaves the destination to the defaults
// below.
void CDmsActionListBuilder::addCloseDatabase(TZyVector<CZyString> const& words)
{
    std::size_t const count = words.size();
    bool save = count >= 3 && lowered(words[2]) == CZyString("save");
    int mode = 0;
    CZyString destination;
    if (save && (count == 4 || count == 5))
    {
        CZyString const word = lowered(words[3]);
        mode = word == CZyString("compressed")     ? CDmsActionFileCopy::SAVE_COMPRESSED
               : word == CZyString("uncompressed") ? CDmsActionFileCopy::SAVE_UNCOMPRESSED
                                                   : 0;
        if (count == 5)
        {
            // Five words: the fourth must name the form.
            save = mode != 0;
            destination = words[4];
        }
        else if (mode == 0)
        {
            destination = words[3];
        }
    }
    // Queued ahead of the copy, so the file is copied after the database has been closed.
    mActions.push_back(new CDmsActionCloseDatabase());
    if (!save || mDatabase == nullptr)
    {
        return;
    }
    // A save that names no form is uncompressed.
    if (mode == 0)
    {
        mode = CDmsActionFileCopy::SAVE_UNCOMPRESSED;
    }
    // Name and paths are read now, while building the list; the close action has not run yet.
    CZyString const source = mPolicy.saveByName ? mDatabase->getDatabaseName() : mDatabase->getDatabasePath();
    CZyString alternative;
    // Without a destination the save goes back to the image path, with the alternative image as
    // second choice. If just the alternative is known, it moves up to be the destination. If
    // neither is known, the source serves as its own destination.
    if (destination.isEmpty())
    {
        destination = mDatabase->getImagePath();
        alternative = mDatabase->getAlternativeImagePath();
        if (destination.isEmpty())
        {
            destination = alternative;
            alternative = CZyString();
        }
        if (destination.isEmpty())
        {
            destination = source;
        }
    }
    mActions.push_back(new CDmsActionFileCopy(mConfiguration, source, destination, alternative, mode));
}
