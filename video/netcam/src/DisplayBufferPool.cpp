#include <netcam/DisplayBufferPool.hpp>

#include <new>

bool CDisplayBufferPool::allocate(int width, int height, int count)
{
    release();
    if (count <= 0)
        return false;
    m_records = new (std::nothrow) SDisplayBuffer[count];
    m_nodes = new (std::nothrow) SDisplayBufferNode[count];
    if (!m_records || !m_nodes || m_source.allocateBuffers(width, height, count, m_records) != 0)
    {
        delete[] m_records;
        delete[] m_nodes;
        m_records = nullptr;
        m_nodes = nullptr;
        return false;
    }
    m_count = count;
    for (int i = 0; i < count; ++i)
    {
        SDisplayBufferNode& n = m_nodes[i];
        n.pointer = m_records[i].pointer;
        n.lumaPhys = m_records[i].lumaPhys;
        n.chromaPhys = m_records[i].chromaPhys;
        n.record = &m_records[i];
        n.next = m_free;
        m_free = &n;
    }
    return true;
}

void CDisplayBufferPool::release()
{
    if (m_records)
        m_source.freeBuffers(m_records, m_count);
    delete[] m_records;
    delete[] m_nodes;
    m_records = nullptr;
    m_nodes = nullptr;
    m_free = nullptr;
    m_count = 0;
}

SDisplayBufferNode* CDisplayBufferPool::pop()
{
    SDisplayBufferNode* n = m_free;
    if (n)
    {
        m_free = n->next;
        n->next = nullptr;
    }
    return n;
}

void CDisplayBufferPool::push(SDisplayBufferNode* node)
{
    if (!node)
        return;
    node->next = m_free;
    m_free = node;
}

int CDisplayBufferPool::freeCount() const
{
    int n = 0;
    for (SDisplayBufferNode* p = m_free; p; p = p->next)
        ++n;
    return n;
}
