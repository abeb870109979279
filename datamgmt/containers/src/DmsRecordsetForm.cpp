#include <sqlstore_values/DmsRecordsetForm.hpp>

#include "DmsValueForm.hpp"

#include <cstdint>
#include <cstring>

namespace
{
// The present flag and the row count, written last.
unsigned int const sHeadBytes = 5u;
// Room for a window of some hundred small rows at once: every growth is a
// new block and a copy of the form so far.
unsigned int const sFirstCapacity = 16384u;
// The longest form of a value without a length.
unsigned int const sFixedBytes = 12u;

// Length of a NUL-terminated text when all its bytes are ASCII, else -1:
// such a text is kept by a CZyString byte for byte.
long plainAsciiLength(char const* text)
{
    std::size_t const n = std::strlen(text);
    std::uint64_t high = 0u;
    std::size_t i = 0u;
    for (; i + 8u <= n; i += 8u)
    {
        std::uint64_t word = 0u;
        std::memcpy(&word, text + i, 8u);
        high |= word;
    }
    for (; i < n; ++i)
    {
        high |= static_cast<unsigned char>(text[i]);
    }
    return (high & 0x8080808080808080ull) == 0u ? static_cast<long>(n) : -1;
}
} // namespace

void IDmsSqlRecordsetImpl::writeCell(int column, CDmsRecordsetForm& form)
{
    form.putValue(getCell(column));
}

void IDmsSqlRecordsetImpl::writeRow(int columns, CDmsRecordsetForm& form)
{
    for (int c = 0; c < columns; ++c)
    {
        writeCell(c, form);
    }
}

CDmsRecordsetForm::CDmsRecordsetForm()
    : mData(nullptr), mCapacity(0u), mLength(sHeadBytes), mRows(0), mSchema(new CDmsViewSchemaImpl())
{
}

CDmsRecordsetForm::~CDmsRecordsetForm() {}

bool CDmsRecordsetForm::fill(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source)
{
    if (source.isNull())
    {
        return true;
    }
    if (!mSchema->set(source->getViewSchema(), -1, -1))
    {
        return false;
    }
    if (!source->reset())
    {
        return true;
    }
    int const columns = mSchema->getColumnCount();
    IDmsSqlRecordsetImpl* const from = source.get();
    while (from->next())
    {
        beginRow(columns);
        from->writeRow(columns, *this);
    }
    return !from->readFailed();
}

unsigned char* CDmsRecordsetForm::grow(unsigned int n)
{
    unsigned int const size = mBuffer.getSize();
    unsigned int grown = size < sFirstCapacity ? sFirstCapacity : size * 2u;
    if (grown < mLength + n)
    {
        grown = mLength + n;
    }
    mBuffer.resize(grown);
    mData = mBuffer.getBuffer();
    mCapacity = grown;
    return mData + mLength;
}

void CDmsRecordsetForm::putFixed(CDmsVarValue const& value)
{
    unsigned char* const p = room(sFixedBytes);
    mLength += static_cast<unsigned int>(value.writeFormAt(p, p + sFixedBytes) - p);
}

void CDmsRecordsetForm::putValue(CDmsVarValue const& value)
{
    unsigned int const n = static_cast<unsigned int>(value.getDataSize());
    unsigned char* const p = room(n);
    mLength += static_cast<unsigned int>(value.writeFormAt(p, p + n) - p);
}

void CDmsRecordsetForm::putNull()
{
    putFixed(CDmsVarValue::makeNull());
}

void CDmsRecordsetForm::putText(char const* text)
{
    long const ascii = text != nullptr ? plainAsciiLength(text) : -1;
    if (ascii >= 0 && ascii < static_cast<long>(CZyString::sMaxCapacity))
    {
        putBytes(CDmsVarValue::TYPE_STRING, text, static_cast<unsigned int>(ascii));
        return;
    }
    // Emptied and refilled in its own block: the accepted bytes are those
    // of CZyString(text), without a block per text.
    mText.clear();
    if (text != nullptr)
    {
        mText.append(text, static_cast<unsigned int>(std::strlen(text)));
    }
    putBytes(CDmsVarValue::TYPE_STRING, mText.getBuffer(), mText.getByteLength());
}

void CDmsRecordsetForm::clear()
{
    mLength = sHeadBytes;
    mRows = 0;
    mSchema->clear();
}

CZyBuffer CDmsRecordsetForm::take(bool withSchema)
{
    if (!withSchema)
    {
        mSchema->clear();
    }
    CZyBuffer const columns = mSchema->getBuffer();
    unsigned int const n = columns.getSize();
    std::memcpy(room(n), columns.getData(), n);
    mLength += n;
    unsigned char* const head = mBuffer.getBuffer();
    head[0] = 0u;
    std::memcpy(head + 1, &mRows, 4u);
    mBuffer.truncate(mLength);
    CZyBuffer form = mBuffer;
    mBuffer = CZyBuffer();
    mData = nullptr;
    mCapacity = 0u;
    mLength = sHeadBytes;
    mRows = 0;
    mSchema = new CDmsViewSchemaImpl();
    return form;
}
