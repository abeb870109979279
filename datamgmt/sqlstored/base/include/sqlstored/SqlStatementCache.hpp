#ifndef SQLSTORED_SQLSTATEMENTCACHE_HPP
#define SQLSTORED_SQLSTATEMENTCACHE_HPP

// Prepared statements of one connection kept by their text, so that a text
// asked again and again (a query's select) is not prepared for every
// request. H is the connection's statement handle; the oldest is given up
// first. Used by the connection's one thread.
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// True when every occurrence of the parameter name in sql is a parameter
// token that SQLite reads as the operand of OFFSET (or the first operand of
// "LIMIT a, b"), with nothing around it that would join a number written in
// its place to another token. SQLite compiles such an operand alike whether
// it is a literal or a bound value; anywhere else a literal may change the
// statement (a column number in ORDER BY, a LIMIT's row estimate, a column
// name).
bool isSqlOffsetOperandOnly(char const* sql, char const* name);

template <class H> class TSqlStatementCache
{
public:
    static std::size_t const kMaxKept = 16;

    // The handle kept for sql, taken out of the cache; false when none is.
    bool take(char const* sql, H& handle)
    {
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
        {
            if (std::strcmp(it->first.c_str(), sql) == 0)
            {
                handle = it->second;
                mKept.erase(it);
                return true;
            }
        }
        return false;
    }

    // The statement for sql: adopt(handle) for a kept handle, else create();
    // either is marked to come back under sql when it closes (null stays null).
    template <class Adopt, class Create>
    auto statementFor(char const* sql, Adopt adopt, Create create) -> decltype(create())
    {
        H handle{};
        auto* const statement = take(sql, handle) ? adopt(handle) : create();
        if (statement != nullptr)
        {
            statement->setCacheKey(sql);
        }
        return statement;
    }

    // Keeps handle for sql; free(handle) gives up the oldest when the cache
    // is full.
    template <class F> void keep(std::string const& sql, H handle, F free)
    {
        if (mKept.size() >= kMaxKept)
        {
            free(mKept.front().second);
            mKept.erase(mKept.begin());
        }
        mKept.emplace_back(sql, handle);
    }

    // Gives up every kept handle through free.
    template <class F> void clear(F free)
    {
        for (auto const& entry : mKept)
        {
            free(entry.second);
        }
        mKept.clear();
    }

    std::size_t size() const { return mKept.size(); }

private:
    std::vector<std::pair<std::string, H>> mKept;
};

#endif
