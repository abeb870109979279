// A client of a block-queue server: one connection, its blocks and queues in
// a shared object of its own.
#pragma once

#include <communication/BlockShmemServerIo.hpp>
#include <communication/SharedMem.hpp>

#include <cstdint>

namespace communication
{

class BlockShmemClient
{
public:
    BlockShmemClient();
    ~BlockShmemClient();
    BlockShmemClient(const BlockShmemClient&) = delete;
    BlockShmemClient& operator=(const BlockShmemClient&) = delete;

    bool open(const char* serverName);
    void close();
    bool isOpen() const { return m_connection != nullptr; }

    void* allocateMessage();
    void releaseMessage(void* block);
    bool pushMessage(void* block);
    void commit();
    void* popMessage();
    void* getMessage();

    uint32_t id() const { return m_id; }
    void setId(uint32_t id) { m_id = id; }
    BlockShmemClientIo* connection() const { return m_connection; }

private:
    uint32_t m_id;
    SharedMem m_serverShm;
    SharedMem m_connectionShm;
    BlockShmemServerIo* m_header;
    BlockShmemClientIo* m_connection;
};

} // namespace communication
