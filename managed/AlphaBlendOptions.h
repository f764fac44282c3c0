// The two switches of an alpha blend, both off by default; they become the two flag
// bytes of the engine's blend record.
#pragma once

namespace Kestrava::Imaging {

class AlphaBlendOptions {
public:
    constexpr AlphaBlendOptions() = default;

    constexpr bool NegateMask() const { return m_negateMask; }
    constexpr void NegateMask(bool value) { m_negateMask = value; }
    constexpr bool DisableDoubleRendering() const { return m_disableDoubleRendering; }
    constexpr void DisableDoubleRendering(bool value) { m_disableDoubleRendering = value; }

    friend constexpr bool operator==(const AlphaBlendOptions&, const AlphaBlendOptions&) = default;

private:
    bool m_negateMask = false;
    bool m_disableDoubleRendering = false;
};

}  // namespace Kestrava::Imaging
