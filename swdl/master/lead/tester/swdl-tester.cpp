// swdl-tester: the tester's side of a download, a DSYSSwdlDiagnosis client
// of FlashLead. One command a line on standard input; each waits until the
// answers of the previous one have come ("!" in front sends it at once):
//
//   session [SID]            requestStartProgSession; SID (default 1) is used from then on
//   erase                    requestStartEraseMemory
//   download [SIZE]          requestStartDownload of SIZE bytes (default 0)
//   blocks FILE SIZE OFFSET  the file in transfer blocks: each block is OFFSET
//                            leading bytes (0) and the file's next SIZE - OFFSET
//                            bytes; with OFFSET >= SIZE one block of SIZE
//                            leading bytes that claims OFFSET of them
//   exit                     requestSignalTransferDataExit
//   check SIGFILE CRC        requestCheckMemory with the signature record of SIGFILE
//   deps | pre               the two check-programming requests
//   quit                     ends the program
//
// Output: "connected", one line per answer, "answer <request> sid=<n>
// result=0x<code>" (a block's answer only when it is not 0, then "answer
// blocks sid=<n> result=0x<code> count=<n>" after the last one, with the
// first non-zero result), "blocks <n>" every 64 blocks, and "attr SWDLStatus
// <n>" and "attr ProcessedBytes <n>" for each attribute change.
#include <interfaces/DSYSSwdlDiagnosisClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace DSYSSwdlDiagnosis;

void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string hex(tZyUInt32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

bool readFile(std::string const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

CZyBuffer bufferOf(std::string const& bytes)
{
    CZyBuffer b(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty())
    {
        b.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    }
    return b;
}

class CTester : public CDSYSSwdlDiagnosisClientBase
{
public:
    CTester() : CDSYSSwdlDiagnosisClientBase("SwdlControlRoot") {}

    void componentConnected(CZyProxyBase&) override
    {
        say("connected");
        notifyOn(UPD_ID_SWDLStatus, true);
        notifyOn(UPD_ID_ProcessedBytes, true);
        next();
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void command(std::string const& line)
    {
        if (!line.empty() && line[0] == '!')
        {
            if (mpProxy->isConnected())
            {
                run(line.substr(1), false);
            }
            return;
        }
        mQueue.push_back(line);
        next();
    }

    void onSWDLStatusUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        say("attr SWDLStatus " + std::to_string(v));
    }
    void onProcessedBytesUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        say("attr ProcessedBytes " + std::to_string(v));
    }

    void responseStartProgSession(SSessionResult const& r) override { answered("session", r); }
    void responseStartEraseMemory(SSessionResult const& r) override { answered("erase", r); }
    void responseStartDownload(SSessionResult const& r) override { answered("download", r); }
    void responseSignalTransferDataExit(SSessionResult const& r) override { answered("exit", r); }
    void responseCheckMemory(SSessionResult const& r) override { answered("check", r); }
    void responseCheckProgrammingDependencies(SSessionResult const& r) override { answered("deps", r); }
    void responseCheckProgrammingPreConditions(tZyUInt8 session, tZyUInt32 result, TZyVector<tZyUInt8> const&) override
    {
        answered("pre", SSessionResult(session, result));
    }
    void responseStartFlashBlock(SSessionResult const& r) override { blockAnswered(r.sessionId, r.result); }

    void requestStartProgSessionFailed(ZyServices::ResultType r) override { failed("session", r); }
    void requestStartEraseMemoryFailed(ZyServices::ResultType r) override { failed("erase", r); }
    void requestStartDownloadFailed(ZyServices::ResultType r) override { failed("download", r); }
    void requestSignalTransferDataExitFailed(ZyServices::ResultType r) override { failed("exit", r); }
    void requestCheckMemoryFailed(ZyServices::ResultType r) override { failed("check", r); }
    void requestCheckProgrammingDependenciesFailed(ZyServices::ResultType r) override { failed("deps", r); }
    void requestCheckProgrammingPreConditionsFailed(ZyServices::ResultType r) override { failed("pre", r); }
    void requestStartFlashBlockFailed(ZyServices::ResultType r) override
    {
        if (mLooseBlocks > 0)
        {
            --mLooseBlocks;
            say("answer block sid=" + std::to_string(mSession) + " result=" + hex(static_cast<tZyUInt32>(r)));
            return;
        }
        blockAnswered(mSession, static_cast<tZyUInt32>(r));
    }

private:
    struct SBlocks
    {
        std::string data;
        std::size_t position = 0;
        tZyUInt32 size = 0;
        tZyUInt32 offset = 0;
        tZyUInt32 count = 0;
        tZyUInt32 firstError = 0;
        bool done = false;
    };

    void answered(char const* request, SSessionResult const& r)
    {
        say(std::string("answer ") + request + " sid=" + std::to_string(r.sessionId) + " result=" + hex(r.result));
        finished();
    }
    void failed(char const* request, ZyServices::ResultType r)
    {
        say(std::string("answer ") + request + " sid=" + std::to_string(mSession) +
            " result=" + hex(static_cast<tZyUInt32>(r)));
        finished();
    }
    void finished()
    {
        mWaiting = false;
        next();
    }

    // The next queued command, when nothing is outstanding.
    void next()
    {
        while (!mWaiting && !mQueue.empty() && mpProxy->isConnected())
        {
            std::string const line = mQueue.front();
            mQueue.pop_front();
            run(line, true);
        }
    }

    void run(std::string const& line, bool wait)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        int sequence = 0;
        if (verb == "session")
        {
            unsigned sid = 0;
            if (in >> sid)
            {
                mSession = static_cast<tZyUInt8>(sid);
            }
            sequence = mpProxy->requestStartProgSession(*this, mSession);
        }
        else if (verb == "erase")
        {
            sequence = mpProxy->requestStartEraseMemory(*this, SEraseMemory(mSession, 0));
        }
        else if (verb == "download")
        {
            unsigned long size = 0;
            in >> size;
            sequence = mpProxy->requestStartDownload(*this, SDownload(mSession, 0, static_cast<tZyUInt32>(size), 0));
        }
        else if (verb == "blocks")
        {
            std::string file;
            unsigned long size = 0, offset = 0;
            SBlocks b;
            if (!(in >> file >> size >> offset) || size == 0 || offset > 255 || !readFile(file, b.data))
            {
                say("error blocks: FILE SIZE OFFSET (SIZE > 0, OFFSET <= 255, a readable file)");
                return;
            }
            b.size = static_cast<tZyUInt32>(size);
            b.offset = static_cast<tZyUInt32>(offset);
            if (!wait)
            {
                // Its answer is told apart only when it fails (busy).
                ++mLooseBlocks;
                sendBlock(b);
                return;
            }
            mBlocks = b;
            mWaiting = true;
            sendBlock(mBlocks);
            return;
        }
        else if (verb == "exit")
        {
            sequence = mpProxy->requestSignalTransferDataExit(*this, mSession);
        }
        else if (verb == "check")
        {
            std::string file;
            unsigned long crc = 0;
            std::string record;
            if (!(in >> file) || !readFile(file, record))
            {
                say("error check: SIGFILE CRC (a readable signature file)");
                return;
            }
            std::string crcText;
            if (in >> crcText)
            {
                crc = std::strtoul(crcText.c_str(), nullptr, 0);
            }
            sequence = mpProxy->requestCheckMemory(*this, mSession, bufferOf(record), static_cast<tZyUInt32>(crc));
        }
        else if (verb == "deps")
        {
            sequence = mpProxy->requestCheckProgrammingDependencies(*this, mSession);
        }
        else if (verb == "pre")
        {
            sequence = mpProxy->requestCheckProgrammingPreConditions(*this, mSession);
        }
        else
        {
            say("error unknown command '" + line + "'");
            return;
        }
        if (sequence < 0)
        {
            say(verb + ": not sent");
            return;
        }
        mWaiting = wait;
    }

    // The next block of b; false when none is left.
    bool sendBlock(SBlocks& b)
    {
        std::string block;
        if (b.offset >= b.size)
        {
            if (b.count > 0)
            {
                return false;
            }
            block.assign(b.size, '\0');
        }
        else
        {
            if (b.position >= b.data.size())
            {
                return false;
            }
            std::size_t const take = std::min<std::size_t>(b.size - b.offset, b.data.size() - b.position);
            block.assign(b.offset, '\0');
            block.append(b.data, b.position, take);
            b.position += take;
        }
        ++b.count;
        if (mpProxy->requestStartFlashBlock(*this, mSession, static_cast<tZyUInt8>(b.offset), bufferOf(block)) < 0)
        {
            say("block: not sent");
            return false;
        }
        return true;
    }

    void blockAnswered(tZyUInt8 session, tZyUInt32 result)
    {
        if (result != 0)
        {
            say("answer block sid=" + std::to_string(session) + " result=" + hex(result));
        }
        if (!mWaiting || mBlocks.done)
        {
            return;
        }
        if (result != 0 && mBlocks.firstError == 0)
        {
            mBlocks.firstError = result;
        }
        if (mBlocks.count % 64 == 0)
        {
            say("blocks " + std::to_string(mBlocks.count));
        }
        if (!sendBlock(mBlocks))
        {
            mBlocks.done = true;
            say("answer blocks sid=" + std::to_string(session) + " result=" + hex(mBlocks.firstError) +
                " count=" + std::to_string(mBlocks.count));
            finished();
        }
    }

    std::deque<std::string> mQueue;
    bool mWaiting = false;
    tZyUInt8 mSession = 1;
    SBlocks mBlocks;
    int mLooseBlocks = 0;
};
} // namespace

namespace swdltester
{
CZyComponent* createTester()
{
    return new fwtest::TScriptRoot<CTester>(&say);
}
} // namespace swdltester
