#ifndef COREKIT_ZYPATH_HPP
#define COREKIT_ZYPATH_HPP

// A file system path: one CZyString, taken as given (no canonical form unless
// asked for, "." and ".." are kept). Positions count characters. Streamed
// exactly as its string.
#include <corekit/ZyString.hpp>

class IZyIStream;
class IZyOStream;

class CZyPath
{
public:
    // The platform's path buffer; valid paths have 1 to sMaxLength - 1 characters.
    static const unsigned int sMaxLength = 1024;

    CZyPath() {}
    CZyPath(char const* text) : mText(text) {}
    CZyPath(CZyString const& text) : mText(text) {}

    CZyPath& operator=(CZyPath const& other);
    CZyPath& operator=(CZyString const& text);

    bool isValid() const;
    CZyString getString() const { return mText; }
    CZyString getOSSpecific() const { return mText; }
    // The text's bytes, for handing to the platform.
    char const* c_str() const { return mText.getBuffer(); }

    // "\\" becomes "/" in place.
    static void convertSeparators(char* text);
    static void setSimulationRoot(char const* root);

    // Runs of "/" become one; a trailing "/" goes unless the text is "/".
    static CZyString canonify(CZyString const& text);
    CZyPath& canonify();

    CZyString getLeaf() const;
    CZyString getBranch() const;
    // Canonifies this path in place, then tests for "/" or a drive "X:".
    bool isRoot() const;

    // Compare canonical forms; the left-hand path is canonified in place.
    bool operator==(CZyPath const& other) const;
    bool operator!=(CZyPath const& other) const { return !(*this == other); }

    CZyPath& operator/=(char const* other);
    CZyPath& operator/=(CZyPath const& other);

private:
    // Position of the slash before the last component, or 0.
    unsigned int lastComponentSearch() const;

    mutable CZyString mText;
};

// "%s/%s"; the empty path when the result would not fit in sMaxLength bytes.
CZyPath operator/(CZyPath const& left, CZyPath const& right);
CZyPath operator/(CZyPath const& left, char const* right);

IZyOStream& operator<<(IZyOStream& stream, CZyPath const& path);
IZyIStream const& operator>>(IZyIStream const& stream, CZyPath& path);

#endif
