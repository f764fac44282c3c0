// System::Collections::Generic::List<T>, the growable list, with .NET's argument
// errors. Elements compare with == (identity for std::shared_ptr handles). An
// enumerator refuses to go on once the list changed under it, and keeps a list held
// by std::shared_ptr alive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/IList.h"

namespace System::Collections::Generic {

// Keeps the elements in a vector and counts changes in m_version, which is how enumerators notice
// that the list moved under them. Each method that changes the list raises the counter; an
// enumerator remembers the value it started with and compares it on every MoveNext and Reset.
// Indexes are checked before the vector is touched, so a bad one raises an exception and leaves
// the list as it was. There is no locking.
template <class T>
class List : public IList<T>, public std::enable_shared_from_this<List<T>> {
public:
    List() = default;
    explicit List(std::vector<T> items) : m_items(std::move(items)) {}

    int Count() const override { return int(m_items.size()); }
    bool IsReadOnly() const override { return false; }

    T Item(int index) const override {
        CheckIndex(index);
        return m_items[size_t(index)];
    }
    void Item(int index, const T& value) override {
        CheckIndex(index);
        m_items[size_t(index)] = value;
        // Replacing an element counts as a change even when the new value equals the old, so it
        // ends running enumerations.
        ++m_version;
    }
    using IList<T>::operator[];

    bool Contains(const T& item) const override { return IndexOf(item) >= 0; }
    int IndexOf(const T& item) const override {
        const auto it = std::find(m_items.begin(), m_items.end(), item);
        return it == m_items.end() ? -1 : int(it - m_items.begin());
    }
    void CopyTo(std::span<T> array, int arrayIndex) const override {
        if (arrayIndex < 0) {
            throw ArgumentOutOfRangeException("arrayIndex", "Non-negative number required.");
        }
        // The sum is taken in 64 bits because two large int values could overflow. Four items at
        // arrayIndex 3 need 7 places, so an array of 6 is refused before anything is copied.
        if (int64_t(arrayIndex) + int64_t(m_items.size()) > int64_t(array.size())) {
            throw ArgumentException(
                "Destination array was not long enough. Check the destination index, length, and the array's "
                "lower bounds.",
                "destinationArray");
        }
        std::copy(m_items.begin(), m_items.end(), array.begin() + arrayIndex);
    }

    void Add(const T& item) override {
        // Count() and the indexes are int, so the list must not grow past INT32_MAX elements.
        if (m_items.size() >= size_t(INT32_MAX)) {
            throw OutOfMemoryException();
        }
        m_items.push_back(item);
        ++m_version;
    }
    void Clear() override {
        m_items.clear();
        ++m_version;
    }
    void Insert(int index, const T& item) override {
        // An index equal to the size is allowed and appends, unlike in Item and RemoveAt.
        if (index < 0 || size_t(index) > m_items.size()) {
            throw ArgumentOutOfRangeException("index", "Index must be within the bounds of the List.");
        }
        if (m_items.size() >= size_t(INT32_MAX)) {
            throw OutOfMemoryException();
        }
        m_items.insert(m_items.begin() + index, item);
        ++m_version;
    }
    // Removes the first equal element only; later duplicates stay.
    bool Remove(const T& item) override {
        const int index = IndexOf(item);
        if (index < 0) {
            return false;
        }
        RemoveAt(index);
        return true;
    }
    void RemoveAt(int index) override {
        CheckIndex(index);
        // An element loop rather than erase(): GCC 12 at -O3 takes erase's memmove for
        // one of a negative length on paths the check has already left.
        for (size_t i = size_t(index) + 1; i < m_items.size(); ++i) {
            // Removing index 1 of a, b, c, d moves c and d down one place, and pop_back then drops
            // the leftover last slot.
            m_items[i - 1] = std::move(m_items[i]);
        }
        m_items.pop_back();
        ++m_version;
    }

    std::shared_ptr<IEnumerator<T>> GetEnumerator() const override {
        // The lock is null for a list not owned by a shared_ptr; the caller must then keep the
        // list alive as long as the enumerator.
        return std::make_shared<Enumerator>(this, this->weak_from_this().lock());
    }

private:
    class Enumerator : public IEnumerator<T> {
    public:
        Enumerator(const List* list, std::shared_ptr<const List> keepAlive)
            : m_list(list), m_keepAlive(std::move(keepAlive)), m_version(list->m_version) {}

        // Before the first element and after the last: the default value, as .NET's.
        T Current() const override {
            if (m_position < 0 || size_t(m_position) >= m_list->m_items.size()) {
                return T();
            }
            return m_list->m_items[size_t(m_position)];
        }
        bool MoveNext() override {
            // Checked first, so a changed list raises an error even when the enumerator had
            // already reached the end.
            CheckVersion();
            const int64_t count = int64_t(m_list->m_items.size());
            // For two elements the position goes -1, 0, 1, 2 and the results are true, true,
            // false. It then stays at 2, so further calls keep returning false.
            if (m_position < count) {
                ++m_position;
            }
            return m_position < count;
        }
        void Reset() override {
            CheckVersion();
            m_position = -1;
        }

    private:
        void CheckVersion() const {
            if (m_version != m_list->m_version) {
                throw InvalidOperationException("Collection was modified; enumeration operation may not execute.");
            }
        }

        // Access goes through this plain pointer; m_keepAlive serves only to hold ownership and
        // may be null.
        const List* m_list;
        std::shared_ptr<const List> m_keepAlive;
        uint64_t m_version;
        int64_t m_position = -1;
    };

    void CheckIndex(int index) const {
        if (index < 0 || size_t(index) >= m_items.size()) {
            throw ArgumentOutOfRangeException(
                "index", "Index was out of range. Must be non-negative and less than the size of the collection.");
        }
    }

    std::vector<T> m_items;
    uint64_t m_version = 0;
};

}  // namespace System::Collections::Generic
