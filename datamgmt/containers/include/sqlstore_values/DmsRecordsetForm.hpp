#ifndef SQLSTORE_VALUES_DMSRECORDSETFORM_HPP
#define SQLSTORE_VALUES_DMSRECORDSETFORM_HPP

// The byte form of a result set, written cell by cell while a select steps,
// for a service that answers with the bytes alone: no rows are built. The
// bytes are those of a CDmsRecordsetImpl filled by set() from the same
// source without conversions, then written by getBuffer().
#include <sqlstore_values/DmsRecordset.hpp>

#include <cstring>

class CDmsRecordsetForm
{
public:
    CDmsRecordsetForm();
    ~CDmsRecordsetForm();
    CDmsRecordsetForm(CDmsRecordsetForm const&) = delete;
    CDmsRecordsetForm& operator=(CDmsRecordsetForm const&) = delete;

    // Takes the source's columns and every row it gives from its start, as
    // set() does; false, with nothing written, when the source has no column.
    bool fill(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source);

    // The cells of the row being written, in column order. The fixed-size
    // ones and blobs are inline: a select writes them for every cell.
    void putValue(CDmsVarValue const& value);
    void putInt32(int value) { putWord<CDmsVarValue::TYPE_INT32>(value); }
    void putInt64(long long value) { putWord<CDmsVarValue::TYPE_INT64>(value); }
    void putDouble(double value) { putWord<CDmsVarValue::TYPE_DOUBLE>(value); }
    // Kept as a CZyString made of the text keeps it.
    void putText(char const* text);
    // A blob of these bytes (not null).
    void putBlob(void const* data, unsigned int length) { putBytes(CDmsVarValue::TYPE_BLOB, data, length); }
    void putNull();

    int getRowCount() const { return mRows; }
    // Rows and columns gone: the form of a cleared result set.
    void clear();
    // The whole form; the columns only with withSchema (else none). The form
    // starts again empty.
    CZyBuffer take(bool withSchema);

private:
    void beginRow(int columns)
    {
        std::memcpy(room(4u), &columns, 4u);
        mLength += 4u;
        ++mRows;
    }
    // Room for n more bytes at the end of the form.
    unsigned char* room(unsigned int n)
    {
        return n <= mCapacity - mLength && mLength <= mCapacity ? mData + mLength : grow(n);
    }
    unsigned char* grow(unsigned int n);
    void putFixed(CDmsVarValue const& value);
    // A value of a fixed-size type: its code, then its bytes.
    template <int Type, class T> void putWord(T value)
    {
        unsigned char* const p = room(4u + sizeof value);
        int const type = Type;
        std::memcpy(p, &type, 4u);
        std::memcpy(p + 4, &value, sizeof value);
        mLength += 4u + static_cast<unsigned int>(sizeof value);
    }
    void putBytes(int type, void const* data, unsigned int length)
    {
        unsigned char* const p = room(8u + length);
        std::memcpy(p, &type, 4u);
        std::memcpy(p + 4, &length, 4u);
        DmsStreamRead::copyBytes(p + 8, data, length);
        mLength += 8u + length;
    }

    CZyBuffer mBuffer;
    // The buffer's bytes and size, kept apart from it: every cell asks for room.
    unsigned char* mData;
    unsigned int mCapacity;
    unsigned int mLength;
    int mRows;
    TZyRefCountPointer<CDmsViewSchemaImpl> mSchema;
    // Reused for every text: its checks are those of the text a value holds.
    CZyString mText;
};

#endif
