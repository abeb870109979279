/*
 * Wraps the dynamic loader: open keeps one library handle, loadFunc looks up symbols in it, and
 * close drops it. Failures are left as text in m_error, which is null after a success.
 */
#include <communication/DynLib.hpp>

#include <dlfcn.h>

#include <cstdio>

namespace communication
{

void DynLib::keepError()
{
    // The text belongs to the loader and later calls may replace it, hence the copy.
    const char* text = dlerror();
    if (!text)
    {
        m_error = nullptr;
        return;
    }
    snprintf(m_errorText, sizeof m_errorText, "%s", text);
    m_error = m_errorText;
}

void DynLib::open(const char* path)
{
    if (m_handle)
    {
        return;
    }
    snprintf(m_pathText, sizeof m_pathText, "%s", path ? path : "");
    m_path = m_pathText;
    // Clears any older error, so that keepError reports only this dlopen.
    dlerror();
    m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m_handle)
    {
        m_error = nullptr;
        return;
    }
    keepError();
    if (!m_error)
    {
        snprintf(m_errorText, sizeof m_errorText, "%s: cannot be loaded", m_path);
        m_error = m_errorText;
    }
}

void* DynLib::loadFunc(const char* name)
{
    if (!m_handle)
    {
        snprintf(m_errorText, sizeof m_errorText, "%s: no library is open", name ? name : "");
        m_error = m_errorText;
        return nullptr;
    }
    dlerror();
    void* address = dlsym(m_handle, name);
    keepError();
    // A symbol may resolve to null without any loader error, so a message is made up for it.
    if (!address && !m_error)
    {
        snprintf(m_errorText, sizeof m_errorText, "%s: null symbol", name ? name : "");
        m_error = m_errorText;
    }
    return address;
}

void DynLib::close()
{
    if (m_handle)
    {
        dlclose(m_handle);
        m_handle = nullptr;
    }
    m_pathText[0] = '\0';
    m_path = m_pathText;
}

} // namespace communication
