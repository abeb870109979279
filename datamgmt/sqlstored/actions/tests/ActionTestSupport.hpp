/*
 * Turns queries into a list of heap-allocated actions and runs that list against the connection a
 * test fixture holds. build() fills the fixture's shared list through a list builder, runAll()
 * evaluates and empties it, and execute() chains the two, so a test can either inspect the list
 * with kinds() or run it. Emptying the list goes together with deleting its actions: runActions()
 * and discard() do both, and TearDown() discards what is left. The remaining helpers make queries,
 * rows and tables from literals and deal with small files.
 */
#ifndef SQLSTORED_ACTIONS_TESTS_ACTIONTESTSUPPORT_HPP
#define SQLSTORED_ACTIONS_TESTS_ACTIONTESTSUPPORT_HPP

// A role connection in a fresh directory, a configuration object with a
// catalog of the test's own, and the loop that runs actions as the execute
// job does: each action until it is done, stopping at the first failure.
#include "../../base/tests/SqlTestSupport.hpp"

#include "ActionTestConfiguration.hpp"

#include <sqlstored/DmsActionFileCopy.hpp>
#include <sqlstored/DmsActionListBuilder.hpp>

#include <typeinfo>

namespace acttest
{
// Runs and deletes the actions in order; the first non-zero result ends the
// run (later actions are deleted unrun). 72 answers at once.
inline CDmsResult runActions(TZyVector<CDmsAction*>& actions, ISqlDatabase* db)
{
    CDmsResult result;
    std::size_t i = 0;
    for (; i < actions.size(); ++i)
    {
        // An action may need several eval() calls, and false means that steps remain. A false with
        // a non-zero code has to leave the loop, or a failed action could be evaluated without
        // end.
        bool done = false;
        while (!done)
        {
            done = actions[i]->eval(db);
            result = actions[i]->getResult();
            if (!done && result.getCode() != 0)
            {
                break;
            }
        }
        // Catches both ways to fail: the break above, which leaves only the while loop, and an
        // action that returned true with a non-zero code.
        if (result.getCode() != 0)
        {
            break;
        }
    }
    for (CDmsAction* a : actions)
    {
        delete a;
    }
    // Dropping the deleted pointers lets a later discard(), such as the one in TearDown(), run
    // without deleting them twice.
    actions.clear();
    return result;
}

// Deletes actions without running them.
inline void discard(TZyVector<CDmsAction*>& actions)
{
    for (CDmsAction* a : actions)
    {
        delete a;
    }
    actions.clear();
}

// Tries the action types in turn and names the first that fits. A copy carries its mode, so mode 4
// reads "copy4"; a null pointer fits no type and gives "?".
inline std::string kindOf(CDmsAction const* a)
{
    if (dynamic_cast<CDmsActionCreateIfNotExists const*>(a) != nullptr)
        return "create";
    if (dynamic_cast<CDmsActionAttachDetach const*>(a) != nullptr)
        return "attach";
    if (dynamic_cast<CDmsActionExecute const*>(a) != nullptr)
        return "exec";
    if (dynamic_cast<CDmsActionBeginTransaction const*>(a) != nullptr)
        return "begin";
    if (dynamic_cast<CDmsActionCommitTransaction const*>(a) != nullptr)
        return "commit";
    if (dynamic_cast<CDmsActionRollbackTransaction const*>(a) != nullptr)
        return "rollback";
    if (dynamic_cast<CDmsActionOpenDatabase const*>(a) != nullptr)
        return "open";
    if (dynamic_cast<CDmsActionCloseDatabase const*>(a) != nullptr)
        return "close";
    if (auto const* copy = dynamic_cast<CDmsActionFileCopy const*>(a))
        return "copy" + std::to_string(copy->getMode());
    return "?";
}

inline std::string kinds(TZyVector<CDmsAction*> const& actions)
{
    std::string out;
    for (CDmsAction const* a : actions)
    {
        out += (out.empty() ? "" : " ") + kindOf(a);
    }
    return out;
}

inline CDmsQuery query(char const* sql, CDmsVarTable const& parameters = CDmsVarTable(EMPTY_VAR_TABLE), int flags = 0)
{
    return CDmsQuery(CDmsQueryImpl::create(CZyString(sql), parameters, flags));
}

inline CDmsVarRow row(std::initializer_list<CDmsVarValue> values)
{
    CDmsVarRow r(CDmsVarRowImpl::create(static_cast<int>(values.size())));
    for (CDmsVarValue const& v : values)
    {
        r->push_back(v);
    }
    return r;
}

inline CDmsVarTable table(std::initializer_list<CDmsVarRow> rows)
{
    CDmsVarTable t(CDmsVarTableImpl::create(static_cast<int>(rows.size())));
    for (CDmsVarRow const& r : rows)
    {
        t->push_back(r);
    }
    return t;
}

// Replaces earlier contents and adds no terminator. A path that can't be opened writes nothing,
// which a test notices only in its later checks.
inline void writeText(std::string const& path, std::string const& text)
{
    FILE* const f = std::fopen(path.c_str(), "wb");
    if (f != nullptr)
    {
        std::fwrite(text.data(), 1u, text.size(), f);
        std::fclose(f);
    }
}

inline bool fileExists(std::string const& path)
{
    return access(path.c_str(), F_OK) == 0;
}
} // namespace acttest

// A connection on <dir>/role.db, built by the fixture, plus the list
// builder's surroundings.
class ActionFixture : public SqlDbFixture
{
protected:
    CSqlDatabase& db() { return *mDb; }

    // Builds the actions of the queries; the builder's destruction adds the
    // implicit commit.
    CDmsResult build(std::vector<CDmsQuery> const& queries, int transactionId = -1,
                     CDmsVarMap const& named = CDmsVarMap(CDmsVarMapImpl::create(0)))
    {
        CDmsActionListBuilder builder(mDb.get(), &config, CZyString("Test"), 2, TZyVector<CZyString>(), transactionId,
                                      actions, changed, named);
        CDmsResult result;
        for (CDmsQuery const& q : queries)
        {
            result = builder.addQuery(q);
            if (result.getCode() != 0)
            {
                break;
            }
        }
        return result;
    }

    CDmsResult runAll() { return acttest::runActions(actions, mDb.get()); }

    CDmsResult execute(std::vector<CDmsQuery> const& queries, int transactionId = -1,
                       CDmsVarMap const& named = CDmsVarMap(CDmsVarMapImpl::create(0)))
    {
        CDmsResult const built = build(queries, transactionId, named);
        if (built.getCode() != 0)
        {
            // Queries before the failing one may already have added actions; they are deleted
            // unrun, so a failed build executes nothing.
            acttest::discard(actions);
            return built;
        }
        return runAll();
    }

    // A separate sqlite3 process reads the file, so the answer shows what is on disk. The
    // statement stands in double quotes for the shell, so its SQL strings need single quotes. An
    // empty path means the fixture's own database.
    std::string sql(std::string const& statement, std::string const& path = std::string())
    {
        return sqltest::run("sqlite3 '" + shellQuoted(path.empty() ? mPath : path) + "' \"" + statement + "\"");
    }

    void TearDown() override
    {
        // Leftover actions were built with the fixture's connection, so they go before the base
        // class tears down.
        acttest::discard(actions);
        SqlDbFixture::TearDown();
    }

    acttest::CTestConfiguration config;
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> changed;
};

#endif
