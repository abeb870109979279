#ifndef SQLSTORED_SQLTRACEWRITER_HPP
#define SQLSTORED_SQLTRACEWRITER_HPP

// Where the connection's SQL trace and profile hooks send what SQLite runs.
class ISqlTraceWriter
{
public:
    virtual ~ISqlTraceWriter() {}
    // The statement text as SQLite runs it.
    virtual void trace(char const* sql) = 0;
};

class ISqlProfileWriter
{
public:
    virtual ~ISqlProfileWriter() {}
    // A finished statement and its run time.
    virtual void profile(char const* sql, unsigned long long nanoseconds) = 0;
};

#endif
