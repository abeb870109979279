// The server of a block queue: selects the connections that committed work
// and exchanges 2048-byte blocks with them.
#pragma once

#include <communication/BlockShmemServerIo.hpp>
#include <communication/SharedMem.hpp>

namespace communication
{

class BlockShmemServer
{
public:
    BlockShmemServer();
    ~BlockShmemServer();
    BlockShmemServer(const BlockShmemServer&) = delete;
    BlockShmemServer& operator=(const BlockShmemServer&) = delete;

    bool open(const char* name);
    void close();
    bool isOpen() const { return m_header != nullptr; }

    uint32_t selectId();
    BlockShmemClientIo* select();
    void* popMessage(BlockShmemClientIo* connection);
    void* getMessage(BlockShmemClientIo* connection);
    bool pushMessage(BlockShmemClientIo* connection, void* block);
    void* allocateMessage(BlockShmemClientIo* connection);
    void releaseMessage(BlockShmemClientIo* connection, void* block);

    BlockShmemServerIo* header() const { return m_header; }

private:
    SharedMem m_shm;
    BlockShmemServerIo* m_header;
};

} // namespace communication
