// One page: its size, resolution, pixel format, codec and palette, decoded on demand
// and at most once per kind of bitmap. A frame comes from a decoder (made on first
// access to Frames) or from a bitmap the caller has, which is how pages reach the
// encoder. Held by std::shared_ptr.
//
// A decoder's frame refers to its decoder weakly (Decoder() is null once the caller
// dropped it) and holds what the decoder reads from, so it still decodes afterwards.
// Decoded bitmaps live as long as the frame.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/PixelFormat.h"

namespace Kestrava::Imaging {

class KviBitmapDecoder;
class KviBitmapSource;

namespace Internal {
class DecoderSource;
}  // namespace Internal

class KESTRAVA_API KviBitmapFrame final {
public:
    // Null raises ArgumentNullException "bitmap"; a bitmap without its core or native
    // bitmap ArgumentException "The KviBitmapSource instance has been disposed." for
    // "bitmap". The codec is Unknown unless given; frame index 0, no decoder.
    explicit KviBitmapFrame(const std::shared_ptr<KviBitmapSource>& bitmap);
    KviBitmapFrame(const std::shared_ptr<KviBitmapSource>& bitmap, KviBitmapCodec codec);
    explicit KviBitmapFrame(const std::shared_ptr<Core::KvBitmapSource>& bitmap);
    KviBitmapFrame(const std::shared_ptr<Core::KvBitmapSource>& bitmap, KviBitmapCodec codec);
    ~KviBitmapFrame();

    KviBitmapFrame(const KviBitmapFrame&) = delete;
    KviBitmapFrame& operator=(const KviBitmapFrame&) = delete;

    int PixelWidth() const noexcept { return m_width; }
    int PixelHeight() const noexcept { return m_height; }
    double DpiX() const noexcept { return m_dpiX; }
    double DpiY() const noexcept { return m_dpiY; }
    // Device-independent units (1/96 inch), divided before multiplied.
    double Width() const noexcept { return m_width / m_dpiX * 96.0; }
    double Height() const noexcept { return m_height / m_dpiY * 96.0; }
    const System::Windows::Media::PixelFormat& Format() const noexcept { return m_format; }
    int FrameIndex() const noexcept { return m_frameIndex; }
    // Null for a frame made from a bitmap, and once the decoder is gone.
    std::shared_ptr<KviBitmapDecoder> Decoder() const;
    KviBitmapCodec Codec() const noexcept { return m_codec; }
    void Codec(KviBitmapCodec value) noexcept { m_codec = value; }

    // Null above 8 bits per pixel; else the platform bitmap's palette, the core
    // bitmap's, or the decoder's page's (kept).
    std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> Palette() const;

    // The stored core bitmap, else the decoder's page decoded now and stored.
    std::shared_ptr<Core::KvBitmapSource> DecodeCoreBitmap();
    // The stored platform bitmap, else one over the stored core bitmap, else the
    // decoder's page decoded now; stored. After DecodeBitmap, DecodeCoreBitmap of a
    // decoder's frame loads the page again.
    std::shared_ptr<KviBitmapSource> DecodeBitmap();

private:
    friend class Internal::DecoderSource;

    // A decoder's frame, described by the decoder's source.
    KviBitmapFrame();
    void SetCore(const std::shared_ptr<Core::KvBitmapSource>& bitmap, KviBitmapCodec codec);

    std::weak_ptr<const KviBitmapDecoder> m_decoder;
    std::shared_ptr<const Internal::DecoderSource> m_source;
    std::shared_ptr<KviBitmapSource> m_bitmap;
    std::shared_ptr<Core::KvBitmapSource> m_corebm;
    mutable std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> m_palette;
    System::Windows::Media::PixelFormat m_format;
    KviBitmapCodec m_codec = KviBitmapCodec::Unknown;
    double m_dpiX = 96.0;
    double m_dpiY = 96.0;
    int m_width = 0;
    int m_height = 0;
    int m_frameIndex = 0;
};

}  // namespace Kestrava::Imaging
