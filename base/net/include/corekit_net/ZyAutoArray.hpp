#ifndef COREKIT_NET_ZYAUTOARRAY_HPP
#define COREKIT_NET_ZYAUTOARRAY_HPP

// Sole owner of an array made with new[]; ownership moves with release()
// or by move, so a write handler can take a buffer over from its caller.
template <class T> class TZyAutoArray
{
public:
    explicit TZyAutoArray(T* array = nullptr) : mArray(array) {}
    ~TZyAutoArray() { delete[] mArray; }
    TZyAutoArray(TZyAutoArray const&) = delete;
    TZyAutoArray& operator=(TZyAutoArray const&) = delete;
    TZyAutoArray(TZyAutoArray&& other) noexcept : mArray(other.release()) {}
    TZyAutoArray& operator=(TZyAutoArray&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    T* get() const { return mArray; }
    T& operator[](unsigned int index) const { return mArray[index]; }
    T* release()
    {
        T* array = mArray;
        mArray = nullptr;
        return array;
    }
    void reset(T* array = nullptr)
    {
        if (array != mArray)
        {
            delete[] mArray;
            mArray = array;
        }
    }

private:
    T* mArray;
};

#endif
