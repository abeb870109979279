#ifndef COREKIT_TESTS_ZYSTREAMTESTSUPPORT_HPP
#define COREKIT_TESTS_ZYSTREAMTESTSUPPORT_HPP

// Shared bits of the string, stream, buffer and container tests: byte
// vectors written out by hand, a stream that records each write, a stream
// that delivers a fixed byte sequence without telling its size, and the
// capture of assertion reports from standard error.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyStream.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace ZyStreamTest
{
typedef std::vector<unsigned char> Bytes;

inline Bytes bytesOf(CZyByteStream const& s)
{
    return Bytes(s.getData(), s.getData() + s.getLength());
}

inline CZyByteStream streamOf(Bytes const& b)
{
    CZyByteStream s;
    if (!b.empty())
    {
        s.write(b.data(), static_cast<unsigned int>(b.size()));
    }
    return s;
}

// Output stream that keeps every write as its own chunk.
class CRecordingStream : public IZyOStream
{
public:
    void flush() override { ++flushes; }
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(void const* source, unsigned int count) override
    {
        unsigned char const* p = static_cast<unsigned char const*>(source);
        writes.push_back(Bytes(p, p + count));
        all.insert(all.end(), p, p + count);
        return count;
    }

    std::vector<Bytes> writes;
    Bytes all;
    int flushes = 0;
};

// Input stream over fixed bytes that does not report its size, like a
// socket: readers must not trust lengths they read from it. A short read
// marks it failed.
class CUnsizedStream : public IZyIStream
{
public:
    explicit CUnsizedStream(Bytes const& b) : mBytes(b) {}
    bool waitToRead(int) override { return mPos < mBytes.size(); }
    void ready() override {}
    unsigned int doRead(void* destination, unsigned int count) const override
    {
        std::size_t const left = mBytes.size() - mPos;
        std::size_t const n = count < left ? count : left;
        if (n > 0)
        {
            std::memcpy(destination, mBytes.data() + mPos, n);
        }
        mPos += n;
        if (n < count)
        {
            failed = true;
        }
        largestRead = count > largestRead ? count : largestRead;
        return static_cast<unsigned int>(n);
    }
    void setReadFailed() const override { failed = true; }
    bool isReadFailed() const override { return failed; }

    mutable bool failed = false;
    mutable unsigned int largestRead = 0;

private:
    Bytes mBytes;
    mutable std::size_t mPos = 0;
};

struct SAssertion
{
    std::string file;
    unsigned int line;
    std::string text; // empty for a report without text
    bool operator==(SAssertion const& o) const { return file == o.file && line == o.line && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, SAssertion const& a)
{
    return os << a.file << ":" << a.line << " \"" << a.text << "\"";
}

// Collects the assertion reports written to standard error in its scope;
// the backtrace files of those assertions go to a directory of its own,
// removed afterwards.
class CAssertCapture
{
public:
    CAssertCapture()
    {
        char const* old = std::getenv("ZY_ASSERTION_BACKTRACE_DIR");
        mHadDir = old != nullptr;
        if (mHadDir)
        {
            mOldDir = old;
        }
        char dir[] = "/tmp/zy-assert-XXXXXX";
        if (::mkdtemp(dir) != nullptr)
        {
            mDir = dir;
            ::setenv("ZY_ASSERTION_BACKTRACE_DIR", dir, 1);
        }
        testing::internal::CaptureStderr();
    }
    ~CAssertCapture()
    {
        if (!mDone)
        {
            testing::internal::GetCapturedStderr();
        }
        if (mHadDir)
        {
            ::setenv("ZY_ASSERTION_BACKTRACE_DIR", mOldDir.c_str(), 1);
        }
        else
        {
            ::unsetenv("ZY_ASSERTION_BACKTRACE_DIR");
        }
        if (!mDir.empty())
        {
            if (DIR* d = ::opendir(mDir.c_str()))
            {
                while (dirent* e = ::readdir(d))
                {
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    {
                        ::unlink((mDir + "/" + e->d_name).c_str());
                    }
                }
                ::closedir(d);
            }
            ::rmdir(mDir.c_str());
        }
    }

    std::vector<SAssertion> take()
    {
        mDone = true;
        std::string const err = testing::internal::GetCapturedStderr();
        std::vector<SAssertion> result;
        std::size_t start = 0;
        while (start < err.size())
        {
            std::size_t end = err.find('\n', start);
            if (end == std::string::npos)
            {
                end = err.size();
            }
            parse(err.substr(start, end - start), result);
            start = end + 1;
        }
        return result;
    }

private:
    static void parse(std::string const& line, std::vector<SAssertion>& out)
    {
        std::size_t const at = line.find(": ASSERTION ");
        if (at == std::string::npos)
        {
            return;
        }
        std::size_t const colon = line.rfind(':', at - 1);
        if (colon == std::string::npos)
        {
            return;
        }
        SAssertion a;
        a.file = line.substr(0, colon);
        a.line = static_cast<unsigned int>(std::stoul(line.substr(colon + 1, at - colon - 1)));
        std::string const rest = line.substr(at + 12);
        if (rest.size() > 1 && rest[0] == '"')
        {
            std::size_t const q = rest.rfind("\" failed");
            a.text = rest.substr(1, q == std::string::npos ? std::string::npos : q - 1);
        }
        out.push_back(a);
    }

    bool mDone = false;
    bool mHadDir = false;
    std::string mOldDir;
    std::string mDir;
};
} // namespace ZyStreamTest

#endif
