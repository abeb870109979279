#ifndef SQLSTORED_SQLCELLS_HPP
#define SQLSTORED_SQLCELLS_HPP

// Where a connection's result set puts a cell it reads: into the value a
// result set keeps, or straight into a result set's byte form. A reader
// written once over these gives both the same cells.
#include <sqlstore_values/DmsRecordsetForm.hpp>

struct SSqlValueCells
{
    CDmsVarValue null() const { return CDmsVarValue::makeNull(); }
    CDmsVarValue none() const { return CDmsVarValue(); }
    CDmsVarValue int32(int value) const { return CDmsVarValue(value); }
    CDmsVarValue int64(long long value) const { return CDmsVarValue(value); }
    CDmsVarValue real(double value) const { return CDmsVarValue(value); }
    CDmsVarValue text(char const* text) const { return CDmsVarValue(CZyString(text)); }
    CDmsVarValue blob(void const* data, unsigned int n) const { return CDmsVarValue::makeBlob(data, n); }
};

struct SSqlFormCells
{
    CDmsRecordsetForm& form;
    void null() const { form.putNull(); }
    void none() const { form.putValue(CDmsVarValue()); }
    void int32(int value) const { form.putInt32(value); }
    void int64(long long value) const { form.putInt64(value); }
    void real(double value) const { form.putDouble(value); }
    void text(char const* text) const { form.putText(text); }
    void blob(void const* data, unsigned int n) const { form.putBlob(data, n); }
};

#endif
