// The board's transaction log: one line per transaction,
//   <seq> <monotonic ns> <kind> <path> <fields>
// with byte fields as upper-case hex pairs, and runs over 64 bytes written
// as "len=N crc=XXXXXXXX head=<first 16 bytes>" (CRC-32 as zlib's).
//
// Lines go into the file through a shared mapping (a write(2) per line on
// ext4 costs 2-3 us, most of a transfer's time): other processes read them
// at once, but while the board runs the file ends in zero bytes past the
// last line (LogReader stops there); closing the log cuts them off.
#pragma once

#include <devsim/Bytes.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace devsim
{

class TransactionLog
{
public:
    // Runs longer than this are summarised.
    static constexpr size_t kFullRun = 64;
    static constexpr size_t kHead = 16;
    // The most a log holds; later lines are dropped.
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    TransactionLog() = default;
    ~TransactionLog();
    TransactionLog(const TransactionLog&) = delete;
    TransactionLog& operator=(const TransactionLog&) = delete;

    // "<node dir>/devsim/<board>.log" of this process's node.
    static std::string defaultPath(const std::string& board);

    // Starts a fresh log at path (directories made, file truncated): 0 or errno.
    int open(const std::string& path);
    void close();
    bool isOpen() const;
    const std::string& path() const { return m_path; }

    // Appends one line; fields may be empty. Lines of a closed log are dropped.
    void write(const std::string& kind, const std::string& path, const std::string& fields);

    // A byte field: "name=HEX", or "name=len=N crc=XXXXXXXX head=HEX16" for
    // runs over kFullRun bytes.
    static std::string bytes(const char* name, const uint8_t* data, size_t n);
    static std::string bytes(const char* name, const Bytes& b) { return bytes(name, b.data(), b.size()); }
    // "name=XXXXXXXX" (8 upper-case hex digits), "name=XX" (2 digits).
    static std::string hex32(const char* name, uint32_t v);
    static std::string hex8(const char* name, uint8_t v);

private:
    bool reserve(size_t end); // file and mapping hold `end` bytes

    mutable std::mutex m_mu;
    int m_fd = -1;
    uint64_t m_seq = 0;
    std::string m_path;
    char* m_map = nullptr;
    size_t m_len = 0;      // bytes of lines
    size_t m_fileSize = 0; // the file's size (zero bytes past m_len)
    std::string m_line;
};

} // namespace devsim
