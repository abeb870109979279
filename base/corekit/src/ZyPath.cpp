#include <corekit/ZyPath.hpp>

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>

// '/' is ASCII and never part of a UTF-8 sequence, so the byte-wise work
// below gives the same result as working on characters.

CZyPath& CZyPath::operator=(CZyPath const& other)
{
    if (&other != this && !(mText == other.mText))
    {
        mText = other.mText;
    }
    return *this;
}

CZyPath& CZyPath::operator=(CZyString const& text)
{
    if (!(mText == text))
    {
        mText = text;
    }
    return *this;
}

bool CZyPath::isValid() const
{
    const unsigned int n = mText.getLength();
    return n >= 1 && n < sMaxLength;
}

void CZyPath::convertSeparators(char* text)
{
    if (text == nullptr)
    {
        return;
    }
    for (; *text != '\0'; ++text)
    {
        if (*text == '\\')
        {
            *text = '/';
        }
    }
}

void CZyPath::setSimulationRoot(char const*) {}

CZyString CZyPath::canonify(CZyString const& text)
{
    // Texts beyond the platform's buffer have no canonical form: unchanged.
    if (text.getLength() >= sMaxLength)
    {
        return text;
    }
    const char* in = text.getBuffer();
    const unsigned int n = text.getByteLength();
    char out[4 * sMaxLength + 1];
    unsigned int len = 0;
    char previous = '\0';
    for (unsigned int i = 0; i < n; ++i)
    {
        if (in[i] == '/' && previous == '/')
        {
            continue;
        }
        previous = in[i];
        out[len++] = in[i];
    }
    if (len > 1 && out[len - 1] == '/')
    {
        --len;
    }
    if (len == n)
    {
        return text; // already canonical: share the block
    }
    return CZyString(out, len);
}

CZyPath& CZyPath::canonify()
{
    *this = canonify(mText);
    return *this;
}

unsigned int CZyPath::lastComponentSearch() const
{
    const char* s = mText.getBuffer();
    unsigned int i = mText.getByteLength() - 1;
    while (i > 0 && s[i] == '/')
    {
        --i;
    }
    if (s[i] == '/')
    {
        return 0; // slashes only
    }
    while (i > 0 && s[i] != '/')
    {
        --i;
    }
    return i;
}

CZyString CZyPath::getLeaf() const
{
    if (!isValid())
    {
        return CZyString();
    }
    const char* s = mText.getBuffer();
    const unsigned int n = mText.getByteLength();
    unsigned int i = lastComponentSearch();
    while (i < n && s[i] == '/')
    {
        ++i;
    }
    return CZyString(s + i, n - i);
}

CZyString CZyPath::getBranch() const
{
    if (!isValid())
    {
        return CZyString();
    }
    const char* s = mText.getBuffer();
    const unsigned int at = lastComponentSearch();
    if (at != 0)
    {
        return CZyString(s, at);
    }
    return s[0] == '/' ? CZyString("/") : CZyString();
}

bool CZyPath::isRoot() const
{
    mText = canonify(mText);
    const char* s = mText.getBuffer();
    if (std::strcmp(s, "/") == 0)
    {
        return true;
    }
    return mText.getLength() < 4 && mText.getByteLength() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) != 0 &&
           s[1] == ':';
}

bool CZyPath::operator==(CZyPath const& other) const
{
    mText = canonify(mText);
    return mText == canonify(other.mText);
}

CZyPath& CZyPath::operator/=(char const* other)
{
    *this = *this / other;
    return *this;
}

CZyPath& CZyPath::operator/=(CZyPath const& other)
{
    *this = *this / other;
    return *this;
}

CZyPath operator/(CZyPath const& left, char const* right)
{
    char buffer[CZyPath::sMaxLength];
    const int n = std::snprintf(buffer, sizeof buffer, "%s/%s", left.c_str(), right != nullptr ? right : "");
    if (n < 0 || n >= static_cast<int>(sizeof buffer))
    {
        return CZyPath();
    }
    return CZyPath(buffer);
}

CZyPath operator/(CZyPath const& left, CZyPath const& right)
{
    return left / right.c_str();
}

IZyOStream& operator<<(IZyOStream& stream, CZyPath const& path)
{
    return stream << path.getString();
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyPath& path)
{
    CZyString text;
    stream >> text;
    path = text;
    return stream;
}
