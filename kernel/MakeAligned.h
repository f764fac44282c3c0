// Objects that hold 16-byte constants for vector code live in aligned blocks:
// MakeAligned<T, 16>::Create(args...) constructs a T in its own aligned block and
// hands it out in an AlignedPtr, which destroys and frees it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <typeinfo>
#include <utility>

namespace KVWICKERNEL_UTILITY {

// The demangled form of a type name (the name as given when it cannot be demangled).
// The text lives for the rest of the process.
const char* DemangledTypeName(const std::type_info& type) noexcept;

template <class T>
class AlignedPtr {
public:
    AlignedPtr() noexcept = default;
    explicit AlignedPtr(T* object) noexcept : m_object(object) {}
    ~AlignedPtr() { reset(); }
    AlignedPtr(const AlignedPtr&) = delete;
    AlignedPtr& operator=(const AlignedPtr&) = delete;
    AlignedPtr(AlignedPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    AlignedPtr& operator=(AlignedPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }

    void reset() noexcept {
        if (m_object != nullptr) {
            m_object->~T();
            std::free(m_object);
            m_object = nullptr;
        }
    }
    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template <class T, size_t Alignment>
class MakeAligned {
    static_assert(Alignment >= sizeof(void*) && (Alignment & (Alignment - 1)) == 0);

public:
    // An allocation failure; a std::bad_alloc, whose what() names this class's own
    // type so that the log tells which object could not be made.
    class BadAllocException : public std::bad_alloc {
    public:
        BadAllocException() noexcept : m_text("bad allocation") {}
        const char* what() const noexcept override { return DemangledTypeName(typeid(BadAllocException)); }
        // The text the exception was made with.
        const char* Text() const noexcept { return m_text; }

    private:
        const char* m_text;
    };

    template <class... Args>
    static AlignedPtr<T> Create(Args&&... args) {
        void* block = nullptr;
        if (posix_memalign(&block, Alignment, sizeof(T)) != 0 || block == nullptr) {
            throw BadAllocException();
        }
        try {
            return AlignedPtr<T>(new (block) T(std::forward<Args>(args)...));
        } catch (...) {
            std::free(block);
            throw;
        }
    }
};

}  // namespace KVWICKERNEL_UTILITY
