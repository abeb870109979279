// The buffers the decoder writes its pictures into: NV12 buffers of the
// screen window (or plain memory in tests), lent out from a free list.
// The pool node's address is the buffer's id.
#pragma once

#include <cstdint>

// One buffer of the window. The chroma plane lies in the same mapping as the
// luma plane, (chromaPhys - lumaPhys) bytes behind it.
struct SDisplayBuffer
{
    uint8_t* pointer = nullptr;
    uint64_t lumaPhys = 0;
    uint64_t chromaPhys = 0;
    int stride = 0;
    int width = 0;
    int height = 0;
    void* handle = nullptr;
};

struct SDisplayBufferNode
{
    uint8_t* pointer = nullptr;
    uint64_t lumaPhys = 0;
    uint64_t chromaPhys = 0;
    SDisplayBuffer* record = nullptr;
    SDisplayBufferNode* next = nullptr;

    uint8_t* chroma() const { return pointer + (chromaPhys - lumaPhys); }
};

// Who makes the buffers: the display's window, or memory in tests.
class IDisplayBufferSource
{
public:
    virtual ~IDisplayBufferSource() = default;
    // Fills count records with buffers of width x height: 0 or errno.
    virtual int allocateBuffers(int width, int height, int count, SDisplayBuffer* records) = 0;
    // Gives back what allocateBuffers made.
    virtual void freeBuffers(SDisplayBuffer* records, int count) = 0;
};

class CDisplayBufferPool
{
public:
    explicit CDisplayBufferPool(IDisplayBufferSource& source) : m_source(source) {}
    ~CDisplayBufferPool() { release(); }
    CDisplayBufferPool(const CDisplayBufferPool&) = delete;
    CDisplayBufferPool& operator=(const CDisplayBufferPool&) = delete;

    // count buffers of width x height, every node free: true on success.
    bool allocate(int width, int height, int count);
    void release();

    // A free node, or nullptr.
    SDisplayBufferNode* pop();
    void push(SDisplayBufferNode* node);
    bool empty() const { return m_free == nullptr; }
    int count() const { return m_count; }
    int freeCount() const;
    SDisplayBuffer* records() const { return m_records; }

private:
    IDisplayBufferSource& m_source;
    SDisplayBuffer* m_records = nullptr;
    SDisplayBufferNode* m_nodes = nullptr;
    SDisplayBufferNode* m_free = nullptr;
    int m_count = 0;
};
