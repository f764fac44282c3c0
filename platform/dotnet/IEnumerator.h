// System::Collections::Generic::IEnumerator<T>, an enumerator of a collection: it
// starts before the first element, MoveNext steps and tells whether an element is
// there, Current gives it, Reset goes back before the first. Dispose releases what an
// enumerator holds (most hold nothing).
//
// begin() and end() let a range-for walk an enumerator from where it stands: begin()
// steps once, as a foreach does before its first element.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

#include "platform/dotnet/IDisposable.h"

namespace System::Collections::Generic {

template <class T>
class IEnumerator;

// An input iterator over an enumerator; the end iterator holds none. An iterator made
// from a shared enumerator keeps it alive (a collection's begin() hands one out).
template <class T>
class EnumeratorIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    EnumeratorIterator() = default;
    explicit EnumeratorIterator(IEnumerator<T>* enumerator) : m_enumerator(enumerator) { Step(); }
    explicit EnumeratorIterator(std::shared_ptr<IEnumerator<T>> enumerator)
        : m_owned(std::move(enumerator)), m_enumerator(m_owned.get()) {
        Step();
    }

    T operator*() const { return m_enumerator->Current(); }
    EnumeratorIterator& operator++() {
        Step();
        return *this;
    }
    void operator++(int) { Step(); }
    friend bool operator==(const EnumeratorIterator& a, const EnumeratorIterator& b) {
        return a.m_enumerator == b.m_enumerator;
    }

private:
    void Step() {
        if (m_enumerator != nullptr && !m_enumerator->MoveNext()) {
            m_enumerator = nullptr;
            m_owned.reset();
        }
    }

    std::shared_ptr<IEnumerator<T>> m_owned;
    IEnumerator<T>* m_enumerator = nullptr;
};

template <class T>
class IEnumerator : public IDisposable {
public:
    virtual ~IEnumerator() = default;

    virtual T Current() const = 0;
    virtual bool MoveNext() = 0;
    virtual void Reset() = 0;
    void Dispose() override {}

    EnumeratorIterator<T> begin() { return EnumeratorIterator<T>(this); }
    EnumeratorIterator<T> end() { return EnumeratorIterator<T>(); }

protected:
    IEnumerator() = default;
    IEnumerator(const IEnumerator&) = default;
    IEnumerator& operator=(const IEnumerator&) = default;
};

}  // namespace System::Collections::Generic
