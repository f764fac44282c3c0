// IKVWicImage: an opened image file or stream, one frame of one source when it reads,
// one target stream and format when it writes. The TIFF, PCX and WIC-backed image
// classes implement it; the image factory picks the class and the driver is its
// only caller.
//
// Also here: the records that cross to the API and the managed layer as raw memory
// (file information, save options, load options, post-load operations; their sizes,
// offsets and padding are a binary format, checked below) and the two tests the
// conversion slots use to decide whether a source's bytes may be copied unchanged.
//
// Behaviour common to every class:
//   - slots other than QueryInterface, AddRef, Release, InitializeForSave and
//     Initialize on an unbound object give WINCODEC_ERR_NOTINITIALIZED;
//   - null out pointers and null required arguments give E_INVALIDARG;
//   - a second InitializeForSave or Initialize gives
//     HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED) and changes nothing; a stream or
//     target format the class does not handle gives
//     HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE), on which the factory asks the next
//     class; any other failed bind leaves the object unbound;
//   - the getters load the frame's properties once; a failed load is returned and
//     tried again on the next call;
//   - GetFileInfo, GetImageInfo and GetImagePalette copy the whole record, its size
//     field included, over the caller's.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "bitmap/KviImageInfo.h"
#include "bitmap/KvWicFileFormat.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/win32/error.h"
#include "platform/wic/wincodec.h"

// The answer of a class that does not read a stream or write a format.
inline constexpr HRESULT KV_E_UNSUPPORTED_TYPE = HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);  // 0x8007065E
// A second bind.
inline constexpr HRESULT KV_E_ALREADY_INITIALIZED = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);  // 0x800704DF

// The file-information record.
struct KviFileInfo {
    UINT cbSize;            // 24
    BYTE reserved[4];       // never written by an image class (0)
    UINT64 sourceSize;      // bytes of the source stream
    UINT frameCount;        // frames (pages)
    KvWicFileFormat fileFormat;  // of the container (a TIFF: its bound page's compression)

    KviFileInfo() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviFileInfo);
    }
};

// The load-option record (see KVWicImageLoadWrapper for what each flag does).
struct KviLoadOption {
    UINT cbSize;                // 24
    BYTE useImageBitmap;        // always decode into the image's own bitmap
    BYTE blackWhiteToGray;      // black-and-white images become 8bppGray
    BYTE toGray;                // colour images become 8bppGray
    BYTE toColor;               // black-and-white and gray images become 24-bit colour
    BYTE toBgr24;               // true-colour and CMYK images become 24bppBGR
    BYTE toRgb24;               // ... or 24bppRGB; RGB order for toColor and expandPalette
    BYTE expandPalette;         // indexed colour images become true colour
    BYTE outputDib;             // the result is a DIB-backed bitmap
    BYTE reservedFlag;          // not read; may not come with outputDib
    BYTE reserved1[3];
    UINT reserved;              // zero from every caller; read by nothing
    BYTE continueOnError;       // the driver's stop-on-error is cleared; no direct frame use
    BYTE reserved2[3];

    KviLoadOption() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviLoadOption);
    }
    KviLoadOption(const KviLoadOption& other) { std::memcpy(static_cast<void*>(this), &other, sizeof(*this)); }
    // All 24 bytes, padding included.
    KviLoadOption& operator=(const KviLoadOption& other) {
        if (this != &other) {
            std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
        }
        return *this;
    }
};

// The save-option record. Image classes keep a copy with the defaults below until a
// save-option check replaces it with the caller's.
struct KviSaveOption {
    UINT cbSize;        // 24
    BYTE append;        // add the frame as a new page of the existing target
    BYTE overwrite;     // replace an existing non-empty target
    BYTE reserved1[2];  // not read
    INT quality;        // 0 to 100: the JPEG encoder and the TIFF writer
    INT compression;    // carried; read by no engine component
    BYTE reserved2[8];  // zero

    // The image classes' defaults: quality and compression 90, nothing else set.
    KviSaveOption() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviSaveOption);
        quality = 90;
        compression = 90;
    }
    KviSaveOption(const KviSaveOption& other) { std::memcpy(static_cast<void*>(this), &other, sizeof(*this)); }
    // All 24 bytes, unless source and target are the same record.
    KviSaveOption& operator=(const KviSaveOption& other) {
        if (this != &other) {
            std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
        }
        return *this;
    }
};

// The post-load operations record: three 2-bit fields in operations, run in the
// order bits 0-1, 2-3, 4-5.
struct KviPostLoadOperation {
    UINT cbSize;        // 36
    UINT operations;
    UINT resizeWidth;
    UINT resizeHeight;
    INT cropX;
    INT cropY;
    INT cropWidth;
    INT cropHeight;
    INT transform;      // WICBitmapTransformOptions of a flip or rotate

    KviPostLoadOperation() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviPostLoadOperation);
    }
};

// Values of one operation field.
inline constexpr UINT KviPostLoadOperation_None = 0;
inline constexpr UINT KviPostLoadOperation_Resize = 1;
inline constexpr UINT KviPostLoadOperation_Crop = 2;
inline constexpr UINT KviPostLoadOperation_FlipRotate = 3;

static_assert(sizeof(KviFileInfo) == 24);
static_assert(offsetof(KviFileInfo, cbSize) == 0 && offsetof(KviFileInfo, reserved) == 4);
static_assert(offsetof(KviFileInfo, sourceSize) == 8 && offsetof(KviFileInfo, frameCount) == 16);
static_assert(offsetof(KviFileInfo, fileFormat) == 20);

static_assert(sizeof(KviLoadOption) == 24);
static_assert(offsetof(KviLoadOption, useImageBitmap) == 4 && offsetof(KviLoadOption, blackWhiteToGray) == 5);
static_assert(offsetof(KviLoadOption, toGray) == 6 && offsetof(KviLoadOption, toColor) == 7);
static_assert(offsetof(KviLoadOption, toBgr24) == 8 && offsetof(KviLoadOption, toRgb24) == 9);
static_assert(offsetof(KviLoadOption, expandPalette) == 10 && offsetof(KviLoadOption, outputDib) == 11);
static_assert(offsetof(KviLoadOption, reservedFlag) == 12 && offsetof(KviLoadOption, reserved1) == 13);
static_assert(offsetof(KviLoadOption, reserved) == 16 && offsetof(KviLoadOption, continueOnError) == 20);
static_assert(offsetof(KviLoadOption, reserved2) == 21);

static_assert(sizeof(KviSaveOption) == 24);
static_assert(offsetof(KviSaveOption, append) == 4 && offsetof(KviSaveOption, overwrite) == 5);
static_assert(offsetof(KviSaveOption, reserved1) == 6 && offsetof(KviSaveOption, quality) == 8);
static_assert(offsetof(KviSaveOption, compression) == 12 && offsetof(KviSaveOption, reserved2) == 16);

static_assert(sizeof(KviPostLoadOperation) == 36);
static_assert(offsetof(KviPostLoadOperation, operations) == 4 && offsetof(KviPostLoadOperation, resizeWidth) == 8);
static_assert(offsetof(KviPostLoadOperation, resizeHeight) == 12 && offsetof(KviPostLoadOperation, cropX) == 16);
static_assert(offsetof(KviPostLoadOperation, cropY) == 20 && offsetof(KviPostLoadOperation, cropWidth) == 24);
static_assert(offsetof(KviPostLoadOperation, cropHeight) == 28 && offsetof(KviPostLoadOperation, transform) == 32);

// True when a field asks for a resize or a crop, or for a flip or rotate with a
// non-zero transform (a flip field with transform 0 changes nothing that matters).
bool HasPostLoadOperations(const KviPostLoadOperation& operations);
// True when any of the nine flag bytes (offsets 4 to 12) is set.
bool HasLoadOptionFlags(const KviLoadOption& option);

struct IKVWicImage : IUnknown {
    using KvBase = IUnknown;
    // Binds for writing format into target.
    virtual HRESULT InitializeForSave(IStream* target, KvWicFileFormat format) = 0;
    // Binds for reading one frame of source; stopOnError is the driver's flag.
    virtual HRESULT Initialize(IStream* source, UINT frame, bool stopOnError) = 0;
    virtual HRESULT GetFileInfo(KviFileInfo* info) = 0;
    virtual HRESULT GetFileFormat(KvWicFileFormat* format) = 0;
    virtual HRESULT GetImageInfo(KviImageInfo* info) = 0;
    virtual HRESULT GetImagePalette(KviPaletteInfo* palette) = 0;
    // No class hands out a thumbnail; both pointers must be given.
    virtual HRESULT GetThumbnail(IWICBitmap** thumbnail, KviImageInfo* thumbnailInfo) = 0;
    virtual HRESULT GetBitmapSource(IWICBitmapSource** source) = 0;
    // Fills an empty vector with the horizontal bands of the frame's bitmap. The two
    // hints must be non-zero; no class reads them further.
    virtual HRESULT GetSegments(std::vector<WICRect>* segments, UINT widthHint, UINT heightHint) = 0;
    virtual HRESULT GetStream(IStream** stream) = 0;
    virtual HRESULT IsMultiPage(bool* multiPage) = 0;
    // Loads the frame and hands it through the post-load step (KVWicImageLoadWrapper).
    virtual HRESULT LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations,
                              IWICBitmap** out) = 0;
    virtual HRESULT LoadMetadata(IWICMetadataBlockReader** reader) = 0;
    // Converts another image object into this one's stream.
    virtual HRESULT SaveImage(IKVWicImage* source, const KviLoadOption* option,
                              const KviPostLoadOperation* operations, const KviSaveOption* saveOption) = 0;
    // Encodes a bitmap into this one's stream.
    virtual HRESULT SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) = 0;
    virtual HRESULT GetBitmapFrameDecode(IWICBitmapFrameDecode** frame) = 0;

protected:
    // The deleting destructor of the classes sits behind Release.
    ~IKVWicImage() = default;
};
KV_DECLARE_IID(IKVWicImage, "8386c825-4356-45a1-bdca-a2f0c9cb743f");
KV_ASSERT_COM_LAYOUT(IKVWicImage);

// The QueryInterface, AddRef and Release that every image class shares: IUnknown and
// IKVWicImage give the object itself, any other id E_NOINTERFACE with the out
// cleared, a null out E_POINTER; the count starts at 0 and changes with interlocked
// operations; the last Release destroys the object through its virtual destructor.
using KVWicImageUnknown = KvComObject<IKVWicImage>;
