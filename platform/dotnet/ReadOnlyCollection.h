// System::Collections::ObjectModel::ReadOnlyCollection<T>: a read-only view of an
// IList held by std::shared_ptr. Reads and enumeration go to the list, so the view
// shows its changes; every mutator raises NotSupportedException "Collection is
// read-only.".
#pragma once

#include <memory>
#include <span>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/IList.h"

namespace System::Collections::ObjectModel {

template <class T>
class ReadOnlyCollection : public Generic::IList<T> {
public:
    // Null raises ArgumentNullException "list".
    explicit ReadOnlyCollection(std::shared_ptr<Generic::IList<T>> list) : m_list(std::move(list)) {
        if (!m_list) {
            throw ArgumentNullException("list");
        }
    }

    int Count() const override { return m_list->Count(); }
    bool IsReadOnly() const override { return true; }
    T Item(int index) const override { return m_list->Item(index); }
    void Item(int, const T&) override { ThrowReadOnly(); }
    using Generic::IList<T>::operator[];

    bool Contains(const T& item) const override { return m_list->Contains(item); }
    int IndexOf(const T& item) const override { return m_list->IndexOf(item); }
    void CopyTo(std::span<T> array, int arrayIndex) const override { m_list->CopyTo(array, arrayIndex); }

    void Add(const T&) override { ThrowReadOnly(); }
    void Clear() override { ThrowReadOnly(); }
    void Insert(int, const T&) override { ThrowReadOnly(); }
    bool Remove(const T&) override { ThrowReadOnly(); }
    void RemoveAt(int) override { ThrowReadOnly(); }

    std::shared_ptr<Generic::IEnumerator<T>> GetEnumerator() const override { return m_list->GetEnumerator(); }

protected:
    const std::shared_ptr<Generic::IList<T>>& Items() const noexcept { return m_list; }

private:
    [[noreturn]] static void ThrowReadOnly() { throw NotSupportedException("Collection is read-only."); }

    std::shared_ptr<Generic::IList<T>> m_list;
};

}  // namespace System::Collections::ObjectModel
