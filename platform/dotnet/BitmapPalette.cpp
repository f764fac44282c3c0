/*
 * Builds immutable colour palettes, either from colours the caller supplies or from the imaging
 * platform's predefined sets. A predefined palette goes from the imaging factory to a platform
 * palette, through a fixed buffer of packed colours, and into the same checked constructor that
 * callers use. Failed platform calls become COMException, while a bad colour count becomes
 * ArgumentException. Each accessor keeps its result in its own static, so repeated calls share one
 * object.
 */
#include "platform/dotnet/BitmapPalette.h"

#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dotnet/COMException.h"
#include "platform/wic/wincodec.h"

namespace System::Windows::Media::Imaging {

namespace {

constexpr size_t kMaxColors = 256;

// Success codes other than S_OK pass too, since FAILED looks only at the sign of the HRESULT.
void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) {
        throw Runtime::InteropServices::COMException("", hr);
    }
}

// The platform's predefined palette of this kind, read through the imaging factory:
// the only route the object library has to the engine's platform.
std::shared_ptr<BitmapPalette> BuildPredefined(WICBitmapPaletteType type) {
    KvComPtr<IWICImagingFactory> factory;
    ThrowIfFailed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   KV_IID_OF(IWICImagingFactory), factory.put_void()));
    KvComPtr<IWICPalette> palette;
    ThrowIfFailed(factory->CreatePalette(palette.put()));
    ThrowIfFailed(palette->InitializePredefined(type, FALSE));
    WICColor colors[kMaxColors];
    UINT count = 0;
    ThrowIfFailed(palette->GetColors(kMaxColors, colors, &count));
    std::vector<Color> converted;
    converted.reserve(count);
    // The second bound keeps the read inside the array even if the reported count were larger than
    // the buffer.
    for (UINT i = 0; i < count && i < kMaxColors; ++i) {
        const WICColor c = colors[i];
        // A WICColor packs alpha in the top byte, then red, green and blue, and each cast keeps
        // the low eight bits: 0xFF102030 gives A=0xFF, R=0x10, G=0x20, B=0x30.
        converted.push_back(Color::FromArgb(uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
    }
    // A count of zero would be refused by the constructor, so that case surfaces as
    // ArgumentException, not COMException.
    return std::make_shared<BitmapPalette>(converted);
}

}  // namespace

BitmapPalette::BitmapPalette(std::span<const Color> colors) {
    if (colors.empty() || colors.size() > kMaxColors) {
        throw ArgumentException("Palettes must have between 1 and 256 entries, inclusive.", "colors");
    }
    // Copied, so the caller's storage behind the span need not outlive this call.
    m_colors.assign(colors.begin(), colors.end());
}

// Function-local statics: built once under the language's initialisation lock; a
// throwing build leaves the static unbuilt, so a later call tries again.
#define KV_PREDEFINED_PALETTE(Name, Type)                                       \
    std::shared_ptr<BitmapPalette> BitmapPalettes::Name() {                     \
        static const std::shared_ptr<BitmapPalette> palette = BuildPredefined(Type); \
        return palette;                                                         \
    }

KV_PREDEFINED_PALETTE(BlackAndWhite, WICBitmapPaletteTypeFixedBW)
KV_PREDEFINED_PALETTE(Halftone8, WICBitmapPaletteTypeFixedHalftone8)
KV_PREDEFINED_PALETTE(Halftone27, WICBitmapPaletteTypeFixedHalftone27)
KV_PREDEFINED_PALETTE(Halftone64, WICBitmapPaletteTypeFixedHalftone64)
KV_PREDEFINED_PALETTE(Halftone125, WICBitmapPaletteTypeFixedHalftone125)
KV_PREDEFINED_PALETTE(Halftone216, WICBitmapPaletteTypeFixedHalftone216)
KV_PREDEFINED_PALETTE(Halftone252, WICBitmapPaletteTypeFixedHalftone252)
KV_PREDEFINED_PALETTE(Halftone256, WICBitmapPaletteTypeFixedHalftone256)
KV_PREDEFINED_PALETTE(Gray4, WICBitmapPaletteTypeFixedGray4)
KV_PREDEFINED_PALETTE(Gray16, WICBitmapPaletteTypeFixedGray16)
KV_PREDEFINED_PALETTE(Gray256, WICBitmapPaletteTypeFixedGray256)

#undef KV_PREDEFINED_PALETTE

}  // namespace System::Windows::Media::Imaging
