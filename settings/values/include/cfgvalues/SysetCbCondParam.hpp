#ifndef CFGVALUES_SYSETCBCONDPARAM_HPP
#define CFGVALUES_SYSETCBCONDPARAM_HPP

// A coding condition parameter: a byte stream with a maximum size. What makes
// one valid is the deriving class's.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>

namespace NSyset
{
class CSysetCbCondParam : public CZyByteStream
{
public:
    explicit CSysetCbCondParam(tZyUInt32 maxSize);
    CSysetCbCondParam(const CSysetCbCondParam& other);
    CSysetCbCondParam& operator=(const CSysetCbCondParam& other);
    ~CSysetCbCondParam() override;

    virtual bool isValid() const = 0;
    virtual tZyUInt32 getMaxSize() const { return m_maxSize; }

private:
    tZyUInt32 m_maxSize;
};
} // namespace NSyset

#endif
