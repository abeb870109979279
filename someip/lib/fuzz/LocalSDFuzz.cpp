// Fuzz target of the local discovery client's readers: the input is one
// notification payload from the daemon. Each record reader, on an array of
// exactly the payload's size, either reads a whole record (its size moved,
// the bytes equal to the record written back, padding aside) or fails
// without moving; a configuration list either takes exactly its length
// field's bytes or fails. Then the payload goes through the real client's
// handling of every notification of the protocol.
#include <someip/Dispatcher.hpp>
#include <someip/LocalSDClient.hpp>
#include <someip/LocalSDSerializer.hpp>
#include <someip/Logger.hpp>
#include <someip/SomeIPMessage.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using namespace SomeIP;
using SomeIPSD::Private::LocalSDSerializer;

// The written-back record equals the bytes read outside its padding.
template <class T> void checkRecord(const std::uint8_t* data, std::size_t size, std::initializer_list<int> padding)
{
    CSomeIPBuffer in(const_cast<unsigned char*>(data), static_cast<unsigned int>(size));
    CSomeIPIStream is(in, 0);
    T v{};
    const int n = LocalSDSerializer<T>::deserialize(is, v);
    if (n < 0)
    {
        if (is.getPos() != 0)
            std::abort();
        return;
    }
    if (static_cast<unsigned int>(n) != is.getPos() || static_cast<std::size_t>(n) > size)
        std::abort();
    CSomeIPBuffer out;
    CSomeIPOStream os(out, 0);
    if (LocalSDSerializer<T>::serialize(os, v) != n)
        std::abort();
    for (int i = 0; i < n; ++i)
    {
        bool pad = false;
        for (int p : padding)
            pad = pad || p == i;
        const unsigned char written = out.data()[i];
        if (pad ? written != 0 : written != data[i])
            std::abort();
    }
}

void checkList(const std::uint8_t* data, std::size_t size)
{
    CSomeIPBuffer in(const_cast<unsigned char*>(data), static_cast<unsigned int>(size));
    CSomeIPIStream is(in, 0);
    std::vector<std::shared_ptr<CServiceConfiguration>> v;
    const int n = SomeIPSD::Private::ConfigListSerializer::deserialize(is, v);
    if (n < 0)
        return;
    const std::uint32_t length = static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    if (static_cast<std::uint64_t>(n) != 4ull + length || is.getPos() != static_cast<unsigned int>(n) ||
        v.size() * 36 != length)
        std::abort();
    for (const auto& c : v)
        if (!c)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    checkRecord<std::uint8_t>(data, size, {});
    checkRecord<std::uint16_t>(data, size, {});
    checkRecord<std::uint32_t>(data, size, {});
    checkRecord<CIPTuple>(data, size, {6, 7});
    checkRecord<CEventGroupConfiguration>(data, size, {7});
    checkRecord<CServiceConfiguration>(data, size, {5, 6, 7, 18, 19, 26, 27, 34, 35});
    checkRecord<CServiceConfiguration_8bitvmin>(data, size, {6, 7, 14, 15, 22, 23, 30, 31});
    checkList(data, size);

    // The client itself, with neither servers nor clients nor searches: no
    // callback has anyone to reach, and nothing is read outside the payload.
    static CDispatcher disp;
    static auto adapter = std::make_shared<CSomeIPProtocolAdapter>(disp);
    static bool once = (adapter->singleDispatch(), true);
    (void)once;
    for (unsigned short method : {2, 4, 15, 16, 17, 18, 22, 99})
    {
        std::vector<unsigned char> bytes(16 + size);
        const std::uint32_t length = static_cast<std::uint32_t>(size) + 8;
        const unsigned char header[16] = {0xFF,
                                          0xFF,
                                          static_cast<unsigned char>(method >> 8),
                                          static_cast<unsigned char>(method),
                                          static_cast<unsigned char>(length >> 24),
                                          static_cast<unsigned char>(length >> 16),
                                          static_cast<unsigned char>(length >> 8),
                                          static_cast<unsigned char>(length),
                                          0,
                                          0,
                                          0,
                                          2,
                                          1,
                                          1,
                                          NOTIFICATION,
                                          0};
        std::memcpy(bytes.data(), header, 16);
        if (size)
            std::memcpy(bytes.data() + 16, data, size);
        CSomeIPMessage msg(bytes.data(), static_cast<unsigned int>(bytes.size()));
        adapter->mLocalSDClient->handleNotification(&msg);
        if (msg.getBytesRead() > bytes.size())
            std::abort();
        msg.setMessageType(RESPONSE);
        adapter->mLocalSDClient->handleResponse(&msg);
    }
    return 0;
}
