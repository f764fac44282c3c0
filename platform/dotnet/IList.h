// System::Collections::Generic::IList<T>, an indexed collection (with the members of
// ICollection<T> and IEnumerable<T> it inherits in .NET). A list is a reference type,
// held by std::shared_ptr.
//
// The indexer is Item(index) to read and Item(index, value) to write; operator[]
// reads. The getters are const, though a list may make its elements on first access.
// Arrays handed to CopyTo are spans. begin() and end() walk a new enumerator, so a
// range-for over a list sees what a foreach would.
#pragma once

#include <memory>
#include <span>

#include "platform/dotnet/IEnumerator.h"

namespace System::Collections::Generic {

template <class T>
class IList {
public:
    virtual ~IList() = default;

    virtual int Count() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual T Item(int index) const = 0;
    virtual void Item(int index, const T& value) = 0;
    T operator[](int index) const { return Item(index); }

    virtual bool Contains(const T& item) const = 0;
    virtual int IndexOf(const T& item) const = 0;
    // Every element, in order, into array from arrayIndex on.
    virtual void CopyTo(std::span<T> array, int arrayIndex) const = 0;

    virtual void Add(const T& item) = 0;
    virtual void Clear() = 0;
    virtual void Insert(int index, const T& item) = 0;
    // False when the item is not there.
    virtual bool Remove(const T& item) = 0;
    virtual void RemoveAt(int index) = 0;

    virtual std::shared_ptr<IEnumerator<T>> GetEnumerator() const = 0;

    EnumeratorIterator<T> begin() const { return EnumeratorIterator<T>(GetEnumerator()); }
    EnumeratorIterator<T> end() const { return EnumeratorIterator<T>(); }

protected:
    IList() = default;
    IList(const IList&) = default;
    IList& operator=(const IList&) = default;
};

}  // namespace System::Collections::Generic
