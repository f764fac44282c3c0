// Bit operators for the flag enumerations of the stand-ins and the object layer, as
// .NET allows on a [Flags] enum.
#pragma once

#include <type_traits>

// Gives one scoped enum its bit operators by computing in the underlying type and casting back.
// Use it once per enum, at namespace scope in the enum's own namespace, so that argument-dependent
// lookup finds the operators from elsewhere. The assignment forms build on | and &, so those come
// first. HasFlag asks for every bit of flag: value 5 has flag 4, but not 6, since 5 & 6 is 4; a
// flag of 0 is always present. The complement also sets bits that no enumerator names, so combine
// it with &, as in 5 & ~4, which gives 1.
#define KV_DOTNET_FLAGS(Enum)                                                                   \
    constexpr Enum operator|(Enum a, Enum b) {                                                 \
        using U = std::underlying_type_t<Enum>;                                                \
        return static_cast<Enum>(static_cast<U>(a) | static_cast<U>(b));                       \
    }                                                                                          \
    constexpr Enum operator&(Enum a, Enum b) {                                                 \
        using U = std::underlying_type_t<Enum>;                                                \
        return static_cast<Enum>(static_cast<U>(a) & static_cast<U>(b));                       \
    }                                                                                          \
    constexpr Enum operator^(Enum a, Enum b) {                                                 \
        using U = std::underlying_type_t<Enum>;                                                \
        return static_cast<Enum>(static_cast<U>(a) ^ static_cast<U>(b));                       \
    }                                                                                          \
    constexpr Enum operator~(Enum a) {                                                         \
        using U = std::underlying_type_t<Enum>;                                                \
        return static_cast<Enum>(~static_cast<U>(a));                                          \
    }                                                                                          \
    constexpr Enum& operator|=(Enum& a, Enum b) { return a = a | b; }                          \
    constexpr Enum& operator&=(Enum& a, Enum b) { return a = a & b; }                          \
    constexpr bool HasFlag(Enum value, Enum flag) { return (value & flag) == flag; }
