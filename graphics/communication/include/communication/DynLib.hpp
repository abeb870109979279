// A library loaded at run time.
#pragma once

namespace communication
{

class DynLib
{
public:
    DynLib() = default;
    ~DynLib() { close(); }
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Loads path with immediate binding and local symbols; nothing when a
    // library is already open. On failure the loader's text is kept.
    void open(const char* path);
    // The symbol's address or null (error() then tells why).
    void* loadFunc(const char* name);
    void close();

    bool isOpen() const { return m_handle != nullptr; }
    void* handle() const { return m_handle; }
    // The loader's last error text, null after a success.
    const char* error() const { return m_error; }
    const char* path() const { return m_path; }

private:
    void keepError();

    void* m_handle = nullptr;
    const char* m_error = nullptr;
    const char* m_path = "";
    char m_errorText[512] = {};
    char m_pathText[4096] = {};
};

} // namespace communication
