// An array of exactly N elements, without a length field.
#pragma once

#include <someip/Logger.hpp>

#include <vector>

namespace SomeIP
{

template <class ElemSer, unsigned int N> struct TFixedLengthArraySerializer
{
    // Fewer than N elements are refused and nothing is written; of more,
    // the first N are written and a warning logged.
    template <class OS, class T> static int serialize(OS& os, const std::vector<T>& v)
    {
        const unsigned int size = static_cast<unsigned int>(v.size());
        if (v.size() < N)
        {
            logError() << "TFixedLengthArraySerializer::serialize input vector has " << size
                       << " elements. Must be at least " << N << CLogger::_ENDLOG;
            return -1;
        }
        if (v.size() > N)
            logWarning() << "TFixedLengthArraySerializer::serialize input vector has " << size
                         << " elements. The fixed length is: " << N
                         << ". All supernumerous entries will not be transmitted " << CLogger::_ENDLOG;
        int total = 0;
        for (unsigned int i = 0; i < N; ++i)
        {
            const int n = ElemSer::serialize(os, static_cast<const T&>(v[i]));
            if (n < 0)
            {
                logError() << "TFixedLengthArraySerializer::serialize error serializing element " << i
                           << CLogger::_ENDLOG;
                return -1;
            }
            total += n;
        }
        return total;
    }

    template <class IS, class T> static int deserialize(IS& is, std::vector<T>& v)
    {
        v.clear();
        v.reserve(N);
        int total = 0;
        for (unsigned int i = 0; i < N; ++i)
        {
            T e{};
            const int n = ElemSer::deserialize(is, e);
            if (n < 0)
            {
                logError() << "TFixedLengthArraySerializer::deserialize error deserializing element " << i
                           << CLogger::_ENDLOG;
                return -1;
            }
            v.push_back(std::move(e));
            total += n;
        }
        return total;
    }
};

} // namespace SomeIP
