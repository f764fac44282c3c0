// A program linked against libkestravaimaging.so alone (not the static layers): the
// exported classes work from outside, exceptions raised inside the library are
// caught by their types outside it, and BitmapPalettes hands out one object per kind.
// It includes every public header, built with -Wpedantic -Werror, as a consumer would.
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "managed/AlphaBlendOptions.h"
#include "managed/Core/KvAlphaMaskBitmap.h"
#include "managed/Core/KvBitmapPalette.h"
#include "managed/Core/KvBitmapSource.h"
#include "managed/Core/KvBorderAdjustedBitmap.h"
#include "managed/Core/KvBrightnessContrastAdjustedBitmap.h"
#include "managed/Core/KvCroppedBitmap.h"
#include "managed/Core/KvFlippedBitmap.h"
#include "managed/Core/KvFormatConvertedBitmap.h"
#include "managed/Core/KvGrayscaleThresholdBitmap.h"
#include "managed/Core/KvInvertedColorBitmap.h"
#include "managed/Core/KvResizedBitmap.h"
#include "managed/Core/KvRotatedBitmap.h"
#include "managed/Core/KvWriteableBitmap.h"
#include "managed/Enumerations.h"
#include "managed/KestravaImagingException.h"
#include "managed/KviAlphaMaskBitmap.h"
#include "managed/KviBitmapDecoder.h"
#include "managed/KviBitmapEncoder.h"
#include "managed/KviBitmapFrame.h"
#include "managed/KviBitmapSource.h"
#include "managed/KviBorderAdjustedBitmap.h"
#include "managed/KviBrightnessContrastAdjustedBitmap.h"
#include "managed/KviCroppedBitmap.h"
#include "managed/KviFlippedBitmap.h"
#include "managed/KviFormatConvertedBitmap.h"
#include "managed/KviGrayscaleThresholdBitmap.h"
#include "managed/KviImageConverter.h"
#include "managed/KviInvertedColorBitmap.h"
#include "managed/KviResizedBitmap.h"
#include "managed/KviRotatedBitmap.h"
#include "managed/KviWriteableBitmap.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/COMException.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/Event.h"
#include "platform/dotnet/Exception.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/Flags.h"
#include "platform/dotnet/Freezable.h"
#include "platform/dotnet/IDisposable.h"
#include "platform/dotnet/IEnumerator.h"
#include "platform/dotnet/IList.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/List.h"
#include "platform/dotnet/MemoryStream.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/dotnet/ReadOnlyCollection.h"
#include "platform/dotnet/Rect.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

}  // namespace

int main() {
    using Kestrava::Imaging::KestravaImagingException;
    using Kestrava::Imaging::Core::KvBitmapPalette;
    using System::Windows::Media::Color;
    namespace Imaging = System::Windows::Media::Imaging;

    try {
        throw KestravaImagingException("Kvi_CopyImage failed.", static_cast<HRESULT>(0x8007000E));
    } catch (const System::Runtime::InteropServices::COMException& e) {
        Check(e.ErrorCode() == static_cast<HRESULT>(0x8007000E), "ErrorCode through COMException");
    }

    // Raised inside the library.
    bool caught = false;
    try {
        std::vector<Color> none;
        KvBitmapPalette palette(none);
    } catch (const System::ArgumentException& e) {
        caught = e.ParamName() == "colors";
    }
    Check(caught, "ArgumentException from KvBitmapPalette caught outside the library");

    caught = false;
    try {
        uint8_t bytes[4] = {};
        System::IO::MemoryStream stream(bytes, true);
        stream.Position(4);
        const uint8_t one = 1;
        stream.Write(std::span<const uint8_t>(&one, 1), 0, 1);
    } catch (const System::NotSupportedException& e) {
        caught = std::string(e.what()) == "Memory stream is not expandable.";
    }
    Check(caught, "NotSupportedException from MemoryStream caught outside the library");

    caught = false;
    try {
        Kestrava::Imaging::Core::KvInvertedColorBitmap inverted(nullptr);
    } catch (const System::ArgumentNullException& e) {
        caught = e.ParamName() == "source";
    }
    Check(caught, "ArgumentNullException from a core bitmap caught outside the library");

    caught = false;
    try {
        Kestrava::Imaging::KviRotatedBitmap rotated(nullptr, 10.0, Kestrava::Imaging::KviRotationOptions::None);
    } catch (const System::ArgumentNullException& e) {
        caught = e.ParamName() == "source";
    }
    Check(caught, "ArgumentNullException from a platform-facing bitmap caught outside the library");

    // A writeable bitmap made, filled and read back across the library boundary.
    {
        using System::Windows::Int32Rect;
        auto bitmap = std::make_shared<Kestrava::Imaging::Core::KvWriteableBitmap>(
            2, 1, 96.0, 96.0, System::Windows::Media::PixelFormats::Bgr24, nullptr);
        bitmap->FillRectangle(Int32Rect(0, 0, 2, 1), Color::FromRgb(0x11, 0x22, 0x33));
        bitmap->Lock();
        const uint8_t* row = static_cast<const uint8_t*>(bitmap->Buffer());
        Check(row != nullptr && row[0] == 0x33 && row[1] == 0x22 && row[2] == 0x11, "writeable bitmap filled");
        caught = false;
        try {
            bitmap->FillRectangle(Int32Rect(0, 0, 1, 1), Color::FromRgb(0, 0, 0));
        } catch (const System::InvalidOperationException&) {
            caught = true;
        }
        Check(caught, "engine drawing refused while locked");
        bitmap->Unlock();
    }

    {
        const auto writeable = std::make_shared<Kestrava::Imaging::KviWriteableBitmap>(
            3, 2, 96.0, 96.0, System::Windows::Media::PixelFormats::Bgr24, nullptr);
        const auto clone = writeable->Clone();
        Check(clone && clone->PixelWidth() == 3, "a writeable bitmap's clone from outside the library");
        writeable->Dispose();
        caught = false;
        try {
            writeable->Lock();
        } catch (const System::ObjectDisposedException& e) {
            caught = e.Message() == "The KviBitmapSource instance has been disposed.";
        }
        Check(caught, "ObjectDisposedException from a disposed wrapper caught outside the library");
    }

    // Two pages encoded into memory, decoded frame by frame, and a converter's refusal.
    {
        using namespace Kestrava::Imaging;
        auto page = std::make_shared<KviWriteableBitmap>(5, 4, 96.0, 96.0, System::Windows::Media::PixelFormats::Gray8,
                                                         nullptr);
        KviBitmapEncoder encoder(KviContainerFormat::Tiff);
        encoder.Frames()->Add(std::make_shared<KviBitmapFrame>(page));
        encoder.Frames()->Add(std::make_shared<KviBitmapFrame>(page, KviBitmapCodec::TiffFlate));
        auto memory = std::make_shared<System::IO::MemoryStream>();
        encoder.Save(memory);
        auto bytes = std::make_shared<const std::vector<uint8_t>>(memory->ToArray());
        auto decoder = std::make_shared<KviBitmapDecoder>(bytes, Imaging::BitmapCreateOptions::None);
        int pages = 0;
        for (const auto& frame : *decoder->Frames()) {
            Check(frame->Decoder() == decoder && frame->DecodeBitmap()->PixelWidth() == 5, "a decoded page");
            ++pages;
        }
        Check(pages == 2 && decoder->Frames()->Count() == 2, "two pages enumerated");
        Check((*decoder->Frames())[1]->Codec() == KviBitmapCodec::TiffFlate, "the second page's codec");
        caught = false;
        try {
            KviImageConverter().ConvertFile("/nonexistent/a.tif", 0, "/nonexistent/b.pcx", KviContainerFormat::Pcx,
                                            KviBitmapCodec::Unknown);
        } catch (const System::NotImplementedException& e) {
            caught = e.Message() == "PCX file format not supported.";
        }
        Check(caught, "NotImplementedException from the converter caught outside the library");
    }

    const auto gray = Imaging::BitmapPalettes::Gray16();
    Check(gray == Imaging::BitmapPalettes::Gray16(), "Gray16 is one object");
    Check(gray->Colors().size() == 16 && gray->Colors()[15] == Color::FromRgb(0xFF, 0xFF, 0xFF), "Gray16 colours");
    using Kestrava::Imaging::KviBitmapSource;
    Check(KviBitmapSource::ToBitmapPalette(KviBitmapSource::ToCorePalette(gray)) == gray,
          "Gray16 through the core palette and back is the singleton");

    if (g_failures == 0) {
        std::puts("kestravaimaging consumer: ok");
    }
    return g_failures == 0 ? 0 : 1;
}
