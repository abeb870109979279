"""What the generators share: reading a TOML description, the refusal that
names the file and the entry, C++ identifier checks and writing outputs
that keep their time when unchanged."""

import os
import re
import tomllib

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t
char32_t class compl const constexpr const_cast continue decltype default delete do double dynamic_cast
else enum explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register reinterpret_cast return
short signed sizeof static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq""".split())


class Refused(Exception):
    pass


def is_identifier(name):
    return isinstance(name, str) and bool(IDENT.match(name)) and name not in CXX_KEYWORDS


def read_toml(path):
    """The parsed description; Refused naming the file when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except OSError as e:
        raise Refused("%s: cannot read: %s" % (os.path.basename(path), e.strerror))
    except tomllib.TOMLDecodeError as e:
        raise Refused("%s: not a valid description: %s" % (os.path.basename(path), e))


def write_files(d, files):
    for name, text in files.items():
        path = os.path.join(d, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:  # unchanged files keep their time, so users do not rebuild
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
