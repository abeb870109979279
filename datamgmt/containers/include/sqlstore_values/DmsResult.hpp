#ifndef SQLSTORE_VALUES_DMSRESULT_HPP
#define SQLSTORE_VALUES_DMSRESULT_HPP

// The result of every data-management operation: a code and a text.
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZyString.hpp>

namespace Dms
{
// Codes below 50 are the database engine's own result codes, passed on
// unchanged; the codes from 50 up are this system's.
enum ErrorCode : int
{
    OK = 0,
    SQL_ERROR = 1,
    SQL_INTERNAL = 2,
    SQL_PERM = 3,
    SQL_ABORT = 4,
    SQL_BUSY = 5,
    SQL_LOCKED = 6,
    SQL_NOMEM = 7,
    SQL_READONLY = 8,
    SQL_INTERRUPT = 9,
    SQL_IOERR = 10,
    SQL_CORRUPT = 11,
    SQL_NOTFOUND = 12,
    SQL_FULL = 13,
    SQL_CANTOPEN = 14,
    SQL_PROTOCOL = 15,
    SQL_EMPTY = 16,
    SQL_SCHEMA = 17,
    SQL_TOOBIG = 18,
    SQL_CONSTRAINT = 19,
    SQL_MISMATCH = 20,
    SQL_MISUSE = 21,
    SQL_NOLFS = 22,
    SQL_AUTH = 23,
    SQL_FORMAT = 24,
    SQL_RANGE = 25,
    SQL_NOTADB = 26,
    SQL_NOTICE = 27,
    SQL_WARNING = 28,

    DATABASE_NOT_OPEN = 50,
    DATABASE_ALREADY_OPEN = 51,
    STATEMENT_NOT_SINGLE = 52,
    ACTION_DATABASE_CLOSED = 53,
    TRANSACTION_ALREADY_STARTED = 54,
    NO_COLLATION = 55,
    LOCALE_NOT_CHANGED = 56,
    NOT_FOUND = 57,
    NO_STARTUP_SCRIPT_RESULT = 58,
    STARTUP_SCRIPT_RUNNING = 59,
    TRANSACTION_NOT_OPEN = 60,
    JOB_NOT_STARTED = 63,
    BACKUP_COPY_FAILED = 64,
    BACKUP_NOT_AVAILABLE = 65,
    ABORTED_BY_USER = 67,
    CANCELED_BY_USER = 69,
    CANCEL_FAILED = 70,
    JOB_ALREADY_COMPLETED = 71,
    OTHER_TRANSACTION_RUNNING = 72,
    DATABASE_CORRUPTED = 73,
    DATABASE_REPLACED = 74,
    INTEGRITY_CHECK_FAILED = 75,
    CHECK_FILE_FAILED = 76,
    EMPTY_COMMAND = 77,
    CATALOG_ENTRY_MISSING = 78,
    BINDING_FAILED = 79,
    PARAMETER_COUNT_MISMATCH = 80,
    LOAD_FAILED = 81,
    SAVE_FAILED = 82,
    SERVICE_UNAVAILABLE = 83
};
} // namespace Dms

class CDmsResult
{
public:
    CDmsResult() : mCode(Dms::OK) {}
    CDmsResult(int code, CZyString const& text) : mCode(code), mText(text) {}
    CDmsResult(Dms::ErrorCode code, CZyString const& text) : mCode(code), mText(text) {}
    CDmsResult(CDmsResult const& other) : mCode(other.mCode), mText(other.mText) {}
    CDmsResult& operator=(CDmsResult const& other)
    {
        mCode = other.mCode;
        mText = other.mText;
        return *this;
    }

    int getCode() const { return mCode; }
    CZyString const& getText() const { return mText; }
    bool isOk() const { return mCode == Dms::OK; }

private:
    int mCode;
    CZyString mText;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CDmsResult& result);
};

// i32 code, then the text.
IZyOStream& operator<<(IZyOStream& stream, CDmsResult const& result);
IZyIStream const& operator>>(IZyIStream const& stream, CDmsResult& result);

#endif
