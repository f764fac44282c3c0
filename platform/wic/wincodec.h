// The imaging component's declarations: one include for everything the engine uses
// of it (identifiers, enumerations, records and every interface in published slot
// order). Text parameters are UTF-8 `char`, where the published signatures take
// wide strings.
//
// What this platform implements (the rest is declared for the engine's own
// implementations and the codecs): the imaging factory (IWICImagingFactory and
// IWICComponentFactory, CoCreateInstance below), system bitmaps and their locks,
// palettes, flip-rotators, clippers, the format converter and component information
// for pixel formats. Every object is free-threaded.
//
// The factory's CreateFormatConverter calls KvWicCreateFormatConverter (declared in
// platform/wic/WICImagingFactory.h), which the format converter's source defines; the
// pixel-format facts (bits, channels, indexed) are in WICPixelFormatTable.h.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/wic/propvariant.h"
#include "platform/wic/wicguids.h"
#include "platform/wic/wingdi.h"

using UINT32 = uint32_t;
using INT32 = int32_t;
using WICColor = UINT32;  // 0xAARRGGBB
using WICInProcPointer = BYTE*;

// An origin plus an extent, not two corners, so the far edges are exclusive: X = 10 with Width = 5
// covers columns 10 to 14. The fields are signed while image sizes elsewhere are UINT, so a
// negative value has to be ruled out before comparing with a size, or it converts to a huge
// unsigned number. Comparing X against size - Width avoids the overflow that X + Width could hit.
struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

// Tells which getter of IWICColorContext applies: Profile goes with GetProfileBytes,
// ExifColorSpace with GetExifColorSpace, and Uninitialized means none of the InitializeFrom calls
// has succeeded yet.
enum WICColorContextType : DWORD {
    WICColorContextUninitialized = 0,
    WICColorContextProfile = 1,
    WICColorContextExifColorSpace = 2,
};

enum WICBitmapCreateCacheOption : DWORD {
    WICBitmapNoCache = 0,
    WICBitmapCacheOnDemand = 1,
    WICBitmapCacheOnLoad = 2,
};

// Chooses when metadata is read from the stream. With OnDemand the decoder may still go back to
// the stream long after Initialize has returned, so the stream has to stay readable for that long.
enum WICDecodeOptions : DWORD {
    WICDecodeMetadataCacheOnDemand = 0,
    WICDecodeMetadataCacheOnLoad = 1,
};

enum WICBitmapEncoderCacheOption : DWORD {
    WICBitmapEncoderCacheInMemory = 0,
    WICBitmapEncoderCacheTempFile = 1,
    WICBitmapEncoderNoCache = 2,
};

// One bit for each kind, so kinds can be combined into the componentTypes mask of
// CreateComponentEnumerator: WICDecoder | WICEncoder is 0x3. WICAllComponents is the union of the
// six bits, 0x1 + 0x2 + 0x4 + 0x8 + 0x10 + 0x20 = 0x3f, and has to grow if a kind is added.
enum WICComponentType : DWORD {
    WICDecoder = 0x1,
    WICEncoder = 0x2,
    WICPixelFormatConverter = 0x4,
    WICMetadataReader = 0x8,
    WICMetadataWriter = 0x10,
    WICPixelFormat = 0x20,
    WICAllComponents = 0x3f,
};

// Bits for the options argument of CreateComponentEnumerator. The explicit DWORD base matters
// here, because 0x80000000 does not fit a signed 32-bit integer.
enum WICComponentEnumerateOptions : DWORD {
    WICComponentEnumerateDefault = 0,
    WICComponentEnumerateRefresh = 0x1,
    WICComponentEnumerateDisabled = 0x80000000,
    WICComponentEnumerateUnsigned = 0x40000000,
    WICComponentEnumerateBuiltInOnly = 0x20000000,
};

// Bits of the status that IWICComponentInfo::GetSigningStatus writes. It writes a plain DWORD, so
// test single bits with & and do not compare the whole value with one enumerator.
enum WICComponentSigning : DWORD {
    WICComponentSigned = 0x1,
    WICComponentUnsigned = 0x2,
    WICComponentSafe = 0x4,
    WICComponentDisabled = 0x80000000,
};

enum WICBitmapInterpolationMode : DWORD {
    WICBitmapInterpolationModeNearestNeighbor = 0,
    WICBitmapInterpolationModeLinear = 1,
    WICBitmapInterpolationModeCubic = 2,
    WICBitmapInterpolationModeFant = 3,
    WICBitmapInterpolationModeHighQualityCubic = 4,
};

// Custom and MedianCut describe palettes built from given colours or from an image, through
// InitializeCustom and InitializeFromBitmap. The Fixed types have a colour set known in advance
// and are the ones meant for InitializePredefined.
enum WICBitmapPaletteType : DWORD {
    WICBitmapPaletteTypeCustom = 0,
    WICBitmapPaletteTypeMedianCut = 1,
    WICBitmapPaletteTypeFixedBW = 2,
    WICBitmapPaletteTypeFixedHalftone8 = 3,
    WICBitmapPaletteTypeFixedHalftone27 = 4,
    WICBitmapPaletteTypeFixedHalftone64 = 5,
    WICBitmapPaletteTypeFixedHalftone125 = 6,
    WICBitmapPaletteTypeFixedHalftone216 = 7,
    // Same value as FixedHalftone216: the two names cannot both be case labels in one switch, and
    // GetType cannot tell a caller which of them was asked for.
    WICBitmapPaletteTypeFixedWebPalette = 7,
    WICBitmapPaletteTypeFixedHalftone252 = 8,
    WICBitmapPaletteTypeFixedHalftone256 = 9,
    WICBitmapPaletteTypeFixedGray4 = 10,
    WICBitmapPaletteTypeFixedGray16 = 11,
    WICBitmapPaletteTypeFixedGray256 = 12,
};

// None and Solid are both 0, so code that tests for either has tested for both, and a switch can
// hold only one of the two.
enum WICBitmapDitherType : DWORD {
    WICBitmapDitherTypeNone = 0,
    WICBitmapDitherTypeSolid = 0,
    WICBitmapDitherTypeOrdered4x4 = 1,
    WICBitmapDitherTypeOrdered8x8 = 2,
    WICBitmapDitherTypeOrdered16x16 = 3,
    WICBitmapDitherTypeSpiral4x4 = 4,
    WICBitmapDitherTypeSpiral8x8 = 5,
    WICBitmapDitherTypeDualSpiral4x4 = 6,
    WICBitmapDitherTypeDualSpiral8x8 = 7,
    WICBitmapDitherTypeErrorDiffusion = 8,
};

enum WICBitmapAlphaChannelOption : DWORD {
    WICBitmapUseAlpha = 0,
    WICBitmapUsePremultipliedAlpha = 1,
    WICBitmapIgnoreAlpha = 2,
};

// Flips and quarter turns; a flip may be combined with a rotation.
enum WICBitmapTransformOptions : DWORD {
    // The rotation fills the low two bits as a number of clockwise quarter turns, so 270 degrees
    // (0x3) equals 90 | 180. Take it out with & 0x3 before comparing: a horizontal flip with a 90
    // degree turn is 0x8 | 0x1 = 0x9, which equals none of the enumerators. Testing only the 0x1
    // bit would also match 270 degrees.
    WICBitmapTransformRotate0 = 0,
    WICBitmapTransformRotate90 = 0x1,
    WICBitmapTransformRotate180 = 0x2,
    WICBitmapTransformRotate270 = 0x3,
    WICBitmapTransformFlipHorizontal = 0x8,
    WICBitmapTransformFlipVertical = 0x10,
};

// Bits, so a lock for both reading and writing is 0x1 | 0x2 = 0x3. IWICBitmap::Lock takes them as
// a DWORD, and the combined value can be passed without a cast.
enum WICBitmapLockFlags : DWORD {
    WICBitmapLockRead = 0x1,
    WICBitmapLockWrite = 0x2,
};

// Bits of the mask that IWICBitmapDecoder::QueryCapability writes. Several can be set at once, as
// when a decoder handles some images and can also list their metadata: 0x4 | 0x8 = 0xc.
enum WICBitmapDecoderCapabilities : DWORD {
    WICBitmapDecoderCapabilitySameEncoder = 0x1,
    WICBitmapDecoderCapabilityCanDecodeAllImages = 0x2,
    WICBitmapDecoderCapabilityCanDecodeSomeImages = 0x4,
    WICBitmapDecoderCapabilityCanEnumerateMetadata = 0x8,
    WICBitmapDecoderCapabilityCanDecodeThumbnail = 0x10,
};

// Operations occupy the low 16 bits and WICProgressNotification the high 16, so both fit into the
// one dwProgressFlags argument of RegisterProgressNotification. Begin and end reports for
// CopyPixels alone are 0x1 | 0x10000 | 0x20000 = 0x30001. A new operation has to stay at or below
// 0xffff.
enum WICProgressOperation : DWORD {
    WICProgressOperationCopyPixels = 0x1,
    WICProgressOperationWritePixels = 0x2,
    WICProgressOperationAll = 0xffff,
};

enum WICProgressNotification : DWORD {
    WICProgressNotificationBegin = 0x10000,
    WICProgressNotificationEnd = 0x20000,
    WICProgressNotificationFrequent = 0x40000,
    WICProgressNotificationAll = 0xffff0000,
};

// Says how the bits of a channel are to be read, which the bit count alone cannot: a 16-bit
// channel may be an unsigned integer, fixed point or floating point. IWICPixelFormatInfo2 reports
// it.
enum WICPixelFormatNumericRepresentation : DWORD {
    WICPixelFormatNumericRepresentationUnspecified = 0,
    WICPixelFormatNumericRepresentationIndexed = 1,
    WICPixelFormatNumericRepresentationUnsignedInteger = 2,
    WICPixelFormatNumericRepresentationSignedInteger = 3,
    WICPixelFormatNumericRepresentationFixed = 4,
    WICPixelFormatNumericRepresentationFloat = 5,
};

// Shares one DWORD with WICMetadataCreationOptions: these bits stay inside 0xffff and the creation
// bits inside 0xffff0000. Big-endian data with unknown formats refused is 0x1 | 0x10000 = 0x10001,
// and each half is recovered with its Mask value.
enum WICPersistOptions : DWORD {
    WICPersistOptionDefault = 0,
    // Little-endian is the absence of the big-endian bit, so it cannot be tested with &, which
    // would give 0 every time. Test WICPersistOptionBigEndian instead.
    WICPersistOptionLittleEndian = 0,
    WICPersistOptionBigEndian = 0x1,
    WICPersistOptionStrictFormat = 0x2,
    WICPersistOptionNoCacheStream = 0x4,
    WICPersistOptionPreferUTF8 = 0x8,
    WICPersistOptionMask = 0xffff,
};

enum WICMetadataCreationOptions : DWORD {
    WICMetadataCreationDefault = 0,
    // Zero like the default, so unknown formats are accepted unless FailUnknown is set; there is
    // no bit to test for AllowUnknown itself.
    WICMetadataCreationAllowUnknown = 0,
    WICMetadataCreationFailUnknown = 0x10000,
    WICMetadataCreationMask = 0xffff0000,
};

// Values for a TIFF encoder's compression option. They number the choices of this interface and
// are not the compression codes stored in a TIFF file, so do not write them to a file or compare
// them with its tag.
enum WICTiffCompressionOption : DWORD {
    WICTiffCompressionDontCare = 0,
    WICTiffCompressionNone = 1,
    WICTiffCompressionCCITT3 = 2,
    WICTiffCompressionCCITT4 = 3,
    WICTiffCompressionLZW = 4,
    WICTiffCompressionRLE = 5,
    WICTiffCompressionZIP = 6,
    WICTiffCompressionLZWHDifferencing = 7,
};

// The numbering is one above the filter type bytes of the PNG format, because 0 is taken by
// Unspecified: Sub is 2 here but 1 in the file, and Paeth is 5 here but 4 in the file. Adaptive
// has no file counterpart, since it lets the encoder choose row by row.
enum WICPngFilterOption : DWORD {
    WICPngFilterUnspecified = 0,
    WICPngFilterNone = 1,
    WICPngFilterSub = 2,
    WICPngFilterUp = 3,
    WICPngFilterAverage = 4,
    WICPngFilterPaeth = 5,
    WICPngFilterAdaptive = 6,
};

// The names describe the ratio and the values merely number the choices, so the sampling factors
// of a JPEG header cannot be computed from them. With 420 the chroma planes have half the width
// and half the height, with 422 half the width only, and with 440 half the height only.
enum WICJpegYCrCbSubsamplingOption : DWORD {
    WICJpegYCrCbSubsamplingDefault = 0,
    WICJpegYCrCbSubsampling420 = 0x1,
    WICJpegYCrCbSubsampling422 = 0x2,
    WICJpegYCrCbSubsampling444 = 0x3,
    WICJpegYCrCbSubsampling440 = 0x4,
};

// One signature by which a decoder recognises its container. Pattern and Mask both run for Length
// bytes; a stream byte matches when its value ANDed with the mask byte equals the pattern byte, so
// a mask byte of 0 accepts whatever is there. EndOfStream says that the position is meant relative
// to the end of the stream instead of its start.
struct WICBitmapPattern {
    ULARGE_INTEGER Position;
    ULONG Length;
    BYTE* Pattern;
    BYTE* Mask;
    BOOL EndOfStream;
};

using PFNProgressNotification = HRESULT (*)(LPVOID pvData, ULONG uFrameNum, WICProgressOperation operation,
                                            double dblProgress);

// Lets interfaces name each other before they are defined: a palette takes a bitmap source and a
// bitmap source takes a palette, so no order of definitions would do alone. Pointers to an
// incomplete struct suffice for signatures, but conversion to a base interface works only after
// the full definition.
struct IWICBitmapSource;
struct IWICBitmapEncoderInfo;
struct IWICBitmapDecoderInfo;
struct IWICMetadataQueryWriter;
struct IWICMetadataHandlerInfo;
struct IWICMetadataWriter;
struct IWICMetadataBlockWriter;

// Declares the protected non-virtual destructor every interface has.
#define KV_WIC_INTERFACE_END(Itf) \
protected:                        \
    ~Itf() = default

// A colour table of WICColor entries, filled by one of the four Initialize calls before the
// getters are of use. Published palettes hold at most 256 entries, the reach of an 8-bit index.
struct IWICPalette : IUnknown {
    using KvBase = IUnknown;
    // Callers reach a method by its place in the table, and IUnknown takes slots 0 to 2, so this
    // is slot 3 and HasAlpha is slot 12. Inserting, removing or swapping a line in this or another
    // interface redirects existing callers to the wrong method, and also shifts the slots of
    // interfaces derived from it.
    virtual HRESULT InitializePredefined(WICBitmapPaletteType ePaletteType, BOOL fAddTransparentColor) = 0;
    virtual HRESULT InitializeCustom(WICColor* pColors, UINT cCount) = 0;
    // cCount is the number of colours wanted, which makes this the way to an optimised palette for
    // one image. It has to read the source's pixels, so it can cost as much as a full decode.
    virtual HRESULT InitializeFromBitmap(IWICBitmapSource* pISurface, UINT cCount, BOOL fAddTransparentColor) = 0;
    virtual HRESULT InitializeFromPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT GetType(WICBitmapPaletteType* pePaletteType) = 0;
    virtual HRESULT GetColorCount(UINT* pcCount) = 0;
    // cCount is the room in pColors, counted in colours and not bytes. Take the number from
    // GetColorCount first, so that the array is neither short nor partly unfilled; pcActualColors
    // tells how many entries count.
    virtual HRESULT GetColors(UINT cCount, WICColor* pColors, UINT* pcActualColors) = 0;
    virtual HRESULT IsBlackWhite(BOOL* pfIsBlackWhite) = 0;
    virtual HRESULT IsGrayscale(BOOL* pfIsGrayscale) = 0;
    virtual HRESULT HasAlpha(BOOL* pfHasAlpha) = 0;
    // Has to stay the last line of the struct: it switches access to protected, so a method
    // declared below it could not be called through the interface. The protected destructor makes
    // delete on an interface pointer a compile error, leaving Release as the way to end an
    // object's life. A virtual one would add entries to the method table and break the slot order.
    KV_WIC_INTERFACE_END(IWICPalette);
};
// The id stands for this exact list of methods. An interface with other methods or other
// parameters needs an id of its own, since QueryInterface callers rely on the id alone when they
// cast the result.
KV_DECLARE_IID(IWICPalette, "00000040-a8f2-4877-ba0a-fd2b6645fb94");

// The pull interface on which image pipelines are built. Decoded frames, bitmaps, converters,
// scalers, clippers and flip-rotators all derive from it, so each stage can be the input of the
// next one: frame to clipper to converter, say. Pixels move when the last stage's CopyPixels is
// called, which in turn asks the stage before it.
struct IWICBitmapSource : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    virtual HRESULT GetResolution(double* pDpiX, double* pDpiY) = 0;
    // Fills a palette object that the caller has already created, for instance with CreatePalette;
    // nothing is returned through a pointer to pointer. It is of use for indexed formats, whose
    // pixels mean nothing without it.
    virtual HRESULT CopyPalette(IWICPalette* pIPalette) = 0;
    // A null prc asks for the whole image. cbStride is the distance in bytes between row starts in
    // the caller's buffer, and may exceed the bytes of a row. For 10 x 4 pixels at 24 bits a row
    // holds 30 bytes; with a stride of 32 the buffer needs 3 * 32 + 30 = 126 bytes, as the last
    // row needs no padding. Below 8 bits per pixel, round the row up to full bytes: 10 pixels at 1
    // bit take 2.
    virtual HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapSource);
};
KV_DECLARE_IID(IWICBitmapSource, "00000120-a8f2-4877-ba0a-fd2b6645fb94");

struct IWICFormatConverter : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // Has to succeed before the converter is used as a source. The palette, the alpha threshold
    // and paletteTranslate matter when the target is indexed; the threshold is a percentage from 0
    // to 100, not a fraction. After this call GetPixelFormat speaks of dstFormat, while the size
    // remains that of the source.
    virtual HRESULT Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                               WICBitmapDitherType dither, IWICPalette* pIPalette, double alphaThresholdPercent,
                               WICBitmapPaletteType paletteTranslate) = 0;
    // Does not depend on Initialize, so a caller can ask about a pair of formats first. Check both
    // results: the HRESULT says whether the question was answered, and pfCanConvert holds the
    // answer.
    virtual HRESULT CanConvert(REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat,
                               BOOL* pfCanConvert) = 0;
    KV_WIC_INTERFACE_END(IWICFormatConverter);
};
KV_DECLARE_IID(IWICFormatConverter, "00000301-a8f2-4877-ba0a-fd2b6645fb94");

struct IWICBitmapScaler : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // uiWidth and uiHeight are the output size in pixels, not factors, so keeping the aspect ratio
    // is up to the caller: 400 x 300 reduced to a width of 100 needs a height of 300 * 100 / 400 =
    // 75.
    virtual HRESULT Initialize(IWICBitmapSource* pISource, UINT uiWidth, UINT uiHeight,
                               WICBitmapInterpolationMode mode) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapScaler);
};
KV_DECLARE_IID(IWICBitmapScaler, "00000302-a8f2-4877-ba0a-fd2b6645fb94");

struct IWICBitmapClipper : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // The rectangle is in the source's coordinates, while callers of the clipper count from its
    // own corner. With prc at (20, 10), pixel (0, 0) of the clipper is pixel (20, 10) of the
    // source, and GetSize gives the rectangle's width and height.
    virtual HRESULT Initialize(IWICBitmapSource* pISource, const WICRect* prc) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapClipper);
};
KV_DECLARE_IID(IWICBitmapClipper, "e4fbcf03-223d-4e81-9333-d635556dd1b5");

struct IWICBitmapFlipRotator : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // A 90 or 270 degree turn swaps the dimensions, so a 640 x 480 source reads as 480 x 640. The
    // parameter is the enum itself, and a combined value such as flip | rotation, being an
    // integer, has to be cast back to it.
    virtual HRESULT Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapFlipRotator);
};
KV_DECLARE_IID(IWICBitmapFlipRotator, "5009834f-2d6a-41ce-9e1b-17c5aff7a782");

// Direct access to a bitmap's memory for as long as the lock object lives. There is no unlock
// method: the final Release ends the lock, so a leaked reference keeps the bitmap locked, and the
// data pointer must not be used afterwards.
struct IWICBitmapLock : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    virtual HRESULT GetStride(UINT* pcbStride) = 0;
    // The pointer addresses the first pixel of the locked rectangle, not of the bitmap. Step from
    // row to row by GetStride and not by width times pixel size, since the rows of a partial lock
    // are still a full bitmap row apart.
    virtual HRESULT GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapLock);
};
KV_DECLARE_IID(IWICBitmapLock, "00000123-a8f2-4877-ba0a-fd2b6645fb94");

struct IWICBitmap : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // A null prcLock covers the whole bitmap. On success the caller owns the reference in ppILock
    // and should release it promptly, because a write lock excludes other access to the bitmap.
    virtual HRESULT Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) = 0;
    virtual HRESULT SetPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
    KV_WIC_INTERFACE_END(IWICBitmap);
};
KV_DECLARE_IID(IWICBitmap, "00000121-a8f2-4877-ba0a-fd2b6645fb94");

// Holds either an ICC profile or an Exif colour space number, depending on the Initialize call
// used. Ask GetType before choosing a getter.
struct IWICColorContext : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT InitializeFromFilename(LPCSTR wzFilename) = 0;
    virtual HRESULT InitializeFromMemory(const BYTE* pbBuffer, UINT cbBufferSize) = 0;
    virtual HRESULT InitializeFromExifColorSpace(UINT value) = 0;
    virtual HRESULT GetType(WICColorContextType* pType) = 0;
    // Used in two steps: a call with 0 and a null buffer gives the profile's size in pcbActual,
    // and a second call with a buffer of that size fetches the bytes.
    virtual HRESULT GetProfileBytes(UINT cbBuffer, BYTE* pbBuffer, UINT* pcbActual) = 0;
    virtual HRESULT GetExifColorSpace(UINT* pValue) = 0;
    KV_WIC_INTERFACE_END(IWICColorContext);
};
KV_DECLARE_IID(IWICColorContext, "3c613a02-34b2-44ea-9a7c-45aea9c6fd6d");

struct IWICColorTransform : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    // Converts pixels from the source context to the destination context. Both contexts have to be
    // initialised beforehand; the result is then read like other sources, in pixelFmtDest.
    virtual HRESULT Initialize(IWICBitmapSource* pIBitmapSource, IWICColorContext* pIContextSource,
                               IWICColorContext* pIContextDest, REFWICPixelFormatGUID pixelFmtDest) = 0;
    KV_WIC_INTERFACE_END(IWICColorTransform);
};
KV_DECLARE_IID(IWICColorTransform, "b66f034f-d0e2-40ab-b436-6de39e321a94");

// Changes metadata inside an existing file without encoding the image again. That works only while
// the new data fits the space already there, so a failing Commit is a normal outcome, and callers
// need a full re-encode to fall back on.
struct IWICFastMetadataEncoder : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) = 0;
    KV_WIC_INTERFACE_END(IWICFastMetadataEncoder);
};
KV_DECLARE_IID(IWICFastMetadataEncoder, "b84e2c09-78c9-4ac4-8bd3-524ae1663a2f");

// Adds four ways to choose the backing of an IStream; one of them has to succeed before reading,
// seeking or writing. Since it derives from IStream, the object can be passed straight to a
// decoder's or encoder's Initialize.
struct IWICStream : IStream {
    using KvBase = IStream;
    virtual HRESULT InitializeFromIStream(IStream* pIStream) = 0;
    virtual HRESULT InitializeFromFilename(LPCSTR wzFileName, DWORD dwDesiredAccess) = 0;
    virtual HRESULT InitializeFromMemory(WICInProcPointer pbBuffer, DWORD cbBufferSize) = 0;
    // Presents a window of another stream as a stream of its own, with positions counted from the
    // window's start. With an offset of 100 and a maximum size of 50, position 10 here is byte 110
    // of pIStream, and reading ends at byte 149.
    virtual HRESULT InitializeFromIStreamRegion(IStream* pIStream, ULARGE_INTEGER ulOffset,
                                                ULARGE_INTEGER ulMaxSize) = 0;
    KV_WIC_INTERFACE_END(IWICStream);
};
KV_DECLARE_IID(IWICStream, "135ff860-22b7-4ddf-b0f6-218f4f299a43");

struct IWICEnumMetadataItem : IUnknown {
    using KvBase = IUnknown;
    // Fills up to celt entries in parallel arrays: entry i of the schema, id and value arrays
    // belong together. Fewer items than asked for gives S_FALSE, which SUCCEEDED accepts, so a
    // loop has to go by pceltFetched. The caller clears the returned PROPVARIANTs.
    virtual HRESULT Next(ULONG celt, PROPVARIANT* rgeltSchema, PROPVARIANT* rgeltId, PROPVARIANT* rgeltValue,
                         ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IWICEnumMetadataItem** ppIEnumMetadataItem) = 0;
    KV_WIC_INTERFACE_END(IWICEnumMetadataItem);
};
KV_DECLARE_IID(IWICEnumMetadataItem, "dc2bb46d-3f07-481e-8625-220c4aedbb33");

struct IWICMetadataQueryReader : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
    virtual HRESULT GetLocation(UINT cchMaxLength, char* wzNamespace, UINT* pcchActualLength) = 0;
    // wzName is a path in the metadata query language, such as /app1/ifd/{ushort=274} for the
    // orientation in a JPEG file. A path that ends at a block instead of a value gives another
    // query reader inside the PROPVARIANT, so check the variant's type before use, and clear it
    // afterwards.
    virtual HRESULT GetMetadataByName(LPCSTR wzName, PROPVARIANT* pvarValue) = 0;
    virtual HRESULT GetEnumerator(IEnumString** ppIEnumString) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataQueryReader);
};
KV_DECLARE_IID(IWICMetadataQueryReader, "30989668-e1c9-4597-b395-458eedb808df");

struct IWICMetadataQueryWriter : IWICMetadataQueryReader {
    using KvBase = IWICMetadataQueryReader;
    virtual HRESULT SetMetadataByName(LPCSTR wzName, const PROPVARIANT* pvarValue) = 0;
    virtual HRESULT RemoveMetadataByName(LPCSTR wzName) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataQueryWriter);
};
KV_DECLARE_IID(IWICMetadataQueryWriter, "a721791a-0def-4d06-bd91-2118bf1db10b");

// Writes one image of a container. The calls have an order: Initialize, then size, resolution,
// pixel format and palette, then pixels, then Commit. Layout has to be settled before the first
// row is written, as the encoder may already be sending data to the stream.
struct IWICBitmapFrameEncode : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT Initialize(IPropertyBag2* pIEncoderOptions) = 0;
    virtual HRESULT SetSize(UINT uiWidth, UINT uiHeight) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
    // Read the value back after the call: an encoder without the wanted format replaces it by the
    // nearest one it has and still succeeds. Writing rows in the wanted layout regardless would
    // garble the image, so convert the source when the two differ.
    virtual HRESULT SetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;  // in: wanted; out: what will be written
    virtual HRESULT SetColorContexts(UINT cCount, IWICColorContext** ppIColorContext) = 0;
    virtual HRESULT SetPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* pIThumbnail) = 0;
    // Rows are appended from top to bottom by successive calls, so there is no row index. The line
    // counts have to add up to the height given to SetSize: 100 rows may come as four calls of 25.
    virtual HRESULT WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) = 0;
    virtual HRESULT WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapFrameEncode);
};
KV_DECLARE_IID(IWICBitmapFrameEncode, "00000105-a8f2-4877-ba0a-fd2b6645fb94");

struct IWICBitmapEncoder : IUnknown {
    using KvBase = IUnknown;
    // The first call on a new encoder. The stream has to outlive the encoding, because the end of
    // the container may be written as late as Commit.
    virtual HRESULT Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) = 0;
    virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
    virtual HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** ppIEncoderInfo) = 0;
    virtual HRESULT SetColorContexts(UINT cCount, IWICColorContext** ppIColorContext) = 0;
    virtual HRESULT SetPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* pIThumbnail) = 0;
    virtual HRESULT SetPreview(IWICBitmapSource* pIPreview) = 0;
    // ppIEncoderOptions gives back the frame's option bag. The caller changes the options in it
    // and then hands the bag to the frame's Initialize; changes made after that come too late.
    virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) = 0;
    // Finishes the container, and comes after the Commit of each frame. Leaving out either level
    // leaves an incomplete file, even when all the pixel calls succeeded.
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapEncoder);
};
KV_DECLARE_IID(IWICBitmapEncoder, "00000103-a8f2-4877-ba0a-fd2b6645fb94");

// One decoded image, usable directly as a pipeline's source. Its additions start at slot 8, after
// the five source methods in slots 3 to 7.
struct IWICBitmapFrameDecode : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    virtual HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** ppIMetadataQueryReader) = 0;
    // The caller supplies the objects: call with 0 and null to learn the count, create that many
    // contexts with CreateColorContext, then call again to have them filled. An array of null
    // pointers is not a valid argument.
    virtual HRESULT GetColorContexts(UINT cCount, IWICColorContext** ppIColorContexts, UINT* pcActualCount) = 0;
    virtual HRESULT GetThumbnail(IWICBitmapSource** ppIThumbnail) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapFrameDecode);
};
KV_DECLARE_IID(IWICBitmapFrameDecode, "3b16811b-6a43-4ec9-a813-3d930c13b940");

struct IWICBitmapDecoder : IUnknown {
    using KvBase = IUnknown;
    // Lets a caller ask before Initialize whether this decoder suits the stream. The answer is a
    // mask of WICBitmapDecoderCapabilities.
    virtual HRESULT QueryCapability(IStream* pIStream, DWORD* pdwCapability) = 0;
    virtual HRESULT Initialize(IStream* pIStream, WICDecodeOptions cacheOptions) = 0;
    virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
    virtual HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** ppIDecoderInfo) = 0;
    virtual HRESULT CopyPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** ppIMetadataQueryReader) = 0;
    // Preview, thumbnail and colour contexts are optional in a container. Their absence is
    // reported as a failure code, which callers should treat as "none" and not as a damaged file.
    virtual HRESULT GetPreview(IWICBitmapSource** ppIBitmapSource) = 0;
    virtual HRESULT GetColorContexts(UINT cCount, IWICColorContext** ppIColorContexts, UINT* pcActualCount) = 0;
    virtual HRESULT GetThumbnail(IWICBitmapSource** ppIThumbnail) = 0;
    virtual HRESULT GetFrameCount(UINT* pCount) = 0;
    // index runs from 0 to GetFrameCount - 1. Formats with a single image still deliver it as
    // frame 0.
    virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapDecoder);
};
KV_DECLARE_IID(IWICBitmapDecoder, "9edde9e7-8dee-47ea-99df-e6faf2ed44bf");

// An optional shortcut that a decoded frame may offer beside IWICBitmapSource, found by
// QueryInterface. It lets a codec scale, turn or convert while decoding, which can be much cheaper
// than decoding in full first. Its CopyPixels is unrelated to the source's method of that name and
// takes other parameters.
struct IWICBitmapSourceTransform : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT CopyPixels(const WICRect* prc, UINT uiWidth, UINT uiHeight, WICPixelFormatGUID* pguidDstFormat,
                               WICBitmapTransformOptions dstTransform, UINT nStride, UINT cbBufferSize,
                               BYTE* pbBuffer) = 0;
    // Both values go in and out: the caller stores the wanted size and reads back the nearest one
    // the codec can produce. GetClosestPixelFormat works alike. Pass the adjusted values to
    // CopyPixels, not the original wishes.
    virtual HRESULT GetClosestSize(UINT* puiWidth, UINT* puiHeight) = 0;
    virtual HRESULT GetClosestPixelFormat(WICPixelFormatGUID* pguidDstFormat) = 0;
    virtual HRESULT DoesSupportTransform(WICBitmapTransformOptions dstTransform, BOOL* pfIsSupported) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapSourceTransform);
};
KV_DECLARE_IID(IWICBitmapSourceTransform, "3b16811b-6a43-4ec9-b713-3d5a0c13b940");

struct IWICBitmapCodecProgressNotification : IUnknown {
    using KvBase = IUnknown;
    // pvData is handed back unchanged as the callback's first argument, so what it points to has
    // to live as long as the registration. The callback is a plain function pointer, and a failure
    // HRESULT from it asks the codec to stop.
    virtual HRESULT RegisterProgressNotification(PFNProgressNotification pfnProgressNotification, LPVOID pvData,
                                                 DWORD dwProgressFlags) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapCodecProgressNotification);
};
KV_DECLARE_IID(IWICBitmapCodecProgressNotification, "64c1024e-c3cf-4462-8078-88c2b11c46d9");

struct IWICProgressiveLevelControl : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetLevelCount(UINT* pcLevels) = 0;
    virtual HRESULT GetCurrentLevel(UINT* pnLevel) = 0;
    // Levels count from 0 to GetLevelCount - 1, from coarse to complete. The choice affects later
    // CopyPixels calls on the frame, not pixels already copied.
    virtual HRESULT SetCurrentLevel(UINT nLevel) = 0;
    KV_WIC_INTERFACE_END(IWICProgressiveLevelControl);
};
KV_DECLARE_IID(IWICProgressiveLevelControl, "daac296f-7aa5-4dbf-8d15-225c5976f891");

// Common description of codecs, converters and pixel formats, filling slots 3 to 10. Query for the
// derived interface that matches GetComponentType to get at the rest.
struct IWICComponentInfo : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetComponentType(WICComponentType* pType) = 0;
    virtual HRESULT GetCLSID(CLSID* pclsid) = 0;
    virtual HRESULT GetSigningStatus(DWORD* pStatus) = 0;
    // Text getters work in two steps: 0 and a null buffer give the needed length, terminator
    // included, in pcchActual. The buffer is made of UTF-8 chars, so lengths are not letters: an
    // accented e takes two.
    virtual HRESULT GetAuthor(UINT cchAuthor, char* wzAuthor, UINT* pcchActual) = 0;
    virtual HRESULT GetVendorGUID(GUID* pguidVendor) = 0;
    virtual HRESULT GetVersion(UINT cchVersion, char* wzVersion, UINT* pcchActual) = 0;
    virtual HRESULT GetSpecVersion(UINT cchSpecVersion, char* wzSpecVersion, UINT* pcchActual) = 0;
    virtual HRESULT GetFriendlyName(UINT cchFriendlyName, char* wzFriendlyName, UINT* pcchActual) = 0;
    KV_WIC_INTERFACE_END(IWICComponentInfo);
};
KV_DECLARE_IID(IWICComponentInfo, "23bc3f0a-698b-4357-886b-f24d50671334");

struct IWICFormatConverterInfo : IWICComponentInfo {
    using KvBase = IWICComponentInfo;
    virtual HRESULT GetPixelFormats(UINT cFormats, WICPixelFormatGUID* pPixelFormatGUIDs, UINT* pcActual) = 0;
    // Each CreateInstance sits in a different slot: 12 here, 23 for encoder information and 25 for
    // decoder information. The object comes back uninitialised, and the caller has to call its
    // Initialize.
    virtual HRESULT CreateInstance(IWICFormatConverter** ppIConverter) = 0;
    KV_WIC_INTERFACE_END(IWICFormatConverterInfo);
};
KV_DECLARE_IID(IWICFormatConverterInfo, "9f34fb65-13f4-4f15-bc57-3726b5e53d9f");

struct IWICBitmapCodecInfo : IWICComponentInfo {
    using KvBase = IWICComponentInfo;
    virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
    virtual HRESULT GetPixelFormats(UINT cFormats, GUID* pguidPixelFormats, UINT* pcActual) = 0;
    virtual HRESULT GetColorManagementVersion(UINT cchColorManagementVersion, char* wzColorManagementVersion,
                                              UINT* pcchActual) = 0;
    virtual HRESULT GetDeviceManufacturer(UINT cchDeviceManufacturer, char* wzDeviceManufacturer,
                                          UINT* pcchActual) = 0;
    virtual HRESULT GetDeviceModels(UINT cchDeviceModels, char* wzDeviceModels, UINT* pcchActual) = 0;
    // One string holds the whole list, separated by commas. To test for a single type use
    // MatchesMimeType, as a substring search could hit part of a longer name.
    virtual HRESULT GetMimeTypes(UINT cchMimeTypes, char* wzMimeTypes, UINT* pcchActual) = 0;
    virtual HRESULT GetFileExtensions(UINT cchFileExtensions, char* wzFileExtensions, UINT* pcchActual) = 0;
    virtual HRESULT DoesSupportAnimation(BOOL* pfSupportAnimation) = 0;
    virtual HRESULT DoesSupportChromakey(BOOL* pfSupportChromakey) = 0;
    virtual HRESULT DoesSupportLossless(BOOL* pfSupportLossless) = 0;
    virtual HRESULT DoesSupportMultiframe(BOOL* pfSupportMultiframe) = 0;
    virtual HRESULT MatchesMimeType(LPCSTR wzMimeType, BOOL* pfMatches) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapCodecInfo);
};
KV_DECLARE_IID(IWICBitmapCodecInfo, "e87a44c4-b76e-4c47-8b09-298eb12a2714");

struct IWICBitmapEncoderInfo : IWICBitmapCodecInfo {
    using KvBase = IWICBitmapCodecInfo;
    virtual HRESULT CreateInstance(IWICBitmapEncoder** ppIBitmapEncoder) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapEncoderInfo);
};
KV_DECLARE_IID(IWICBitmapEncoderInfo, "94c9b4ee-a09f-4f92-8a1e-4a9bce7e76fb");

struct IWICBitmapDecoderInfo : IWICBitmapCodecInfo {
    using KvBase = IWICBitmapCodecInfo;
    // Sizes are in bytes and the count comes separately in pcPatterns. The block also has to hold
    // the bytes that the Pattern and Mask pointers refer to, so allocate the reported byte size,
    // not the count times the struct size, and keep the block while those pointers are in use.
    virtual HRESULT GetPatterns(UINT cbSizePatterns, WICBitmapPattern* pPatterns, UINT* pcPatterns,
                                UINT* pcbPatternsActual) = 0;
    virtual HRESULT MatchesPattern(IStream* pIStream, BOOL* pfMatches) = 0;
    virtual HRESULT CreateInstance(IWICBitmapDecoder** ppIBitmapDecoder) = 0;
    KV_WIC_INTERFACE_END(IWICBitmapDecoderInfo);
};
KV_DECLARE_IID(IWICBitmapDecoderInfo, "d8cd007f-d08f-4191-9bfc-236ea7f0e4b5");

struct IWICPixelFormatInfo : IWICComponentInfo {
    using KvBase = IWICComponentInfo;
    virtual HRESULT GetFormatGUID(GUID* pFormat) = 0;
    virtual HRESULT GetColorContext(IWICColorContext** ppIColorContext) = 0;
    virtual HRESULT GetBitsPerPixel(UINT* puiBitsPerPixel) = 0;
    virtual HRESULT GetChannelCount(UINT* puiChannelCount) = 0;
    // The mask marks which bits of a pixel belong to one channel, lowest byte first. In a 32-bit
    // BGRA format channel 0 is blue, and its mask bytes are FF 00 00 00. uiChannelIndex has to
    // stay below GetChannelCount.
    virtual HRESULT GetChannelMask(UINT uiChannelIndex, UINT cbMaskBuffer, BYTE* pbMaskBuffer, UINT* pcbActual) = 0;
    KV_WIC_INTERFACE_END(IWICPixelFormatInfo);
};
KV_DECLARE_IID(IWICPixelFormatInfo, "e8eda601-3d48-431a-ab44-69059be88bbe");

// A separate interface and not two more lines in IWICPixelFormatInfo, because the older one's id
// promises a table that ends at slot 15. These two methods take slots 16 and 17.
struct IWICPixelFormatInfo2 : IWICPixelFormatInfo {
    using KvBase = IWICPixelFormatInfo;
    virtual HRESULT SupportsTransparency(BOOL* pfSupportsTransparency) = 0;
    virtual HRESULT GetNumericRepresentation(WICPixelFormatNumericRepresentation* pNumericRepresentation) = 0;
    KV_WIC_INTERFACE_END(IWICPixelFormatInfo2);
};
KV_DECLARE_IID(IWICPixelFormatInfo2, "a9db33a2-af5f-43c7-b679-74f5984b5aa4");

struct IWICMetadataReader : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetMetadataFormat(GUID* pguidMetadataFormat) = 0;
    virtual HRESULT GetMetadataHandlerInfo(IWICMetadataHandlerInfo** ppIHandler) = 0;
    virtual HRESULT GetCount(UINT* pcCount) = 0;
    virtual HRESULT GetValueByIndex(UINT nIndex, PROPVARIANT* pvarSchema, PROPVARIANT* pvarId,
                                    PROPVARIANT* pvarValue) = 0;
    // Looks an item up by schema and id, where GetValueByIndex goes by position. The types inside
    // the PROPVARIANTs take part in the match, so an id given as a 4-byte integer may miss an item
    // stored with a 2-byte one.
    virtual HRESULT GetValue(const PROPVARIANT* pvarSchema, const PROPVARIANT* pvarId, PROPVARIANT* pvarValue) = 0;
    virtual HRESULT GetEnumerator(IWICEnumMetadataItem** ppIEnumMetadata) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataReader);
};
KV_DECLARE_IID(IWICMetadataReader, "9204fe99-d8fc-4fd5-a001-9536b067a899");

struct IWICMetadataWriter : IWICMetadataReader {
    using KvBase = IWICMetadataReader;
    virtual HRESULT SetValue(const PROPVARIANT* pvarSchema, const PROPVARIANT* pvarId,
                             const PROPVARIANT* pvarValue) = 0;
    virtual HRESULT SetValueByIndex(UINT nIndex, const PROPVARIANT* pvarSchema, const PROPVARIANT* pvarId,
                                    const PROPVARIANT* pvarValue) = 0;
    virtual HRESULT RemoveValue(const PROPVARIANT* pvarSchema, const PROPVARIANT* pvarId) = 0;
    // Removal can renumber the items behind it, so a loop that deletes several should run from the
    // highest index down to 0.
    virtual HRESULT RemoveValueByIndex(UINT nIndex) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataWriter);
};
KV_DECLARE_IID(IWICMetadataWriter, "f7836e16-3be0-470b-86bb-160d0aecd7de");

struct IWICMetadataBlockReader : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
    virtual HRESULT GetCount(UINT* pcCount) = 0;
    virtual HRESULT GetReaderByIndex(UINT nIndex, IWICMetadataReader** ppIMetadataReader) = 0;
    virtual HRESULT GetEnumerator(IEnumUnknown** ppIEnumMetadata) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataBlockReader);
};
KV_DECLARE_IID(IWICMetadataBlockReader, "feaa2a8d-b3f3-43e4-b25c-d1de990a1ae1");

// Extends the block reader from single items to whole metadata blocks. InitializeFromBlockReader
// takes over the blocks of a decoded frame, which is how metadata is carried along when an image
// is re-encoded.
struct IWICMetadataBlockWriter : IWICMetadataBlockReader {
    using KvBase = IWICMetadataBlockReader;
    virtual HRESULT InitializeFromBlockReader(IWICMetadataBlockReader* pIMDBlockReader) = 0;
    virtual HRESULT GetWriterByIndex(UINT nIndex, IWICMetadataWriter** ppIMetadataWriter) = 0;
    virtual HRESULT AddWriter(IWICMetadataWriter* pIMetadataWriter) = 0;
    virtual HRESULT SetWriterByIndex(UINT nIndex, IWICMetadataWriter* pIMetadataWriter) = 0;
    virtual HRESULT RemoveWriterByIndex(UINT nIndex) = 0;
    KV_WIC_INTERFACE_END(IWICMetadataBlockWriter);
};
KV_DECLARE_IID(IWICMetadataBlockWriter, "08fb9676-b444-41e8-8dbe-6a53a542bff1");

// Slots 3 to 27.
struct IWICImagingFactory : IUnknown {
    using KvBase = IUnknown;
    // The three CreateDecoderFrom calls pick a decoder by the content and return it already
    // initialised, whereas CreateDecoder returns one that still needs Initialize. pguidVendor is a
    // preference and may be null.
    virtual HRESULT CreateDecoderFromFilename(LPCSTR wzFilename, const GUID* pguidVendor, DWORD dwDesiredAccess,
                                              WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder) = 0;
    virtual HRESULT CreateDecoderFromStream(IStream* pIStream, const GUID* pguidVendor,
                                            WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder) = 0;
    virtual HRESULT CreateDecoderFromFileHandle(ULONG_PTR hFile, const GUID* pguidVendor,
                                                WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder) = 0;
    virtual HRESULT CreateComponentInfo(REFCLSID clsidComponent, IWICComponentInfo** ppIInfo) = 0;
    virtual HRESULT CreateDecoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                  IWICBitmapDecoder** ppIDecoder) = 0;
    virtual HRESULT CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                  IWICBitmapEncoder** ppIEncoder) = 0;
    virtual HRESULT CreatePalette(IWICPalette** ppIPalette) = 0;
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;
    virtual HRESULT CreateBitmapScaler(IWICBitmapScaler** ppIBitmapScaler) = 0;
    virtual HRESULT CreateBitmapClipper(IWICBitmapClipper** ppIBitmapClipper) = 0;
    virtual HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) = 0;
    virtual HRESULT CreateStream(IWICStream** ppIWICStream) = 0;
    virtual HRESULT CreateColorContext(IWICColorContext** ppIWICColorContext) = 0;
    virtual HRESULT CreateColorTransformer(IWICColorTransform** ppIWICColorTransform) = 0;
    virtual HRESULT CreateBitmap(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                 WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap) = 0;
    virtual HRESULT CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource, WICBitmapCreateCacheOption option,
                                           IWICBitmap** ppIBitmap) = 0;
    virtual HRESULT CreateBitmapFromSourceRect(IWICBitmapSource* pIBitmapSource, UINT x, UINT y, UINT width,
                                               UINT height, IWICBitmap** ppIBitmap) = 0;
    virtual HRESULT CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                           UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer,
                                           IWICBitmap** ppIBitmap) = 0;
    virtual HRESULT CreateBitmapFromHBITMAP(HBITMAP hBitmap, HPALETTE hPalette, WICBitmapAlphaChannelOption options,
                                            IWICBitmap** ppIBitmap) = 0;
    virtual HRESULT CreateBitmapFromHICON(HICON hIcon, IWICBitmap** ppIBitmap) = 0;
    // The enumerator yields plain IUnknown pointers; query each one for IWICComponentInfo and
    // release it after use.
    virtual HRESULT CreateComponentEnumerator(DWORD componentTypes, DWORD options, IEnumUnknown** ppIEnumUnknown) = 0;
    virtual HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* pIDecoder,
                                                         IWICFastMetadataEncoder** ppIFastEncoder) = 0;
    virtual HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* pIFrameDecoder,
                                                             IWICFastMetadataEncoder** ppIFastEncoder) = 0;
    virtual HRESULT CreateQueryWriter(REFGUID guidMetadataFormat, const GUID* pguidVendor,
                                      IWICMetadataQueryWriter** ppIQueryWriter) = 0;
    virtual HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader* pIQueryReader, const GUID* pguidVendor,
                                                IWICMetadataQueryWriter** ppIQueryWriter) = 0;
    KV_WIC_INTERFACE_END(IWICImagingFactory);
};
KV_DECLARE_IID(IWICImagingFactory, "ec5ec8a9-c395-4314-9c77-54d7a935ff70");

// Slots 28 to 34 after the imaging factory's.
struct IWICComponentFactory : IWICImagingFactory {
    using KvBase = IWICImagingFactory;
    // dwOptions combines a WICPersistOptions value with a WICMetadataCreationOptions value, which
    // is why it is a DWORD and neither enum.
    virtual HRESULT CreateMetadataReader(REFGUID guidMetadataFormat, const GUID* pguidVendor, DWORD dwOptions,
                                         IStream* pIStream, IWICMetadataReader** ppIReader) = 0;
    virtual HRESULT CreateMetadataReaderFromContainer(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                                      DWORD dwOptions, IStream* pIStream,
                                                      IWICMetadataReader** ppIReader) = 0;
    virtual HRESULT CreateMetadataWriter(REFGUID guidMetadataFormat, const GUID* pguidVendor,
                                         DWORD dwMetadataOptions, IWICMetadataWriter** ppIWriter) = 0;
    virtual HRESULT CreateMetadataWriterFromReader(IWICMetadataReader* pIReader, const GUID* pguidVendor,
                                                   IWICMetadataWriter** ppIWriter) = 0;
    virtual HRESULT CreateQueryReaderFromBlockReader(IWICMetadataBlockReader* pIBlockReader,
                                                     IWICMetadataQueryReader** ppIQueryReader) = 0;
    virtual HRESULT CreateQueryWriterFromBlockWriter(IWICMetadataBlockWriter* pIBlockWriter,
                                                     IWICMetadataQueryWriter** ppIQueryWriter) = 0;
    // ppropOptions is an array of cCount descriptions that name the options and their types. The
    // values themselves are written to the resulting bag later.
    virtual HRESULT CreateEncoderPropertyBag(PROPBAG2* ppropOptions, UINT cCount,
                                             IPropertyBag2** ppIPropertyBag) = 0;
    KV_WIC_INTERFACE_END(IWICComponentFactory);
};
KV_DECLARE_IID(IWICComponentFactory, "412d0c3a-9650-44fa-af5b-dd2a06c8e8fb");

#undef KV_WIC_INTERFACE_END

// The list has one line for each interface defined above, in the same order, so an interface added
// there needs its line here too.
KV_ASSERT_COM_LAYOUT(IWICPalette);
KV_ASSERT_COM_LAYOUT(IWICBitmapSource);
KV_ASSERT_COM_LAYOUT(IWICFormatConverter);
KV_ASSERT_COM_LAYOUT(IWICBitmapScaler);
KV_ASSERT_COM_LAYOUT(IWICBitmapClipper);
KV_ASSERT_COM_LAYOUT(IWICBitmapFlipRotator);
KV_ASSERT_COM_LAYOUT(IWICBitmapLock);
KV_ASSERT_COM_LAYOUT(IWICBitmap);
KV_ASSERT_COM_LAYOUT(IWICColorContext);
KV_ASSERT_COM_LAYOUT(IWICColorTransform);
KV_ASSERT_COM_LAYOUT(IWICFastMetadataEncoder);
KV_ASSERT_COM_LAYOUT(IWICStream);
KV_ASSERT_COM_LAYOUT(IWICEnumMetadataItem);
KV_ASSERT_COM_LAYOUT(IWICMetadataQueryReader);
KV_ASSERT_COM_LAYOUT(IWICMetadataQueryWriter);
KV_ASSERT_COM_LAYOUT(IWICBitmapFrameEncode);
KV_ASSERT_COM_LAYOUT(IWICBitmapEncoder);
KV_ASSERT_COM_LAYOUT(IWICBitmapFrameDecode);
KV_ASSERT_COM_LAYOUT(IWICBitmapDecoder);
KV_ASSERT_COM_LAYOUT(IWICBitmapSourceTransform);
KV_ASSERT_COM_LAYOUT(IWICBitmapCodecProgressNotification);
KV_ASSERT_COM_LAYOUT(IWICProgressiveLevelControl);
KV_ASSERT_COM_LAYOUT(IWICComponentInfo);
KV_ASSERT_COM_LAYOUT(IWICFormatConverterInfo);
KV_ASSERT_COM_LAYOUT(IWICBitmapCodecInfo);
KV_ASSERT_COM_LAYOUT(IWICBitmapEncoderInfo);
KV_ASSERT_COM_LAYOUT(IWICBitmapDecoderInfo);
KV_ASSERT_COM_LAYOUT(IWICPixelFormatInfo);
KV_ASSERT_COM_LAYOUT(IWICPixelFormatInfo2);
KV_ASSERT_COM_LAYOUT(IWICMetadataReader);
KV_ASSERT_COM_LAYOUT(IWICMetadataWriter);
KV_ASSERT_COM_LAYOUT(IWICMetadataBlockReader);
KV_ASSERT_COM_LAYOUT(IWICMetadataBlockWriter);
KV_ASSERT_COM_LAYOUT(IWICImagingFactory);
KV_ASSERT_COM_LAYOUT(IWICComponentFactory);

// Class creation. CLSID_WICImagingFactory (and its WIC 2 id) gives this platform's
// imaging factory, which answers IWICImagingFactory and IWICComponentFactory; every
// other class id gives REGDB_E_CLASSNOTREG; an outer unknown CLASS_E_NOAGGREGATION.
// Apartments are not required: the factory and everything it makes are free-threaded.
KV_INTERNAL_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// The pixel-format table (bits, channels, indexed...) lives in
// platform/wic/WICPixelFormatTable.h.
#include "platform/wic/WICPixelFormatTable.h"
