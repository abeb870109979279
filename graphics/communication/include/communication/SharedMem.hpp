// One named shared-memory object of the world, mapped and counted: the use
// count in the object's first word says who unlinks the name (the last closer).
#pragma once

#include <cstdint>

namespace communication
{

class SharedMem
{
public:
    // Longest name accepted (without the leading '/' and the id).
    static constexpr uint32_t kMaxName = 240;
    // Bytes before the caller's data: the use count and padding, so that the
    // data keeps the alignment of the platform objects placed in it.
    static constexpr uint32_t kDataOffset = 8;
    // The mapped length is the caller's size plus this.
    static constexpr uint32_t kExtra = 12;

    SharedMem();
    ~SharedMem();
    SharedMem(const SharedMem&) = delete;
    SharedMem& operator=(const SharedMem&) = delete;

    // Maps "/" + name (+ "_" + id when id is not 0) with size bytes for the
    // caller, creating it when missing (mode 0660).
    bool open(const char* name, uint32_t id, uint32_t size);
    // True when this was the last user and the name is gone.
    bool close();
    // Forgets the fields without touching the object: for a record found in
    // memory that another process wrote.
    void clear();

    // The caller's data, null when not mapped.
    void* data() const { return m_data ? static_cast<uint8_t*>(m_data) + kDataOffset : nullptr; }
    bool isOpen() const { return m_mapped != nullptr; }
    bool created() const { return m_created != 0; }
    const char* name() const { return m_name; }
    uint32_t mappedLength() const { return m_length; }
    // Current number of openers, 0 when not mapped.
    uint32_t useCount() const;

private:
    bool openWithSize(uint32_t size);

    char m_name[256];
    int m_fd; // -1 when not open
    void* m_mapped;
    void* m_data; // the mapping rounded up to 8 bytes: the use count
    uint32_t m_length;
    uint8_t m_created;
};

} // namespace communication
