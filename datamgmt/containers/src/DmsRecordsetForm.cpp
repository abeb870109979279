#include <sqlstore_values/DmsRecordsetForm.hpp>

#include "DmsValueForm.hpp"

#include <cstring>

namespace
{
// The present flag and the row count, written last.
unsigned int const sHeadBytes = 5u;
unsigned int const sFirstCapacity = 1024u;
// The longest form of a value without a length.
unsigned int const sFixedBytes = 12u;
} // namespace

void IDmsSqlRecordsetImpl::writeCell(int column, CDmsRecordsetForm& form)
{
    form.putValue(getCell(column));
}

CDmsRecordsetForm::CDmsRecordsetForm() : mLength(sHeadBytes), mRows(0), mSchema(new CDmsViewSchemaImpl()) {}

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
        for (int c = 0; c < columns; ++c)
        {
            from->writeCell(c, *this);
        }
    }
    return true;
}

unsigned char* CDmsRecordsetForm::room(unsigned int n)
{
    unsigned int const size = mBuffer.getSize();
    if (n > size - mLength || mLength > size)
    {
        unsigned int grown = size < sFirstCapacity ? sFirstCapacity : size * 2u;
        if (grown < mLength + n)
        {
            grown = mLength + n;
        }
        mBuffer.resize(grown);
    }
    return mBuffer.getBuffer() + mLength;
}

void CDmsRecordsetForm::beginRow(int columns)
{
    std::memcpy(room(4u), &columns, 4u);
    mLength += 4u;
    ++mRows;
}

void CDmsRecordsetForm::putFixed(CDmsVarValue const& value)
{
    unsigned char* const p = room(sFixedBytes);
    mLength += static_cast<unsigned int>(value.writeFormAt(p, p + sFixedBytes) - p);
}

void CDmsRecordsetForm::putBytes(int type, void const* data, unsigned int length)
{
    unsigned char* const p = room(8u + length);
    std::memcpy(p, &type, 4u);
    std::memcpy(p + 4, &length, 4u);
    DmsStreamRead::copyBytes(p + 8, data, length);
    mLength += 8u + length;
}

void CDmsRecordsetForm::putValue(CDmsVarValue const& value)
{
    unsigned int const n = static_cast<unsigned int>(value.getDataSize());
    unsigned char* const p = room(n);
    mLength += static_cast<unsigned int>(value.writeFormAt(p, p + n) - p);
}

void CDmsRecordsetForm::putInt32(int value)
{
    putFixed(CDmsVarValue(value));
}

void CDmsRecordsetForm::putInt64(long long value)
{
    putFixed(CDmsVarValue(value));
}

void CDmsRecordsetForm::putDouble(double value)
{
    putFixed(CDmsVarValue(value));
}

void CDmsRecordsetForm::putNull()
{
    putFixed(CDmsVarValue::makeNull());
}

void CDmsRecordsetForm::putText(char const* text)
{
    // Emptied and refilled in its own block: the accepted bytes are those
    // of CZyString(text), without a block per text.
    mText.clear();
    if (text != nullptr)
    {
        mText.append(text, static_cast<unsigned int>(std::strlen(text)));
    }
    putBytes(CDmsVarValue::TYPE_STRING, mText.getBuffer(), mText.getByteLength());
}

void CDmsRecordsetForm::putBlob(void const* data, unsigned int length)
{
    putBytes(CDmsVarValue::TYPE_BLOB, data, length);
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
    mLength = sHeadBytes;
    mRows = 0;
    mSchema = new CDmsViewSchemaImpl();
    return form;
}
