/*
 * Checks CZyString from the outside: its text, its two lengths (bytes and code points), the
 * sharing of its blocks, and its forms in streams. A string points at the text inside a counted
 * block, so the helpers step back from the text to read the reference count and capacity directly.
 * Many tests keep a second string on the same block while the first is changed, which shows both
 * the result and that the other holder is untouched. Tests that provoke assertions hold a
 * CAssertCapture around the calls and compare the reports after take().
 */
#include <corekit/ZyString.hpp>

#include <corekit/ZyByteStream.hpp>
#include <plat/test/World.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace ZyStreamTest;

namespace
{
// The block header lies in front of the text (text at offset 17).
std::uint32_t headerField(CZyString const& s, int offset)
{
    // Copied out byte by byte, so no aligned or typed access to the block is assumed. This is a
    // plain read: use it only while no other thread can change the count.
    std::uint32_t v;
    std::memcpy(&v, s.getBuffer() - 17 + offset, sizeof v);
    return v;
}
std::uint32_t refCountOf(CZyString const& s)
{
    return headerField(s, 0);
}
std::uint32_t capacityOf(CZyString const& s)
{
    return headerField(s, 4);
}

std::string str(CZyString const& s)
{
    // Built from the stored byte length rather than up to the NUL, so a wrong length or a NUL
    // inside the text shows up in a comparison.
    return std::string(s.getBuffer(), s.getByteLength());
}

unsigned int offsetOf(CZyString const& s, CZyString::const_iterator const& it)
{
    // Counts bytes, not code points: behind one euro sign the offset is 3.
    return static_cast<unsigned int>(it.getPtr() - s.getBuffer());
}

// a, e-acute, euro sign, U+1D11E: 1 + 2 + 3 + 4 bytes.
char const* const sMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
} // namespace

TEST(ZyString, EmptyFormsShareTheStaticBlock)
{
    // The cast picks the constructor for char text, since there is one for unsigned int sequences
    // as well.
    CZyString const fromNull(static_cast<char const*>(nullptr));
    CZyString const fromEmpty("");
    CZyString const byDefault;
    for (CZyString const* s : {&fromNull, &fromEmpty, &byDefault, &CZyString::null})
    {
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->getBuffer()[0], '\0');
        EXPECT_EQ(s->getBufferLength(), 1u);
        EXPECT_EQ(s->getBuffer(), CZyString::null.getBuffer());
    }
    {
        // The inner scope destroys all eight copies before the count is read, so both taking and
        // releasing the empty block have happened by then.
        CZyString copies[8];
        for (CZyString& c : copies)
        {
            c = fromEmpty;
        }
    }
    // Never treated as owned and never freed.
    EXPECT_GE(refCountOf(CZyString::null), 2u);
    EXPECT_EQ(fromEmpty, byDefault);
}

TEST(ZyString, CodePointsAndBytesOfMixedWidthText)
{
    CZyString s(sMixed);
    EXPECT_EQ(s.getLength(), 4u);
    EXPECT_EQ(s.getByteLength(), 10u);
    // The buffer length includes the NUL: 1 + 2 + 3 + 4 = 10 bytes of text, plus one.
    EXPECT_EQ(s.getBufferLength(), 11u);
    EXPECT_EQ(s[0], 0x61u);
    EXPECT_EQ(s[1], 0xE9u);
    EXPECT_EQ(s[2], 0x20ACu);
    EXPECT_EQ(s[3], 0x1D11Eu);
    EXPECT_EQ(str(s.getRight(2u)), "\xE2\x82\xAC\xF0\x9D\x84\x9E");
    EXPECT_EQ(str(s.getLeft(2u)), "a\xC3\xA9");

    std::vector<std::uint32_t> forward;
    for (CZyString::const_iterator it = s.getStart(); it != s.getEnd(); ++it)
    {
        forward.push_back(*it);
    }
    EXPECT_EQ(forward, (std::vector<std::uint32_t>{0x61u, 0xE9u, 0x20ACu, 0x1D11Eu}));

    CZyString::const_iterator back = s.getEnd();
    --back;
    EXPECT_EQ(*back, 0x1D11Eu);
    // Steps are code points of any width: from the fourth character two back is the second,
    // although that crosses 3 + 2 bytes.
    back += -2;
    EXPECT_EQ(*back, 0xE9u);
    back += -5; // stops on the first character
    EXPECT_EQ(back, s.getStart());
    CZyString::const_iterator fwd = s.getStart();
    fwd += 10; // stops at the NUL
    EXPECT_EQ(fwd, s.getEnd());
    // The distance between iterators is in code points too, hence 4 and not 10, and it is signed.
    EXPECT_EQ(s.getEnd() - s.getStart(), 4);
    EXPECT_EQ(s.getStart() - s.getEnd(), -4);
    CZyString::const_iterator post = s.getStart();
    EXPECT_EQ(*(post++), 0x61u);
    EXPECT_EQ(*post, 0xE9u);

    s.truncate(2u);
    EXPECT_EQ(str(s), "a\xC3\xA9");
    EXPECT_EQ(s.getByteLength(), 3u);
    EXPECT_EQ(s.getLength(), 2u);
}

TEST(ZyString, BadUtf8IsCutAtTheFirstBadSequence)
{
    struct Case
    {
        char const* bytes;
        unsigned int n;
        unsigned int keptBytes;
        unsigned int count;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xC3c"
    // would be one escape, not two bytes. In the first row the lead byte at offset 2 wants a
    // continuation byte and meets 'c', so 2 bytes and 2 code points stay, and the valid 'c' goes
    // as well.
    Case const cases[] = {
        {"ab\xC3"
         "c",
         4, 2, 2},                             // lead byte followed by ASCII
        {"\xF8\x88\x80\x80\x80", 5, 5, 1},     // 5-byte lead accepted
        {"\xFC\x84\x80\x80\x80\x80", 6, 6, 1}, // 6-byte lead accepted
        {"x\xFE", 2, 1, 1},                    // invalid lead byte
        {"\x80"
         "abc",
         4, 0, 0},                         // continuation byte as lead
        {"a\xE2\x82", 3, 1, 1},            // sequence cut by the end
        {"\xC3\xA9\xF0\x9D\x84", 5, 2, 1}, // 4-byte sequence cut by the end
        {"b\xC3\xC3", 3, 1, 1},            // a lead byte is no continuation byte
        {"\xE2\x82\xFF", 3, 0, 0},         // neither is 0xFF
    };
    for (Case const& c : cases)
    {
        CZyString const s(c.bytes, c.n);
        EXPECT_EQ(s.getByteLength(), c.keptBytes) << c.bytes;
        EXPECT_EQ(s.getLength(), c.count) << c.bytes;
        // Reads up to the NUL, so this also proves that the terminator was put right at the cut.
        EXPECT_EQ(std::string(s.getBuffer()), std::string(c.bytes, c.keptBytes));

        // Appending checks only the new bytes and cuts only those; the "z" already there has to
        // survive even when nothing of the addition is kept.
        CZyString appended("z");
        appended.append(c.bytes, c.n);
        EXPECT_EQ(appended.getByteLength(), 1u + c.keptBytes);
        EXPECT_EQ(appended.getLength(), 1u + c.count);
    }
}

TEST(ZyString, LongTextsStopAtTheSameByteAtEveryOffset)
{
    // Runs of ASCII are checked a word at a time: a stop in or after one.
    struct Case
    {
        char const* what;
        std::string insert;
        unsigned int extraBytes; // kept of the insert
        unsigned int extraCount;
        bool cut;
    };
    // DEL is the highest one-byte code, so it must pass as ordinary text, while 0x80, one above
    // it, must stop the scan.
    Case const cases[] = {
        {"two-byte sequence", "\xC3\xA9", 2, 1, false},
        {"NUL", std::string(1, '\0'), 0, 0, true},
        {"invalid lead byte", "\xFF", 0, 0, true},
        {"continuation byte as lead", "\x80", 0, 0, true},
        {"DEL", "\x7F", 1, 1, false},
    };
    for (Case const& c : cases)
    {
        // Offsets 0 to 20 put the insert at every position of an eight-byte word and behind up to
        // two full words.
        for (unsigned int at = 0; at <= 20u; ++at)
        {
            // With the two-byte sequence at offset 3 the text has 3 + 2 + 20 = 25 bytes and 24
            // code points. With a cut only the 3 leading bytes remain.
            std::string const text = std::string(at, 'a') + c.insert + std::string(20u, 'b');
            CZyString const s(text.data(), static_cast<unsigned int>(text.size()));
            unsigned int const tail = c.cut ? 0u : 20u;
            EXPECT_EQ(s.getByteLength(), at + c.extraBytes + tail) << c.what << " at " << at;
            EXPECT_EQ(s.getLength(), at + c.extraCount + tail) << c.what << " at " << at;
            // A formatted text reaches the check whole, a NUL included.
            CZyString f;
            // "%c" passes just the first byte of the insert. For the two-byte sequence that leaves
            // a lone lead byte in front of 'b', so the text ends there, which is why the expected
            // values below depend on the insert's size.
            f.format("%s%c%s", std::string(at, 'a').c_str(), c.insert[0], std::string(20u, 'b').c_str());
            unsigned int const single = c.insert.size() == 1u ? c.extraBytes : 0u;
            unsigned int const formattedTail = c.insert.size() == 1u ? tail : 0u;
            EXPECT_EQ(f.getByteLength(), at + single + formattedTail) << c.what << " formatted at " << at;
        }
    }
}

TEST(ZyString, BadUtf8IsLoggedOncePerOperation)
{
    plat::test::World world;
    // The world is entered before the string is built, because the record is expected from the
    // constructor itself.
    world.enableSlog("local");
    world.enter("local");
    // There are two bad places, the lead byte before 'c' and the 0xFF. Checking ends at the first,
    // so one record is expected, and the valid string after it adds none.
    CZyString const s("ab\xC3"
                      "c\xFF");
    EXPECT_EQ(s.getLength(), 2u);
    CZyString const good("fine");
    int lines = 0;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        if (r.text.find("The character sequence contains a wrong coded UTF-8 sequence !") != std::string::npos)
        {
            ++lines;
            EXPECT_EQ(r.severity, 2);
            EXPECT_EQ(r.code, 10000);
        }
    }
    EXPECT_EQ(lines, 1);
}

TEST(ZyString, FiveAndSixByteForms)
{
    struct Case
    {
        std::uint32_t cp;
        char const* utf8;
    };
    // The rows sit on the edges where the encoded length changes: 0x7FF is the last code point of
    // two bytes and 0x800 the first of three. Values above 0x10FFFF are accepted up to 31 bits,
    // which need six bytes.
    Case const cases[] = {
        {0x7Fu, "\x7F"},
        {0x80u, "\xC2\x80"},
        {0x7FFu, "\xDF\xBF"},
        {0x800u, "\xE0\xA0\x80"},
        {0xFFFFu, "\xEF\xBF\xBF"},
        {0x10000u, "\xF0\x90\x80\x80"},
        {0x1FFFFFu, "\xF7\xBF\xBF\xBF"},
        {0x200000u, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFFu, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000u, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFFu, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (Case const& c : cases)
    {
        CZyString s;
        s.fromUCS4Sequence(&c.cp, 1u);
        EXPECT_EQ(str(s), c.utf8) << std::hex << c.cp;
        EXPECT_EQ(s.getLength(), 1u);
        // Decoding is checked on the encoded string and on one built from the bytes, so an error
        // shared by encoder and decoder can't cancel out.
        EXPECT_EQ(s[0], c.cp);
        EXPECT_EQ(CZyString(c.utf8)[0], c.cp);
    }
}

TEST(ZyString, ConversionsFromCodeUnits)
{
    unsigned int const ucs4[] = {0x61u, 0x20ACu, 0x1D11Eu, 0u};
    // The single-pointer form reads up to the zero element; the pair below is a half-open range
    // and needs no terminator.
    CZyString const a(ucs4);
    EXPECT_EQ(str(a), "a\xE2\x82\xAC\xF0\x9D\x84\x9E");
    EXPECT_EQ(CZyString(ucs4, ucs4 + 2), CZyString("a\xE2\x82\xAC"));
    EXPECT_TRUE(CZyString(static_cast<unsigned int const*>(nullptr)).isEmpty());

    // A surrogate becomes a three-byte sequence of its own.
    unsigned short const ucs2[] = {0x41u, 0xE9u, 0xD834u};
    CZyString b("old");
    // 0xD834 splits into 0xD, 0x20 and 0x34, which gives ED A0 B4.
    b.fromUCS2Sequence(ucs2, 3u);
    EXPECT_EQ(str(b), "A\xC3\xA9\xED\xA0\xB4");
    EXPECT_EQ(b.getLength(), 3u);

    wchar_t const wide[] = {L'x', 0x20AC};
    CZyString c;
    c.fromWCharSequence(wide, wide + 2);
    EXPECT_EQ(str(c), "x\xE2\x82\xAC");
}

TEST(ZyString, ANulInCodeUnitsEndsTheText)
{
    unsigned int const ucs4[] = {0x61u, 0u, 0x62u};
    unsigned short const ucs2[] = {0x41u, 0u, 0x42u};
    CZyString a, b, c(ucs4, ucs4 + 3);
    a.fromUCS4Sequence(ucs4, 3u);
    b.fromUCS2Sequence(ucs2, 3u);
    for (CZyString const* s : {&a, &b, &c})
    {
        EXPECT_EQ(1u, s->getLength());
        unsigned int walked = 0;
        // The limit of 10 keeps the test from running on if the iterator never meets the end.
        for (CZyString::const_iterator i = s->getStart(); i != s->getEnd() && walked < 10; ++i)
        {
            ++walked;
        }
        EXPECT_EQ(1u, walked);
    }
    EXPECT_EQ(str(a), "a");
    EXPECT_EQ(str(b), "A");
    // Here the zero comes first, so the old "A" is replaced by an empty text although a letter
    // follows.
    b.fromUCS2Sequence(ucs2 + 1, 2u);
    EXPECT_TRUE(b.isEmpty());
}

TEST(ZyString, UnencodableCodePointsEndTheConversionWithAnAssertion)
{
    // 0x80000000 is one more than six bytes can hold. The wide value of -1 is just as far out of
    // range only where wchar_t has 32 bits.
    unsigned int const ucs4[] = {0x62u, 0x80000000u, 0x63u};
    wchar_t const wide[] = {L'q', static_cast<wchar_t>(-1), L'r'};
    CZyString a;
    CZyString b;
    CAssertCapture capture;
    a.fromUCS4Sequence(ucs4, 3u);
    b.fromWCharSequence(wide, wide + 3);
    // Reports come back in the order they were written, so the first belongs to a and the second
    // to b. The conversions keep what they had before the bad value.
    std::vector<SAssertion> const got = capture.take();
    EXPECT_EQ(str(a), "b");
    EXPECT_EQ(a.getLength(), 1u);
    EXPECT_EQ(str(b), "q");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (SAssertion{"CZyString", 1602u, ""}));
    EXPECT_EQ(got[1], (SAssertion{"CZyString", 1349u, ""}));
}

TEST(ZyString, CopyOnWriteReferenceCounts)
{
    CZyString a("hello");
    EXPECT_EQ(refCountOf(a), 1u);
    CZyString b;
    b = a;
    EXPECT_EQ(b.getBuffer(), a.getBuffer());
    EXPECT_EQ(refCountOf(a), 2u);
    {
        // The copy lives in its own scope so that the drop from 3 back to 2 can be seen.
        CZyString c(a);
        EXPECT_EQ(refCountOf(a), 3u);
    }
    EXPECT_EQ(refCountOf(a), 2u);
    b = b; // same block: nothing
    EXPECT_EQ(refCountOf(a), 2u);

    // The block has two holders, so a moves to a new one and gives up its share of the old; each
    // block is left with one holder.
    a.append(CZyString(" world"));
    EXPECT_NE(a.getBuffer(), b.getBuffer());
    EXPECT_EQ(str(a), "hello world");
    EXPECT_EQ(str(b), "hello");
    EXPECT_EQ(refCountOf(a), 1u);
    EXPECT_EQ(refCountOf(b), 1u);

    // Every writer copies a shared block first.
    struct Op
    {
        char const* name;
        void (*apply)(CZyString&);
    };
    Op const ops[] = {
        {"append", [](CZyString& s) { s.append("x"); }},
        {"truncate", [](CZyString& s) { s.truncate(2u); }},
        {"trim", [](CZyString& s) { s.trim(); }},
        {"clear", [](CZyString& s) { s.clear(); }},
        {"remove",
         [](CZyString& s)
         {
             // The iterator is made while the block is still shared, so the call has to carry the
             // position over to the new block before it changes anything.
             CZyString::const_iterator it = s.getStart();
             s.remove(it, 1u);
         }},
        {"insert",
         [](CZyString& s)
         {
             CZyString::const_iterator it = s.getStart();
             s.insert(it, CZyString("y"));
         }},
        {"replace",
         [](CZyString& s)
         {
             CZyString::const_iterator it = s.getStart();
             s.replace(it, 1u, CZyString("yy"));
         }},
        {"replaceAll", [](CZyString& s) { s.replaceAll(CZyString("e"), CZyString("E")); }},
        {"format", [](CZyString& s) { s.format("%d", 7); }},
        {"swap",
         [](CZyString& s)
         {
             // The shared block ends up in this local string, whose destruction releases it;
             // without that the count checked below would stay at 2.
             CZyString o("other");
             s.swap(o);
         }},
    };
    for (Op const& op : ops)
    {
        // The text has blanks at both ends and an 'e' in it, so trim and replaceAll really have
        // something to change.
        CZyString original(" hello ");
        CZyString writer(original);
        op.apply(writer);
        EXPECT_EQ(str(original), " hello ") << op.name;
        // A count of 1 shows that the writer not only spared the old block but also let go of it.
        EXPECT_EQ(refCountOf(original), 1u) << op.name;
    }
}

TEST(ZyString, CopiesLiveInDifferentThreads)
{
    CZyString const shared("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&shared]
            {
                for (int i = 0; i < 5000; ++i)
                {
                    CZyString copy(shared);
                    CZyString other;
                    other = copy;
                    // Now and then a copy is changed, so that blocks are also split off while
                    // other threads take and release the same one.
                    if (i % 7 == 0)
                    {
                        other.append("!");
                    }
                }
            });
    }
    // Joining first is needed twice over: the threads use the string by reference, and the count
    // is read without synchronisation. One lost update among the many copies would leave it
    // different from 1.
    for (std::thread& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(refCountOf(shared), 1u);
    EXPECT_EQ(str(shared), "shared text");
}

TEST(ZyString, AssignAndAppendForms)
{
    CZyString s("old");
    s = "\xC3\xA9t\xC3\xA9";
    EXPECT_EQ(s.getLength(), 3u);
    s = static_cast<char const*>(nullptr);
    EXPECT_TRUE(s.isEmpty());
    // Takes "ab" only; the null pointer and the length 0 that follow add nothing.
    s.append("abc", 2u);
    s.append(static_cast<char const*>(nullptr));
    s.append("xyz", 0u);
    s.append("q\0r", 3u); // ends early at the NUL
    EXPECT_EQ(str(s), "abq");
    // Already known to be valid: code points counted by lead bytes only.
    s.internalAppend("\xE2\x82\xAC!", 4u);
    EXPECT_EQ(str(s), "abq\xE2\x82\xAC!");
    EXPECT_EQ(s.getLength(), 5u);
    CZyString moved(std::move(s));
    EXPECT_EQ(moved.getLength(), 5u);
    EXPECT_TRUE(s.isEmpty()); // a moved-from string holds the empty block
}

TEST(ZyString, CapacityGrowsExactly)
{
    CZyString s("abc");
    // The capacity leaves out the NUL, and growth by appending adds no spare room: 3 + 2 gives
    // exactly 5.
    EXPECT_EQ(capacityOf(s), 3u);
    s.append("de");
    EXPECT_EQ(capacityOf(s), 5u);
    s.reserve(64u);
    EXPECT_EQ(capacityOf(s), 64u);
    s.append("fgh");
    EXPECT_EQ(capacityOf(s), 64u);
    // Clearing a string that is the only holder keeps its block, so the reserved room can be used
    // again.
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(capacityOf(s), 64u);
    // A number as argument is a capacity, not a text. The string is empty but owns its block,
    // unlike the shared empty one.
    CZyString const room(16u);
    EXPECT_TRUE(room.isEmpty());
    EXPECT_EQ(capacityOf(room), 16u);
    EXPECT_EQ(refCountOf(room), 1u);
}

TEST(ZyString, ImpossibleCapacitiesAreAssertions)
{
    CZyString kept("kept");
    CAssertCapture capture;
    // Taken as signed 32-bit values, 0xFFFFFFF0 is -16 and 0xFFFFFFEC is -20, which are the
    // numbers in the reports. A refused constructor leaves an empty string, and a refused reserve
    // leaves the text as it was.
    CZyString const huge(0xFFFFFFF0u);
    kept.reserve(0xFFFFFFECu);
    std::vector<SAssertion> const got = capture.take();
    EXPECT_TRUE(huge.isEmpty());
    EXPECT_EQ(str(kept), "kept");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (SAssertion{"CZyString", 202u, "CZyString::ctor: Capacity -16 not valid!"}));
    EXPECT_EQ(got[1], (SAssertion{"CZyString", 1263u, "CZyString::addReference: Capacity -20 not valid!"}));
}

TEST(ZyString, ComparisonsAndPrefixes)
{
    CZyString const abc("abc");
    EXPECT_EQ(abc, CZyString("abc"));
    EXPECT_NE(abc, CZyString("abd"));
    EXPECT_NE(abc, CZyString("ab"));
    EXPECT_NE(CZyString("\xC3\xA9"), CZyString("ab")); // same bytes count, other count

    struct Case
    {
        char const* other;
        bool starts;
        bool ends;
    };
    // The empty text is both a prefix and a suffix, although find() doesn't find it. "abcd" agrees
    // in all three characters there are and must still fail for its length.
    Case const cases[] = {
        {"ab", true, false},    {"bc", false, true}, {"abc", true, true},
        {"abcd", false, false}, {"", true, true},    {"x", false, false},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(abc.startsWith(CZyString(c.other)), c.starts) << c.other;
        EXPECT_EQ(abc.startsWith(c.other), c.starts) << c.other;
        EXPECT_EQ(abc.startsWith(c.other, static_cast<unsigned int>(std::strlen(c.other))), c.starts) << c.other;
        EXPECT_EQ(abc.endsWith(CZyString(c.other)), c.ends) << c.other;
    }
    EXPECT_TRUE(abc.startsWith(abc));
}

TEST(ZyString, Searching)
{
    CZyString const s("abcabc");
    EXPECT_EQ(offsetOf(s, s.find("bc")), 1u);
    CZyString::const_iterator from = s.getStart();
    from += 2;
    // The search starts at the given position, so the match at 1 is passed over and the one at 4
    // is returned.
    EXPECT_EQ(offsetOf(s, s.find("bc", from)), 4u);
    EXPECT_EQ(offsetOf(s, s.findRev("bc")), 4u);
    EXPECT_EQ(offsetOf(s, s.findRev("a")), 3u);
    EXPECT_EQ(s.find("x"), s.getEnd());
    EXPECT_EQ(s.find(""), s.getEnd());
    EXPECT_EQ(s.find("abcabcx"), s.getEnd());
    EXPECT_EQ(s.findRev("x"), s.getEnd());
    EXPECT_EQ(CZyString("").find("a"), CZyString("").getEnd());
    EXPECT_EQ(CZyString("").findRev("a"), CZyString("").getEnd());

    // The backward walk stops in front of the first character.
    CZyString const lead("abc");
    // A match on the very first character must differ from no match, which is reported as the end.
    EXPECT_EQ(lead.findRev("a"), lead.getStart());
    EXPECT_EQ(lead.findRev("z"), lead.getEnd());

    // Laid out as euro at 0, 'a' at 3, euro at 4 and 'a' at 7. The pieces are separate literals
    // because 'a' is a hex digit and would join the escape in front of it.
    CZyString const euro("\xE2\x82\xAC"
                         "a"
                         "\xE2\x82\xAC"
                         "a");
    EXPECT_EQ(offsetOf(euro, euro.findRev("\xE2\x82\xAC")), 4u);
    EXPECT_EQ(offsetOf(euro, euro.find("a")), 3u);
    // With false the search runs backwards, here from the end, and so returns the last 'a'.
    EXPECT_EQ(offsetOf(euro, euro.findString(euro.getEnd(), CZyString("a"), false)), 7u);

    // An iterator of another string finds nothing.
    CZyString const other("bc");
    EXPECT_EQ(s.find("bc", other.getStart()), s.getEnd());
}

TEST(ZyString, PartsOfTheText)
{
    CZyString const s(sMixed);
    CZyString::const_iterator second = s.getStart();
    ++second;
    // The character under the iterator belongs to the right part, so left and right together give
    // the whole text.
    EXPECT_EQ(str(s.getLeft(second)), "a");
    EXPECT_EQ(str(s.getRight(second)), "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
    EXPECT_EQ(str(s.getMid(second, 2u)), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(str(s.getMid(second, 100u)), str(s.getRight(3u)));
    EXPECT_EQ(str(s.getLeft(100u)), str(s));
    EXPECT_EQ(str(s.getRight(100u)), str(s));
    EXPECT_EQ(str(s.getLeft(s.getEnd())), str(s));
    EXPECT_TRUE(s.getRight(s.getEnd()).isEmpty());
    EXPECT_TRUE(s.getLeft(0u).isEmpty());
    EXPECT_TRUE(s.getMid(second, 0u).isEmpty());
    CZyString const other("zz");
    // An end iterator of the string itself gives the whole text, but one of another string gives
    // an empty part.
    EXPECT_TRUE(s.getLeft(other.getEnd()).isEmpty());
    CZyString const part = s.getMid(second, 1u);
    EXPECT_EQ(part.getLength(), 1u);
    // The part has a block of its own, just large enough for the two bytes of the e-acute.
    EXPECT_EQ(capacityOf(part), 2u);
    EXPECT_EQ(str(CZyString("ab") + CZyString("\xC3\xA9")), "ab\xC3\xA9");
    EXPECT_EQ((CZyString("ab") + CZyString("\xC3\xA9")).getLength(), 3u);
}

TEST(ZyString, InsertRemoveReplace)
{
    CZyString s("hello world");
    // Keeps the block shared, so the insertion has to go through a new block.
    CZyString const copy(s);
    CZyString::const_iterator it = s.getStart();
    it += 5;
    s.insert(it, CZyString(", big"));
    EXPECT_EQ(str(s), "hello, big world");
    // The offset is measured against the new buffer, so the call must have moved the caller's
    // iterator along; it stands on the first inserted character.
    EXPECT_EQ(offsetOf(s, it), 5u);
    EXPECT_EQ(str(copy), "hello world");

    it = s.getStart();
    s.remove(it, 7u);
    EXPECT_EQ(str(s), "big world");
    EXPECT_EQ(s.getLength(), 9u);
    it = s.getStart();
    it += 4;
    // A count beyond the end removes what is left and is no error.
    s.remove(it, 100u);
    EXPECT_EQ(str(s), "big ");

    it = s.getStart();
    s.replace(it, 3u, CZyString("\xE2\x82\xAC\xE2\x82\xAC"));
    EXPECT_EQ(str(s), "\xE2\x82\xAC\xE2\x82\xAC ");
    // Two euro signs and the blank: 7 bytes, but 3 code points.
    EXPECT_EQ(s.getLength(), 3u);
    it = s.getStart();
    s.replace(it, 0u, CZyString("<")); // count 0 inserts
    EXPECT_EQ(str(s), "<\xE2\x82\xAC\xE2\x82\xAC ");
    it = s.getEnd();
    s.replace(it, 1u, CZyString("x")); // at the end with a count: nothing
    EXPECT_EQ(str(s), "<\xE2\x82\xAC\xE2\x82\xAC ");

    // A string used on itself.
    CZyString self("ab");
    it = self.getEnd();
    // Source and target are one string, so its old text must stay readable until the new one is
    // complete.
    self.insert(it, self);
    EXPECT_EQ(str(self), "abab");
    it = self.getStart();
    // The first 'a' of "abab" gives way to the whole old text: "abab" + "bab".
    self.replace(it, 1u, self);
    EXPECT_EQ(str(self), "ababbab");
    self.append(self);
    EXPECT_EQ(str(self), "ababbabababbab");
    // The pointer leads into the string's own block, to its last four bytes "bbab". They have to
    // be copied before that block may be freed.
    self.append(self.getBuffer() + 10);
    EXPECT_EQ(str(self), "ababbabababbabbbab");

    // Iterators of another string change nothing.
    CZyString const foreign("zz");
    CZyString::const_iterator bad = foreign.getStart();
    CZyString t("abc");
    t.insert(bad, CZyString("x"));
    t.remove(bad, 1u);
    t.replace(bad, 1u, CZyString("x"));
    t.truncate(bad);
    EXPECT_EQ(str(t), "abc");
}

TEST(ZyString, ReplaceAllAndReplaceArg)
{
    struct Case
    {
        char const* text;
        char const* what;
        char const* with;
        char const* result;
    };
    // Inserted text is not searched again; otherwise replacing "a" by "aa" would never end. An
    // empty search text changes nothing.
    Case const cases[] = {
        {"aba", "a", "aa", "aabaa"},
        {"xxx", "x", "", ""},
        {"abc", "", "z", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"\xE2\x82\xAC"
         "x"
         "\xE2\x82\xAC",
         "\xE2\x82\xAC", "e", "exe"},
    };
    for (Case const& c : cases)
    {
        CZyString s(c.text);
        s.replaceAll(CZyString(c.what), CZyString(c.with));
        EXPECT_EQ(str(s), c.result) << c.text;
    }
    CZyString self("abc");
    // The search text is the very string being rewritten, so it must outlast the change.
    self.replaceAll(self, CZyString("z"));
    EXPECT_EQ(str(self), "z");

    // Each call fills one placeholder: the lowest number present and, among equals, the leftmost.
    // So "%2" waits until both "%1" are gone, although it stands first.
    CZyString args("x %2 y %1 z %1");
    args.replaceArg(CZyString("A"));
    EXPECT_EQ(str(args), "x %2 y A z %1");
    args.replaceArg(CZyString("B"));
    EXPECT_EQ(str(args), "x %2 y A z B");
    args.replaceArg(CZyString("C"));
    EXPECT_EQ(str(args), "x C y A z B");
    for (char const* unchanged : {"no digits %x", "100%", "", "%"})
    {
        CZyString u(unchanged);
        u.replaceArg(CZyString("Q"));
        EXPECT_EQ(str(u), unchanged);
    }
}

TEST(ZyString, Trim)
{
    struct Case
    {
        char const* text;
        char const* result;
    };
    // Blanks inside the text stay. The bytes of the e-acute have their top bit set and must not be
    // mistaken for white space.
    Case const cases[] = {
        {" \t\r\n a \n\r\t ", "a"}, {"   ", ""}, {"a", "a"}, {"", ""}, {"\v\fx y\v\f", "x y"},
        {"  \xC3\xA9", "\xC3\xA9"},
    };
    for (Case const& c : cases)
    {
        CZyString s(c.text);
        CZyString const copy(s);
        s.trim();
        EXPECT_EQ(str(s), c.result) << c.text;
        EXPECT_EQ(s.getLength(), CZyString(c.result).getLength());
        EXPECT_EQ(str(copy), c.text);
    }
}

TEST(ZyString, TruncateClearSwapResize)
{
    CZyString s("abcdef");
    // A length beyond the text never extends it, unlike resize() further down.
    s.truncate(10u);
    EXPECT_EQ(str(s), "abcdef");
    CZyString const shared(s);
    s.truncate(3u);
    EXPECT_EQ(str(s), "abc");
    EXPECT_EQ(capacityOf(s), 3u); // a shared string gets a new, smaller block
    EXPECT_EQ(str(shared), "abcdef");
    CZyString::const_iterator it = s.getStart();
    ++it;
    s.truncate(it);
    EXPECT_EQ(str(s), "a");
    s.truncate(s.getEnd()); // outside [start, end): nothing
    EXPECT_EQ(str(s), "a");

    CZyString a("first");
    CZyString b("second");
    a.swap(b);
    EXPECT_EQ(str(a), "second");
    EXPECT_EQ(str(b), "first");

    CZyString r("\xC3\xA9"
                "abc");
    // The size counts code points, so 5 bytes give 4. Shrinking to 2 keeps three bytes, and
    // growing again fills up with blanks.
    EXPECT_EQ(r.getSize(), 4u);
    r.resize(2u);
    EXPECT_EQ(str(r), "\xC3\xA9"
                      "a");
    r.resize(4u);
    EXPECT_EQ(str(r), "\xC3\xA9"
                      "a  ");
    EXPECT_EQ(r.getSize(), 4u);
}

TEST(ZyString, FormatIsCappedAt256Bytes)
{
    CZyString s;
    EXPECT_TRUE(s.format("%d-%s", 42, "x"));
    EXPECT_EQ(str(s), "42-x");

    std::string const long300(300, 'q');
    // The result false tells that the text was cut; the cut text is stored all the same.
    EXPECT_FALSE(s.format("%s", long300.c_str()));
    EXPECT_EQ(s.getByteLength(), 256u);
    EXPECT_EQ(str(s), long300.substr(0, 256));

    // A two-byte character cut by the limit is dropped whole.
    std::string const edge = std::string(255, 'a') + "\xC3\xA9";
    EXPECT_FALSE(s.format("%s", edge.c_str()));
    EXPECT_EQ(s.getByteLength(), 255u);

    // The limit doesn't count the NUL: exactly 256 bytes fit and are no cut.
    std::string const exact(256, 'b');
    EXPECT_TRUE(s.format("%s", exact.c_str()));
    EXPECT_EQ(s.getByteLength(), 256u);

    // Here the size does include the NUL, so a buffer of 4 holds three characters. The same goes
    // for the template below: 8 leaves room for "toolong".
    char small[4];
    EXPECT_FALSE(s.strprintf(small, sizeof small, "%s", "abcdef"));
    EXPECT_EQ(str(s), "abc");
    EXPECT_TRUE(s.strprintf(small, sizeof small, "%s", "ab"));
    EXPECT_EQ(str(s), "ab");

    TZyFormatString<8> const cut("%s", "toolongtext");
    EXPECT_STREQ(cut.getBuffer(), "toolong");
    TZyFormatString<8> const none(nullptr);
    EXPECT_STREQ(none.getBuffer(), "");
}

TEST(ZyString, HashValue)
{
    // The hash is multiplied by 5 before each byte is added: 5 * 97 + 98 = 583.
    EXPECT_EQ(getHashValueForString(CZyString("ab")), 583u);
    EXPECT_EQ(getHashValueForString(CZyString("")), 0u);
    // Bytes count as signed: 5 * -61 + -87.
    EXPECT_EQ(getHashValueForString(CZyString("\xC3\xA9")), 0xFFFFFE78u);
}

TEST(ZyString, StreamForms)
{
    struct Case
    {
        char const* text;
        Bytes plain;
        Bytes dsi;
    };
    // Both forms start with the byte length, lowest byte first. The DSI form adds a NUL that the
    // length doesn't count, so an empty text takes 5 bytes instead of 4.
    Case const cases[] = {
        {"abc", {0x03, 0, 0, 0, 0x61, 0x62, 0x63}, {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x00}},
        {"", {0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"\xC3\xA9", {0x02, 0, 0, 0, 0xC3, 0xA9}, {0x02, 0, 0, 0, 0xC3, 0xA9, 0x00}},
    };
    for (Case const& c : cases)
    {
        CZyByteStream out;
        out << CZyString(c.text);
        EXPECT_EQ(bytesOf(out), c.plain) << c.text;
        CZyByteStream dsi;
        CZyString(c.text).toDSIStream(dsi);
        EXPECT_EQ(bytesOf(dsi), c.dsi) << c.text;

        CZyByteStream in = streamOf(c.plain);
        // The earlier content proves that reading replaces the text, also when the new one is
        // empty.
        CZyString back("previous");
        in >> back;
        EXPECT_EQ(str(back), c.text);
        EXPECT_FALSE(in.isReadFailed());
        CZyByteStream dsiIn = streamOf(c.dsi);
        CZyString dsiBack("previous");
        dsiBack.fromDSIStream(dsiIn);
        EXPECT_EQ(str(dsiBack), c.text);
        EXPECT_EQ(dsiIn.getReadPosition(), c.dsi.size()); // a DSI length 0 consumes the NUL too
        EXPECT_FALSE(dsiIn.isReadFailed());
    }
    CZyByteStream bad = streamOf({0x03, 0, 0, 0, 0x61, 0xFF, 0x62});
    CZyString cut;
    bad >> cut;
    EXPECT_EQ(str(cut), "a");
    // A NUL inside the bytes ends the text, so that walks through it end.
    CZyByteStream nul = streamOf({0x03, 0, 0, 0, 0x61, 0x00, 0x62, 0x07, 0, 0, 0});
    CZyString beforeNul;
    nul >> beforeNul;
    EXPECT_EQ(str(beforeNul), "a");
    EXPECT_EQ(beforeNul.getEnd() - beforeNul.getStart(), 1);
    unsigned int next = 0;
    // All three announced bytes are consumed even though the text ends at the second; otherwise
    // this number would be read from the wrong place.
    nul >> next;
    EXPECT_EQ(next, 7u);
}

TEST(ZyString, LengthsFromStreamsAreBounded)
{
    struct Case
    {
        char const* name;
        Bytes bytes;
        bool dsi;
    };
    // In the first row 16 bytes are announced and 2 are there. In the last one the text is
    // complete, but the missing NUL still makes the whole read fail.
    Case const cases[] = {
        {"plain length beyond the data", {0x10, 0, 0, 0, 0x61, 0x62}, false},
        {"plain length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0x61}, false},
        {"dsi length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0x61}, true},
        {"dsi length without its NUL", {0x02, 0, 0, 0, 0x61, 0x62}, true},
    };
    for (Case const& c : cases)
    {
        CZyByteStream in = streamOf(c.bytes);
        CZyString s("previous");
        if (c.dsi)
        {
            s.fromDSIStream(in);
        }
        else
        {
            in >> s;
        }
        EXPECT_TRUE(s.isEmpty()) << c.name;
        EXPECT_TRUE(in.isReadFailed()) << c.name;
        // The old text is dropped as well, and no block of its own is left behind for a length
        // that was refused.
        EXPECT_EQ(s.getBuffer(), CZyString::null.getBuffer()) << c.name;
    }

    // A stream that cannot tell its size is read in bounded chunks and a
    // short read keeps only the bytes that arrived.
    CUnsizedStream unsized({0xFF, 0xFF, 0xFF, 0x0F, 0x61, 0x62, 0x63});
    CZyString s;
    unsized >> s;
    EXPECT_EQ(str(s), "abc");
    EXPECT_TRUE(unsized.failed);
    EXPECT_LE(unsized.largestRead, 65536u);

    // 0x20000000 is above what is accepted even without a known size. The largest read stays at 4,
    // the length field itself, so no text byte was asked for.
    CUnsizedStream overCap({0x00, 0x00, 0x00, 0x20, 0x61});
    CZyString t("previous");
    overCap >> t;
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(overCap.failed);
    EXPECT_EQ(overCap.largestRead, 4u);
}
