/*
 * Keeps SQLite connections behind opaque handles and hands query results out as detached copies.
 * Values recorded by plat_qdb_binding wait in the handle until plat_qdb_stmt_exec applies them,
 * steps the statement to its end and copies each cell into a plat_qdb_result, which stays pending
 * until plat_qdb_getresult takes it. Results borrow their memory from a store shared with the
 * connection and give it back when freed. Runs are bracketed by runStarted and runEnded, so that
 * an interrupt from another thread, checked against the set of live handles, stops one run at
 * most.
 */
#include <plat/qdb.h>

#include <plat/neutrino.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Numbers sit in the cell itself, 8-byte aligned, so a reader may load them
// in place; text and blob bytes lie in the result's chunks.
struct SCell
{
    // Tells which member of the union is valid: number for integers and floats, bytes for text and
    // blobs.
    int type;
    // Bytes of the value: 8 for a number, 0 for a null cell, and for text one more than its own
    // bytes, so "abc" has 4.
    uint32_t length;
    union
    {
        unsigned char number[8];
        char* bytes;
    };
};

// The memory of a result: its cells in one array, row after row, and byte
// chunks of doubling size, so a large result is built without copying the
// bytes it already holds.
struct SStorage
{
    // The size stands beside the pointer because room() must know whether a chunk left by an
    // earlier result is large enough to serve again.
    struct SChunk
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    std::vector<SCell> cells;
    std::vector<SChunk> chunks;
    std::vector<std::string> names;

    std::size_t size() const
    {
        // Counts capacity, not cells in use, since a cleared vector keeps its memory. Column names
        // are left out of the sum.
        std::size_t n = cells.capacity() * sizeof(SCell);
        for (SChunk const& c : chunks)
        {
            n += c.size;
        }
        return n;
    }
};

// The storage of a connection's last freed result, for its next one: a
// thread that frees memory to the system pays for every page it touches
// again, and a select of thousands of rows would do so each time.
struct SKeptStorage
{
    // 4 MiB (4 << 20 = 4194304 bytes), so that one huge select does not tie up its memory for as
    // long as the connection lives.
    static constexpr std::size_t kMostBytes = std::size_t(4) << 20;
    // A result reaches this store by shared pointer and may be freed on a thread other than the
    // connection's, so each swap of storage takes the lock.
    std::mutex lock;
    SStorage storage;
};
} // namespace

// A complete copy of a statement's rows. It needs neither the statement nor the connection: cells
// and names are its own, and mKept keeps the shared store alive, so it can be read and freed after
// plat_qdb_disconnect.
struct plat_qdb_result
{
    using Cell = SCell;
    int rows = 0;
    int columns = 0;
    int changes = 0;
    int64_t rowid = 0;

    explicit plat_qdb_result(std::shared_ptr<SKeptStorage> kept) : mKept(std::move(kept))
    {
        {
            std::lock_guard<std::mutex> lock(mKept->lock);
            // Takes the kept storage whole and leaves an empty one behind; a second result made
            // while this one lives starts from nothing.
            std::swap(mStorage, mKept->storage);
        }
        // Drops the old cells but keeps their capacity. The old chunks stay in the list, and
        // mChunksUsed at 0 lets room() hand them out again from the first.
        mStorage.cells.clear();
    }

    ~plat_qdb_result()
    {
        if (mStorage.size() > SKeptStorage::kMostBytes)
        {
            return;
        }
        // The storage kept before this one is freed outside the lock.
        SStorage older;
        std::lock_guard<std::mutex> lock(mKept->lock);
        std::swap(older, mKept->storage);
        std::swap(mKept->storage, mStorage);
    }

    plat_qdb_result(plat_qdb_result const&) = delete;
    plat_qdb_result& operator=(plat_qdb_result const&) = delete;

    // Null when row or column is out of range. The casts turn a negative index into a huge one (-1
    // becomes 4294967295), so one comparison rejects both ends. With 5 columns, column 2 of row 3
    // is cell 3 * 5 + 2 = 17.
    Cell* cell(int row, int col)
    {
        if (static_cast<unsigned int>(row) >= static_cast<unsigned int>(rows) ||
            static_cast<unsigned int>(col) >= static_cast<unsigned int>(columns))
        {
            return nullptr;
        }
        return &mStorage.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                               static_cast<std::size_t>(col)];
    }

    // The names of n columns, their texts set by setName.
    void nameColumns(int n)
    {
        columns = n;
        // Strings of an earlier result are written over, not made again.
        mStorage.names.resize(static_cast<std::size_t>(n));
    }
    void setName(int col, char const* name) { mStorage.names[static_cast<std::size_t>(col)].assign(name); }
    std::string const& name(int col) const { return mStorage.names[static_cast<std::size_t>(col)]; }

    // The cells of a new row at the end, as many as there are columns.
    Cell* appendRow()
    {
        // columns must be set by now, as it gives the row's width. The returned pointer holds
        // until the next appendRow, whose resize may move the array; room() does not touch the
        // cells, so a row can be filled while its bytes are placed.
        std::vector<Cell>& cells = mStorage.cells;
        std::size_t const at = cells.size();
        cells.resize(at + static_cast<std::size_t>(columns));
        ++rows;
        return cells.data() + at;
    }

    // Room for n bytes that stay where they are for the result's life.
    char* room(std::size_t n)
    {
        // When n does not fit, the rest of the current chunk is given up, as a value must lie in
        // one piece.
        if (n > mChunkRoom)
        {
            std::vector<SStorage::SChunk>& chunks = mStorage.chunks;
            // A leftover chunk is used if it is large enough; otherwise a new one goes in front of
            // it and the smaller one stays for later. Inserting moves the SChunk entries, not the
            // arrays they own, so addresses already handed out stay good.
            if (mChunksUsed == chunks.size() || chunks[mChunksUsed].size < n)
            {
                // With nothing kept, a first text of 299 bytes asks for 300 with its NUL: 300 >
                // 256, so the chunk gets 300 bytes and the next is planned with 600.
                std::size_t const size = n > mNextChunk ? n : mNextChunk;
                chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(mChunksUsed),
                              SStorage::SChunk{std::unique_ptr<char[]>(new char[size]), size});
            }
            mNextChunk = chunks[mChunksUsed].size * 2u;
            mChunkFree = chunks[mChunksUsed].bytes.get();
            mChunkRoom = chunks[mChunksUsed].size;
            ++mChunksUsed;
        }
        char* const p = mChunkFree;
        mChunkFree += n;
        mChunkRoom -= n;
        return p;
    }

private:
    std::shared_ptr<SKeptStorage> mKept;
    SStorage mStorage;
    // Chunks before this index hold bytes of this result; those from it on are leftovers, free to
    // use.
    std::size_t mChunksUsed = 0;
    char* mChunkFree = nullptr;
    std::size_t mChunkRoom = 0;
    std::size_t mNextChunk = 256u;
};

// A connection. plat_qdb_interrupt touches just db and interrupted, under gLiveLock; the
// connection's own thread uses the fields without a lock.
struct plat_qdb_hdl
{
    struct Binding
    {
        int index;
        int type;
        std::string bytes;
    };
    sqlite3* db = nullptr;
    int errcode = SQLITE_OK;
    std::string errmsg;
    // Indexed by statement id. A freed id leaves a null entry, so the other ids keep their meaning
    // and the slot can be given out again.
    std::vector<sqlite3_stmt*> statements;
    std::vector<Binding> bindings;
    // Owned by the connection until plat_qdb_getresult takes it; otherwise the next
    // plat_qdb_stmt_exec with valid arguments or the disconnect frees it.
    plat_qdb_result* pending = nullptr;
    int changes = 0;
    std::shared_ptr<SKeptStorage> kept = std::make_shared<SKeptStorage>();
    // An interrupt not yet taken by a run: SQLite drops one that comes
    // before a statement's first step, this stops the run all the same.
    std::atomic<bool> interrupted{false};
    // In a run (plat_qdb_stmt_exec, plat_qdb_statement); the connection's
    // thread alone reads it.
    bool running = false;
};

namespace
{
// The live connections: an interrupt from another thread finds its
// connection here or not at all, never a closed one.
std::mutex gLiveLock;
std::set<plat_qdb_hdl*> gLive;

// Copies the text, because later calls overwrite SQLite's own message. errno is set last so that
// nothing done here changes it afterwards.
void setError(plat_qdb_hdl* h, int code, char const* message, int err)
{
    h->errcode = code;
    h->errmsg = message != nullptr ? message : sqlite3_errstr(code);
    errno = err;
}

// The connection's own error after a failed SQLite call.
int sqliteFailed(plat_qdb_hdl* h)
{
    // The low byte is the primary code: the extended code 517 (SQLITE_BUSY_SNAPSHOT) becomes 517 &
    // 255 = 5, SQLITE_BUSY. This must run before another SQLite call on the connection replaces
    // the error.
    setError(h, sqlite3_errcode(h->db) & 0xff, sqlite3_errmsg(h->db), EIO);
    return -1;
}

// For errors found here rather than by SQLite; a null message gives the standard text of the code.
int misuse(plat_qdb_hdl* h, int code, char const* message)
{
    setError(h, code, message, EINVAL);
    return -1;
}

void succeeded(plat_qdb_hdl* h)
{
    h->errcode = SQLITE_OK;
    h->errmsg = sqlite3_errstr(SQLITE_OK);
}

// Asked by SQLite while a statement steps: an interrupt that its own
// interrupt flag missed stops a run there. A prepare outside a run is
// never stopped.
int interruptPending(void* handle)
{
    plat_qdb_hdl* const h = static_cast<plat_qdb_hdl*>(handle);
    return h->running && h->interrupted.load(std::memory_order_acquire) ? 1 : 0;
}

// At every end of a run: an interrupt belongs to the run it came in or
// before, never to a later one.
void runEnded(plat_qdb_hdl* h)
{
    h->running = false;
    h->interrupted.store(false, std::memory_order_release);
}

// False (the run failed and ended) when an interrupt waits for it.
bool runStarted(plat_qdb_hdl* h)
{
    h->running = true;
    if (!h->interrupted.load(std::memory_order_acquire))
    {
        return true;
    }
    // The refusal uses up the interrupt, so the run after this one goes ahead. SQLite has recorded
    // no error for it, hence the code set by hand.
    runEnded(h);
    setError(h, SQLITE_INTERRUPT, nullptr, EIO);
    return false;
}

// True when only blanks, comments or stray semicolons follow the first statement. SQLite parses
// the rest itself: such text prepares without error to a null statement. After "SELECT 1;" the
// tail " -- done" passes, while " SELECT 2" or a syntax error gives false.
bool blankTail(sqlite3* db, char const* tail, char const* end)
{
    while (tail < end && *tail != 0)
    {
        sqlite3_stmt* next = nullptr;
        char const* rest = nullptr;
        int const rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &rest);
        if (rc != SQLITE_OK || next != nullptr)
        {
            sqlite3_finalize(next);
            return false;
        }
        if (rest == nullptr || rest <= tail)
        {
            break;
        }
        tail = rest;
    }
    return true;
}

// An empty string means that the node's directory is not known, which plat_qdb_connect reports
// like a missing file. With PLAT_QDB_DIR set to /data, media gives /data/media.db, while ./media
// comes back as it is, without a suffix.
std::string databaseFile(char const* name)
{
    if (std::strchr(name, '/') != nullptr)
    {
        return name;
    }
    std::string dir;
    if (char const* env = std::getenv("PLAT_QDB_DIR"); env != nullptr && *env != 0)
    {
        dir = env;
    }
    else
    {
        char const* const world = plat_runtime_dir();
        char const* const node = plat_node_name();
        if (world == nullptr || *world == 0 || node == nullptr || *node == 0)
        {
            return std::string();
        }
        dir = std::string(world) + "/nodes/" + node + "/qdb";
    }
    return dir + "/" + name + ".db";
}

// Null for an id out of range and also for a freed one, whose slot holds null.
sqlite3_stmt* statementOf(plat_qdb_hdl* h, int id)
{
    if (id < 0 || id >= static_cast<int>(h->statements.size()))
    {
        return nullptr;
    }
    return h->statements[static_cast<std::size_t>(id)];
}

// Fills one cell of r. The bytes are copied because SQLite's pointers do not outlast the next step
// or reset.
void copyCell(plat_qdb_result& r, plat_qdb_result::Cell& cell, sqlite3_stmt* st, int col)
{
    // An empty blob has bytes, none of them a result's.
    static char sNoBytes[1] = {0};
    // The column's value once, read without the checks of a column call
    // for each of its parts.
    sqlite3_value* const value = sqlite3_column_value(st, col);
    // Set first, so that a null value needs no case of its own below.
    cell.type = PLAT_QDB_NULL;
    cell.length = 0u;
    cell.bytes = nullptr;
    switch (sqlite3_value_type(value))
    {
    case SQLITE_INTEGER:
    {
        cell.type = PLAT_QDB_INTEGER;
        cell.length = 8u;
        // Lowest byte first, whatever the host's byte order: 258 gives 2, 1 and six zeros. The
        // unsigned cast keeps the shifts well defined for negative values; -1 gives eight bytes of
        // 255.
        uint64_t const v = static_cast<uint64_t>(sqlite3_value_int64(value));
        for (int i = 0; i < 8; ++i)
        {
            cell.number[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        break;
    }
    case SQLITE_FLOAT:
    {
        cell.type = PLAT_QDB_FLOAT;
        cell.length = 8u;
        double const d = sqlite3_value_double(value);
        std::memcpy(cell.number, &d, sizeof d);
        break;
    }
    case SQLITE_TEXT:
    {
        // The text is fetched before its size: the call may convert the value to UTF-8, and
        // sqlite3_value_bytes then counts that form. A null return leaves an empty string in the
        // cell.
        char const* const text = reinterpret_cast<char const*>(sqlite3_value_text(value));
        std::size_t const n = text != nullptr ? static_cast<std::size_t>(sqlite3_value_bytes(value)) : 0u;
        cell.type = PLAT_QDB_TEXT;
        cell.length = static_cast<uint32_t>(n) + 1u;
        cell.bytes = r.room(n + 1u);
        if (n > 0u)
        {
            std::memcpy(cell.bytes, text, n);
        }
        cell.bytes[n] = '\0';
        break;
    }
    case SQLITE_BLOB:
    {
        void const* const data = sqlite3_value_blob(value);
        int const n = data != nullptr ? sqlite3_value_bytes(value) : 0;
        cell.type = PLAT_QDB_BLOB;
        cell.length = static_cast<uint32_t>(n);
        // Not null even for an empty blob, so that plat_qdb_cell can tell it from a null cell.
        cell.bytes = sNoBytes;
        if (n > 0)
        {
            cell.bytes = r.room(static_cast<std::size_t>(n));
            std::memcpy(cell.bytes, data, static_cast<std::size_t>(n));
        }
        break;
    }
    default:
        break;
    }
}

// The swap empties the handle's list at once, so the values serve one run even if a bind fails
// half way. st must have been reset: SQLite refuses to bind to a statement under way.
int applyBindings(plat_qdb_hdl* h, sqlite3_stmt* st)
{
    std::vector<plat_qdb_hdl::Binding> bindings;
    bindings.swap(h->bindings);
    for (plat_qdb_hdl::Binding const& b : bindings)
    {
        int rc = SQLITE_OK;
        switch (b.type)
        {
        case PLAT_QDB_INTEGER:
        {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
            {
                v |= static_cast<uint64_t>(static_cast<unsigned char>(b.bytes[static_cast<std::size_t>(i)])) << (8 * i);
            }
            rc = sqlite3_bind_int64(st, b.index, static_cast<sqlite3_int64>(v));
            break;
        }
        case PLAT_QDB_FLOAT:
        {
            double d = 0.0;
            std::memcpy(&d, b.bytes.data(), sizeof d);
            rc = sqlite3_bind_double(st, b.index, d);
            break;
        }
        case PLAT_QDB_TEXT:
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which die with the local list on
            // return. data() of an empty string is not null, so an empty text is bound as text and
            // not as NULL.
            rc = sqlite3_bind_text(st, b.index, b.bytes.data(), static_cast<int>(b.bytes.size()), SQLITE_TRANSIENT);
            break;
        case PLAT_QDB_BLOB:
            rc = sqlite3_bind_blob(st, b.index, b.bytes.data(), static_cast<int>(b.bytes.size()), SQLITE_TRANSIENT);
            break;
        default:
            rc = sqlite3_bind_null(st, b.index);
            break;
        }
        if (rc != SQLITE_OK)
        {
            // Also reached for an index beyond the statement's parameters; values after the
            // failing one are dropped unapplied.
            return sqliteFailed(h);
        }
    }
    return 0;
}
} // namespace

extern "C"
{
    plat_qdb_hdl_t* plat_qdb_connect(const char* name, int /*flags*/)
    {
        if (name == nullptr || *name == 0)
        {
            errno = EINVAL;
            return nullptr;
        }
        std::string const path = databaseFile(name);
        struct stat st;
        if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            errno = ENOENT;
            return nullptr;
        }
        sqlite3* db = nullptr;
        // No connection mutex: a connection serves one thread, and the one
        // call from another, sqlite3_interrupt, takes none in any mode.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        {
            // SQLite usually gives back a handle even when the open fails, and it must still be
            // closed.
            sqlite3_close_v2(db);
            errno = EIO;
            return nullptr;
        }
        // Turns extension loading off for this connection, both the C call and the SQL function.
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        plat_qdb_hdl* const h = new plat_qdb_hdl();
        h->db = db;
        // Has interruptPending asked about every 1000 virtual machine instructions of a statement.
        sqlite3_progress_handler(db, 1000, &interruptPending, h);
        succeeded(h);
        // Entered last, when the handle is complete, since from here on another thread can reach
        // it.
        std::lock_guard<std::mutex> lock(gLiveLock);
        gLive.insert(h);
        return h;
    }

    int plat_qdb_disconnect(plat_qdb_hdl_t* h)
    {
        {
            // Leaving the set comes before any teardown. An interrupt holds the same lock until it
            // is done with the handle, so it either finishes first or finds nothing.
            std::lock_guard<std::mutex> lock(gLiveLock);
            if (h == nullptr || gLive.erase(h) == 0u)
            {
                errno = EINVAL;
                return -1;
            }
        }
        plat_qdb_freeresult(h->pending);
        // Statements go before the close: with one left open, sqlite3_close_v2 would put off the
        // real closing. Null entries of freed ids do no harm, as finalizing null does nothing.
        for (sqlite3_stmt* st : h->statements)
        {
            sqlite3_finalize(st);
        }
        int const rc = sqlite3_close_v2(h->db);
        delete h;
        if (rc != SQLITE_OK)
        {
            errno = EIO;
            return -1;
        }
        return 0;
    }

    int plat_qdb_geterrcode(plat_qdb_hdl_t* h)
    {
        return h != nullptr ? h->errcode : SQLITE_MISUSE;
    }

    const char* plat_qdb_geterrmsg(plat_qdb_hdl_t* h)
    {
        return h != nullptr ? h->errmsg.c_str() : sqlite3_errstr(SQLITE_MISUSE);
    }

    int plat_qdb_setbusytimeout(plat_qdb_hdl_t* h, int ms)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        // With 0 or less SQLite does not wait, and a locked database fails at once with
        // SQLITE_BUSY.
        if (sqlite3_busy_timeout(h->db, ms) != SQLITE_OK)
        {
            return sqliteFailed(h);
        }
        succeeded(h);
        return 1;
    }

    char* plat_qdb_vmprintf(const char* format, va_list args)
    {
        if (format == nullptr)
        {
            errno = EINVAL;
            return nullptr;
        }
        char* const text = sqlite3_vmprintf(format, args);
        if (text == nullptr)
        {
            errno = ENOMEM;
            return nullptr;
        }
        // The text comes from SQLite's allocator and has to go back through sqlite3_free, so
        // callers get a malloc copy instead.
        std::size_t const n = std::strlen(text) + 1u;
        char* const copy = static_cast<char*>(std::malloc(n));
        if (copy != nullptr)
        {
            std::memcpy(copy, text, n);
        }
        else
        {
            errno = ENOMEM;
        }
        sqlite3_free(text);
        return copy;
    }

    int plat_qdb_statement(plat_qdb_hdl_t* h, const char* sql)
    {
        if (h == nullptr || sql == nullptr)
        {
            errno = EINVAL;
            return h != nullptr ? misuse(h, SQLITE_MISUSE, nullptr) : -1;
        }
        if (!runStarted(h))
        {
            return -1;
        }
        // Stops at the first failing statement; the effects of those before it are not undone
        // here. A pending result of plat_qdb_stmt_exec is left alone.
        int const rc = sqlite3_exec(h->db, sql, nullptr, nullptr, nullptr);
        runEnded(h);
        if (rc != SQLITE_OK)
        {
            return sqliteFailed(h);
        }
        // SQLite counts for the latest INSERT, UPDATE or DELETE, so after a CREATE TABLE the
        // earlier number is still reported.
        h->changes = sqlite3_changes(h->db);
        succeeded(h);
        return 0;
    }

    int plat_qdb_stmt_init(plat_qdb_hdl_t* h, const char* sql, uint32_t len)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        // SQLite takes the length as a signed int, hence the upper bound.
        if (sql == nullptr || len == 0u || len > 0x7FFFFFFFu)
        {
            return misuse(h, SQLITE_MISUSE, nullptr);
        }
        sqlite3_stmt* st = nullptr;
        char const* tail = nullptr;
        if (sqlite3_prepare_v2(h->db, sql, static_cast<int>(len), &st, &tail) != SQLITE_OK)
        {
            return sqliteFailed(h);
        }
        // Blank text or a lone comment prepares without error but yields no statement.
        if (st == nullptr)
        {
            return misuse(h, SQLITE_MISUSE, "no statement to prepare");
        }
        if (!blankTail(h->db, tail, sql + len))
        {
            sqlite3_finalize(st);
            return misuse(h, SQLITE_MISUSE, "more than one statement to prepare");
        }
        // The lowest free slot wins: with ids 0, 1 and 2 given out and 1 freed, the next statement
        // gets 1 and the one after it 3.
        std::size_t id = 0;
        while (id < h->statements.size() && h->statements[id] != nullptr)
        {
            ++id;
        }
        if (id == h->statements.size())
        {
            h->statements.push_back(nullptr);
        }
        h->statements[id] = st;
        succeeded(h);
        return static_cast<int>(id);
    }

    int plat_qdb_stmt_exec(plat_qdb_hdl_t* h, int stmtid, const void* values, uint32_t count)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        sqlite3_stmt* const st = statementOf(h, stmtid);
        if (st == nullptr || values != nullptr || count != 0u)
        {
            // The recorded values were meant for this call; left in place, they would reach the
            // next statement run.
            h->bindings.clear();
            return misuse(h, SQLITE_MISUSE, nullptr);
        }
        // Freed before the new result is made, so that its storage is back in the store when the
        // constructor below looks there.
        plat_qdb_freeresult(h->pending);
        h->pending = nullptr;
        sqlite3_reset(st);
        // Without this, a parameter with no newly recorded value would keep the one from the run
        // before; now it is NULL.
        sqlite3_clear_bindings(st);
        if (applyBindings(h, st) != 0)
        {
            sqlite3_clear_bindings(st);
            // No run has started, but the call counts as one for a waiting interrupt, which is
            // dropped here instead of stopping the next call.
            runEnded(h);
            return -1;
        }
        if (!runStarted(h))
        {
            return -1;
        }
        plat_qdb_result* const r = new plat_qdb_result(h->kept);
        int rc = sqlite3_step(st);
        // Columns only after the first step: a schema changed by another
        // connection makes SQLite prepare the statement again there.
        int const columns = sqlite3_column_count(st);
        r->nameColumns(columns);
        for (int c = 0; c < columns; ++c)
        {
            char const* const name = sqlite3_column_name(st, c);
            r->setName(c, name != nullptr ? name : "");
        }
        // An INSERT without returned rows skips the loop. Its empty result still becomes pending,
        // since it carries changes and rowid.
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st))
        {
            plat_qdb_result::Cell* const row = r->appendRow();
            for (int c = 0; c < columns; ++c)
            {
                copyCell(*r, row[c], st, c);
            }
        }
        runEnded(h);
        if (rc != SQLITE_DONE)
        {
            // The error is recorded before the reset, and the rows read so far are thrown away:
            // the caller gets the whole result or none.
            sqliteFailed(h);
            sqlite3_reset(st);
            delete r;
            return -1;
        }
        // Reset at once: the complete result needs no open read of the file.
        sqlite3_reset(st);
        h->changes = sqlite3_changes(h->db);
        r->changes = h->changes;
        r->rowid = sqlite3_last_insert_rowid(h->db);
        h->pending = r;
        succeeded(h);
        return 0;
    }

    int plat_qdb_stmt_free(plat_qdb_hdl_t* h, int stmtid)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        sqlite3_stmt* const st = statementOf(h, stmtid);
        if (st == nullptr)
        {
            return misuse(h, SQLITE_MISUSE, nullptr);
        }
        h->statements[static_cast<std::size_t>(stmtid)] = nullptr;
        // The return value would repeat the failure of the statement's last run, so it is not
        // looked at. A pending result stays valid, being a copy.
        sqlite3_finalize(st);
        succeeded(h);
        return 0;
    }

    int plat_qdb_binding(plat_qdb_hdl_t* h, int index, int type, const void* data, int length)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        // The upper end depends on the statement, which is not known yet; an index that is too
        // high fails in plat_qdb_stmt_exec.
        if (index < 1)
        {
            return misuse(h, SQLITE_RANGE, nullptr);
        }
        plat_qdb_hdl::Binding b{index, type, std::string()};
        switch (type)
        {
        case PLAT_QDB_INTEGER:
        case PLAT_QDB_FLOAT:
            if (data == nullptr || length != 8)
            {
                return misuse(h, SQLITE_MISUSE, nullptr);
            }
            b.bytes.assign(static_cast<char const*>(data), 8u);
            break;
        case PLAT_QDB_TEXT:
        case PLAT_QDB_BLOB:
            // Null data with length 0 is an empty text or blob. A negative length is an error, not
            // a request to read up to the NUL.
            if (length < 0 || (data == nullptr && length > 0))
            {
                return misuse(h, SQLITE_MISUSE, nullptr);
            }
            if (length > 0)
            {
                b.bytes.assign(static_cast<char const*>(data), static_cast<std::size_t>(length));
            }
            break;
        case PLAT_QDB_NULL:
            break;
        default:
            return misuse(h, SQLITE_MISMATCH, nullptr);
        }
        // Binding an index again replaces its value, so the last one wins. A rejected call has
        // returned by now and leaves the recorded values as they were.
        for (plat_qdb_hdl::Binding& old : h->bindings)
        {
            if (old.index == index)
            {
                old = b;
                succeeded(h);
                return 0;
            }
        }
        h->bindings.push_back(b);
        succeeded(h);
        return 0;
    }

    int plat_qdb_rowchanges(plat_qdb_hdl_t* h, plat_qdb_result_t* result)
    {
        if (result != nullptr)
        {
            return result->changes;
        }
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        return h->changes;
    }

    int64_t plat_qdb_last_insert_rowid(plat_qdb_hdl_t* h, plat_qdb_result_t* result)
    {
        // The result's figure was taken when its run ended; without a result SQLite is asked now,
        // so later inserts show.
        if (result != nullptr)
        {
            return result->rowid;
        }
        if (h == nullptr)
        {
            errno = EINVAL;
            return 0;
        }
        return sqlite3_last_insert_rowid(h->db);
    }

    int plat_qdb_interrupt(plat_qdb_hdl_t* h)
    {
        // Held through both steps below, so that a disconnect cannot close the database under
        // sqlite3_interrupt.
        std::lock_guard<std::mutex> lock(gLiveLock);
        if (h == nullptr || gLive.count(h) == 0u)
        {
            errno = EINVAL;
            return -1;
        }
        // Both steps are needed: sqlite3_interrupt stops a statement already stepping, and the
        // flag keeps the request for a run about to start.
        h->interrupted.store(true, std::memory_order_release);
        sqlite3_interrupt(h->db);
        return 0;
    }

    int64_t plat_qdb_sql_memory_used(plat_qdb_hdl_t* h)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        return sqlite3_memory_used();
    }

    int plat_qdb_sql_release_memory(plat_qdb_hdl_t* h, int bytes)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        return sqlite3_release_memory(bytes);
    }

    int64_t plat_qdb_sql_memory_highwater(plat_qdb_hdl_t* h, int reset)
    {
        if (h == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        // A non-zero reset sets the mark back to the present use; the value returned is the one
        // before that.
        return sqlite3_memory_highwater(reset);
    }

    plat_qdb_result_t* plat_qdb_getresult(plat_qdb_hdl_t* h)
    {
        if (h == nullptr || h->pending == nullptr)
        {
            errno = EINVAL;
            return nullptr;
        }
        plat_qdb_result* const r = h->pending;
        // Ownership passes to the caller: a second call gives null, and the next run no longer
        // frees this result.
        h->pending = nullptr;
        return r;
    }

    int plat_qdb_freeresult(plat_qdb_result_t* result)
    {
        // Deleting null does nothing, which plat_qdb_stmt_exec and plat_qdb_disconnect rely on
        // when no result is pending. Otherwise the destructor passes the storage on to the next
        // result.
        delete result;
        return 0;
    }

    int plat_qdb_rows(plat_qdb_result_t* result)
    {
        return result != nullptr ? result->rows : -1;
    }

    int plat_qdb_columns(plat_qdb_result_t* result)
    {
        return result != nullptr ? result->columns : -1;
    }

    const char* plat_qdb_column_name(plat_qdb_result_t* result, int col)
    {
        if (result == nullptr || col < 0 || col >= result->columns)
        {
            errno = EINVAL;
            return nullptr;
        }
        // Points into the result and lasts until that is freed.
        return result->name(col).c_str();
    }

    int plat_qdb_column_index(plat_qdb_result_t* result, const char* name)
    {
        if (result != nullptr && name != nullptr)
        {
            for (int i = 0; i < result->columns; ++i)
            {
                // Compares exactly, case included, and the first match wins: if columns 0 and 1
                // are both named id, the answer is 0.
                if (result->name(i) == name)
                {
                    return i;
                }
            }
        }
        errno = EINVAL;
        return -1;
    }

    void* plat_qdb_cell(plat_qdb_result_t* result, int row, int col)
    {
        plat_qdb_result::Cell* const cell = result != nullptr ? result->cell(row, col) : nullptr;
        if (cell == nullptr)
        {
            errno = EINVAL;
            return nullptr;
        }
        switch (cell->type)
        {
        // Errno is left alone here, whereas a bad index sets EINVAL; plat_qdb_cell_type tells the
        // two kinds of null apart.
        case PLAT_QDB_NULL:
            return nullptr;
        case PLAT_QDB_INTEGER:
        case PLAT_QDB_FLOAT:
            return cell->number;
        default:
            return cell->bytes;
        }
    }

    int plat_qdb_cell_type(plat_qdb_result_t* result, int row, int col)
    {
        plat_qdb_result::Cell* const cell = result != nullptr ? result->cell(row, col) : nullptr;
        if (cell == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        return cell->type;
    }

    int plat_qdb_cell_length(plat_qdb_result_t* result, int row, int col)
    {
        plat_qdb_result::Cell* const cell = result != nullptr ? result->cell(row, col) : nullptr;
        if (cell == nullptr)
        {
            errno = EINVAL;
            return -1;
        }
        // For the length of a text without its NUL a caller subtracts 1, but not for the other
        // types.
        return static_cast<int>(cell->length);
    }
}
