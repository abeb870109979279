// Trace delivery rate: one thread emits enabled records into a running
// tapserverd for a bounded time (--seconds=N, default 5) while a tool
// connection reads what the server forwards. Delivered and lost records are
// counted at that sink: the emitter's own text records, and the counts of
// the in-band "N trace messages lost!" records. "unaccounted" is what was
// emitted but neither delivered nor reported lost (never more than 0).
// --server=PATH runs another build of tapserverd (before/after pairs).
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyCRC.hpp>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <tracebench/ChannelInUse.hpp>
#include <zybench/BesideMe.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a server process, connects a CSink to it as the tool, and emits records through a trace
// channel from the benchmark's thread. The sink's own thread reassembles the frames and adds to
// atomic counters, which the benchmark polls. Order matters: the hello reply is awaited before the
// channel is set up, and the buffer is flushed and the sink drained before the counts are read.
// main() removes its own options before the benchmark library parses the rest.
CZyTraceScopeDef gsTraceServerScopeDef_throughput_on("throughput", "on");

namespace
{
double sSeconds = 5.0;
std::string sServer;

// The tool side: says hello, then decodes the frames the server sends.
class CSink
{
public:
    // Text records of other processes don't count as delivered, so the sink has to know the
    // emitter's pid.
    explicit CSink(pid_t emitter) : mEmitter(emitter) {}
    ~CSink()
    {
        // The flag is set before the join, and the socket is closed last because receive() still
        // polls it. The poll's timeout of 50 ms keeps the join short.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mSocket >= 0)
            close(mSocket);
    }

    bool connectTo(int port)
    {
        sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mSocket < 0 || connect(mSocket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
            return false;
        // hello: kind 0, value 0, body {0}
        const uint8_t payload[] = {0, 0, 1, 0, 0};
        // The checksum covers the 5 payload bytes, not the 0x80 marker or the frame length.
        CZyCRC crc(CZyCRC::CRC16_CCITT);
        crc.addBytes(payload, sizeof payload);
        // Two byte orders meet here: the frame length and the CRC go high byte first, while the
        // record's own length inside the payload goes low byte first (1, 0). The whole frame is 10
        // bytes.
        const uint8_t frame[] = {0x80,
                                 0,
                                 sizeof payload,
                                 payload[0],
                                 payload[1],
                                 payload[2],
                                 payload[3],
                                 payload[4],
                                 static_cast<uint8_t>(crc.getCRC() >> 8),
                                 static_cast<uint8_t>(crc.getCRC() & 0xFF)};
        // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE. The
        // receive thread starts only after the whole hello is sent.
        if (send(mSocket, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame))
            return false;
        mThread = std::thread([this] { receive(); });
        return true;
    }

    bool waitForHelloReply(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!mHelloReply && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return mHelloReply;
    }

    // Waits until every emitted record is delivered or reported lost, or
    // until nothing new came for quietMs.
    void drain(unsigned long long emitted, int quietMs)
    {
        // The limit is on silence, not on the total wait: any change of the sum restarts the quiet
        // period, so a slow but steady server is waited for.
        unsigned long long seen = accounted();
        auto last = std::chrono::steady_clock::now();
        while (accounted() < emitted && std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quietMs))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const unsigned long long now = accounted();
            if (now != seen)
            {
                seen = now;
                last = std::chrono::steady_clock::now();
            }
        }
    }

    unsigned long long delivered() const { return mDelivered; }
    unsigned long long lost() const { return mLost; }

private:
    // The two counters are read one after the other, but both only grow, so the sum may lag behind
    // for a moment and a later call catches up.
    unsigned long long accounted() const { return mDelivered + mLost; }

    void record(uint8_t kind, const uint8_t* body, size_t n)
    {
        if (kind == ZyTraceRecord::HELLO_REPLY)
        {
            mHelloReply = true;
            return;
        }
        // Shorter bodies don't hold the 16 fixed bytes, and the subtraction below would wrap
        // around.
        if (kind != ZyTraceRecord::TEXT || n < 16)
            return;
        uint32_t pid;
        memcpy(&pid, body + 4, 4);
        // The text follows the 16 fixed bytes, NUL-terminated.
        const char* text = reinterpret_cast<const char*>(body + 16);
        const size_t length = n - 16;
        const char* const tail = " trace messages lost!";
        // strnlen() stops at the end of the body if the NUL is missing.
        const std::string s(text, strnlen(text, length));
        const size_t at = s.find(tail);
        // Something has to stand before the phrase, namely the count: "12 trace messages lost!"
        // matches at 2 and adds 12. This comes before the pid test, so loss reports count
        // whichever process they name.
        if (at != std::string::npos && at > 0)
        {
            mLost += strtoull(s.c_str(), nullptr, 10);
            return;
        }
        if (static_cast<pid_t>(pid) == mEmitter)
            ++mDelivered;
    }

    void receive()
    {
        std::vector<uint8_t> in;
        uint8_t chunk[65536];
        while (!mStop)
        {
            pollfd p = {mSocket, POLLIN, 0};
            // Covers the timeout as well as a failed poll. Either way the loop returns to its test
            // of mStop.
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = recv(mSocket, chunk, sizeof chunk, 0);
            // The server closed the connection or the read failed. The thread ends, and the counts
            // so far remain readable.
            if (got <= 0)
                return;
            in.insert(in.end(), chunk, chunk + got);
            size_t at = 0;
            // Marker and length take 3 bytes, the least needed to tell how long a frame is.
            while (in.size() - at >= 3)
            {
                // Skips byte by byte until the next marker, which brings the reader back in step
                // after stray data.
                if (in[at] != 0x80)
                {
                    ++at;
                    continue;
                }
                const size_t length = static_cast<size_t>(in[at + 1]) << 8 | in[at + 2];
                // Too short for a record header of 4 bytes, so this 0x80 is taken for a stray
                // byte. The check also keeps length - 4 below from wrapping.
                if (length < 4)
                {
                    ++at;
                    continue;
                }
                // The frame isn't complete yet: its bytes stay in the buffer until a later recv()
                // brings the rest.
                if (in.size() - at < 3 + length + 2)
                    break;
                // The server's frames are sound; the CRC is left to the viewer.
                record(in[at + 3], &in[at + 7], length - 4);
                // Marker and length, payload, then CRC: a 64-byte record advances by 3 + 64 + 2 =
                // 69.
                at += 3 + length + 2;
            }
            // Consumed bytes are removed once per recv() rather than per frame, which saves moving
            // the remainder again and again.
            in.erase(in.begin(), in.begin() + static_cast<long>(at));
        }
    }

    pid_t mEmitter;
    int mSocket = -1;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mHelloReply{false};
    std::atomic<unsigned long long> mDelivered{0};
    std::atomic<unsigned long long> mLost{0};
};

// args: the channel's buffer size (0: a direct write per record), the
// server's dispatch threads.
void BM_Throughput(benchmark::State& state)
{
    const unsigned buffer = static_cast<unsigned>(state.range(0));
    const std::string server = sServer.empty() ? zybench::besideMe("tapserverd") : sServer;
    if (access(server.c_str(), X_OK) != 0)
    {
        state.SkipWithError("tapserverd not built");
        return;
    }
    plat::test::World world;
    // Port 0 lets the system choose a free port. The server prints the real one on its "port "
    // line, and the digits are read from offset 5 of it.
    auto process = world.spawn("local", {server, "-p", "0", "-t", std::to_string(state.range(1))});
    std::string portLine;
    if (!process->expect("port ", &portLine) || !process->expect("ready"))
    {
        state.SkipWithError("tapserverd did not start");
        return;
    }
    // The emitter is this process. Waiting for the reply makes sure that the server knows its tool
    // before the first record is sent.
    CSink sink(getpid());
    if (!sink.connectTo(atoi(portLine.c_str() + 5)) || !sink.waitForHelloReply(10000))
    {
        state.SkipWithError("no tool connection");
        return;
    }
    CZyTraceScopeManager::getInstance()->setSilent(false);
    gsTraceServerScopeDef_throughput_on.setLevel(ZyTraceLevel::MESSAGE);
    CZyTraceChannel channel("throughput");
    // Set before CChannelInUse takes the channel into use, so the whole run has the chosen buffer
    // size.
    channel.setBufferSize(buffer);
    tracebench::CChannelInUse inUse(channel);
    if (!inUse.connected())
    {
        state.SkipWithError("cannot register");
        return;
    }
    CZyTraceScope scope(gsTraceServerScopeDef_throughput_on);
    unsigned long long emitted = 0;
    double elapsed = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(sSeconds);
        // A 64-byte record: 4 header, 16 fixed and 44 text bytes.
        do
        {
            // The clock is read once per 64 records to keep its cost small, so a run may overshoot
            // by one batch. The number is padded to 10 digits for a constant size: 43 characters
            // and the NUL make the 44 text bytes.
            for (int i = 0; i < 64; ++i)
                scope.sendFormattedMessage("record %010llu of a trace throughput run", ++emitted);
        } while (std::chrono::steady_clock::now() < end);
        // Inside the timed span, so the last buffered records are paid for too.
        channel.flushBuffer();
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
    }
    // Runs after the time was taken, so waiting for late records doesn't lower the rates. Those
    // records still count as delivered.
    sink.drain(emitted, 3000);
    const unsigned long long delivered = sink.delivered(), lost = sink.lost();
    state.counters["emitted/s"] = static_cast<double>(emitted) / elapsed;
    state.counters["delivered/s"] = static_cast<double>(delivered) / elapsed;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["lost%"] = emitted ? 100.0 * static_cast<double>(lost) / static_cast<double>(emitted) : 0;
    // Converted before subtracting: with unsigned values a negative difference would wrap to a
    // huge number.
    state.counters["unaccounted"] =
        static_cast<double>(emitted) - static_cast<double>(delivered) - static_cast<double>(lost);
    if (!channel.isConnected())
        state.SkipWithError("connection lost");
}
// One iteration is a complete run of sSeconds, so the library must not repeat it, and the time set
// in the loop replaces the library's own measurement.
BENCHMARK(BM_Throughput)
    ->ArgNames({"buffsize", "threads"})
    ->Args({0, 4})
    ->Args({20, 4})
    ->Args({0, 1})
    ->Args({20, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    // Starts at 0 to keep the program name, which Initialize() expects in front.
    for (int i = 0; i < argc; ++i)
    {
        if (strncmp(argv[i], "--seconds=", 10) == 0)
        {
            sSeconds = atof(argv[i] + 10);
            // atof() gives 0 for text that isn't a number, so "--seconds=abc" is refused here
            // along with zero and negative times.
            if (sSeconds <= 0)
            {
                fprintf(stderr, "%s: bad time '%s'\n", argv[0], argv[i]);
                return 2;
            }
            continue;
        }
        if (strncmp(argv[i], "--server=", 9) == 0)
        {
            sServer = argv[i] + 9;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    // Takes the options it knows out of rest and lowers n; whatever remains is reported as unknown
    // and ends the program with 2.
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
