/*
 * Allocates and frees strings whose holders point at the text while the length sits just before
 * it, so freeing and measuring both step back over that prefix.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

// Layout: a 32-bit byte length, then the text and a terminator.
BSTR SysAllocStringLen(const char* text, UINT length) {
    // For length 5 this is 4 + 5 + 1 = 10 bytes, and the caller's pointer lies 4 bytes into the
    // block.
    const size_t bytes = sizeof(UINT) + static_cast<size_t>(length) + 1;
    auto* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &length, sizeof(UINT));
    char* str = block + sizeof(UINT);
    if (text != nullptr) {
        std::memcpy(str, text, length);
    } else {
        std::memset(str, 0, length);
    }
    str[length] = '\0';
    return str;
}

BSTR SysAllocString(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t len = std::strlen(text);
    // Keeps the cast to UINT below from cutting a longer length short.
    if (len > 0xFFFFFFF0u) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(len));
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(text - sizeof(UINT));
    }
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    UINT length;
    std::memcpy(&length, text - sizeof(UINT), sizeof(UINT));
    return length;
}
