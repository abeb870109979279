// Reads a board's transaction log back (tests, tools).
#pragma once

#include <devsim/Bytes.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devsim
{

struct LogRecord
{
    uint64_t seq = 0;
    int64_t ns = 0;
    std::string kind;
    std::string path;
    // "key=value" tokens in order; a summarised run keeps its three parts in
    // one value ("len=100 crc=58C932F5 head=0001...").
    std::vector<std::pair<std::string, std::string>> fields;
    // Everything after the path, as written (the text of a mark).
    std::string rest;

    // The line without its sequence number and time: the part that is the
    // same in every run.
    std::string text() const;
    // The value of key, or nullptr.
    const std::string* field(const std::string& key) const;
    // A field of full hex bytes; false when absent, summarised or not hex.
    bool bytes(const std::string& key, Bytes& out) const;
};

class LogReader
{
public:
    explicit LogReader(std::string path);

    // One line; false when it is not of the log's form.
    static bool parse(const std::string& line, LogRecord& out);

    // Every record of the file.
    std::vector<LogRecord> readAll() const;
    // The records written since the last call (from the start on the first).
    std::vector<LogRecord> readNew();

private:
    std::string m_path;
    uint64_t m_offset = 0;
    std::string m_partial;
    std::string m_first; // the first line seen: another one means a fresh log
};

} // namespace devsim
