/*
 * kvi.h: the engine's flat interface (libkvwicutil.so), for C11 and C++20.
 *
 * Every function returns a 32-bit HRESULT (negative on failure), takes plain
 * pointers, numbers and records, and never lets an exception out. Paths are
 * NUL-terminated byte strings passed to open() unchanged (UTF-8 by convention);
 * memory blocks are a pointer and a 32-bit byte count; frames (pages) count from 0.
 * A bitmap or factory handed out through an out parameter carries one reference
 * for the caller; on failure such an out is NULL. Input objects are borrowed.
 *
 * Records begin with their size in bytes (set it; no function checks it) and have
 * every padding byte named; set them to zero before filling them in.
 *
 * Under C this header declares everything it uses: the platform's types as
 * fixed-width integers, the records, and C vtable structs for the interfaces a C
 * caller needs (call through them as obj->lpVtbl->Method(obj, ...)). Under C++ it
 * includes the engine's own record and interface headers instead, and adds
 * overloads under one name for the path, stream and memory forms.
 *
 * The platform has no function that makes a stream: C callers use the path and
 * memory forms, or implement IStream themselves (Read, Seek and Stat are used;
 * CopyTo may answer E_NOTIMPL); Stat's name must come from CoTaskMemAlloc.
 */
#ifndef KVI_H
#define KVI_H

#ifdef __cplusplus

#include "bitmap/KviImageInfo.h"
#include "bitmap/KviPaletteCopyMode.h"
#include "bitmap/KvWicFileFormat.h"
#include "image/IKVWicImage.h"
#include "kernel/KviOptions.h"
#include "platform/com/com.h"
#include "platform/com/exports.h"
#include "platform/com/stream.h"
#include "platform/wic/wincodec.h"

// The prototypes below are shared by both languages, and noexcept exists only in C++. Under C the
// macro is empty. It is undefined again at the end of the header, so including code cannot depend
// on it.
#define KVI_NOEXCEPT noexcept

#else /* C */

#include <stddef.h>
#include <stdint.h>

#ifndef KVI_API
// Default visibility keeps these names exported from a shared library even when it is built with
// hidden visibility. A definition made before the header is included wins.
#define KVI_API __attribute__((visibility("default")))
#endif
#define KVI_NOEXCEPT

/* ---- Platform types ---------------------------------------------------- */

typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef int32_t INT;
typedef uint32_t UINT;
// Fixed at 32 bits instead of using C's long, which is 64 bits wide on 64-bit Linux. With long,
// RECT would grow from 16 to 32 bytes and the layout checks below would fail.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
// A 32-bit integer, not C's _Bool. Methods that answer through a BOOL pointer write four bytes, so
// a one-byte variable behind that pointer would be overrun.
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t UINT64;
typedef int32_t HRESULT;
typedef uint32_t WICColor; /* 0xAARRGGBB */
typedef BYTE* WICInProcPointer;
typedef void* HBITMAP;
typedef void* HPALETTE;
typedef void* HICON;

// The cast to a signed type comes first. Without it an unsigned 0x80004005 would compare as a
// large positive number and that failure would pass for success.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
// A success code that is not zero. SUCCEEDED(S_FALSE) is true, while a test for equality with S_OK
// rejects it.
#define S_FALSE ((HRESULT)1)
// The constant does not fit a positive int32_t, so the cast folds it to a negative value:
// 0x80004001 becomes -2147467263. The failure codes below rely on the same conversion.
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
// Codes that begin 0x8007 carry a Win32 error number in their low 16 bits: 5 here, and 0x57, which
// is 87, in E_INVALIDARG.
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001)
#define WINCODEC_ERR_WRONGSTATE ((HRESULT)0x88982F04)
#define WINCODEC_ERR_VALUEOUTOFRANGE ((HRESULT)0x88982F05)
#define WINCODEC_ERR_NOTINITIALIZED ((HRESULT)0x88982F0C)
#define WINCODEC_ERR_FRAMEMISSING ((HRESULT)0x88982F62)
#define WINCODEC_ERR_BADIMAGE ((HRESULT)0x88982F60)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ((HRESULT)0x88982F80)
#define WINCODEC_ERR_COMPONENTNOTFOUND ((HRESULT)0x88982F50)
#define WINCODEC_ERR_STREAMREAD ((HRESULT)0x88982F72)

// The members add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, so two GUIDs can be compared
// with memcmp.
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef GUID WICPixelFormatGUID;

// Both members overlay the same eight bytes. On a little-endian machine QuadPart = 0x100000002
// reads back as LowPart 2 and HighPart 1. HighPart is signed because seek distances may be
// negative: -1 gives LowPart 0xFFFFFFFF and HighPart -1.
typedef union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

typedef union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

/* Windows rectangle: edges, right and bottom exclusive. */
typedef struct RECT {
    // With left 10 and right 30 the rectangle is 20 wide and covers columns 10 to 29.
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

/* Imaging rectangle: corner and size. */
typedef struct WICRect {
    // Columns 10 to 29 are X 10 and Width 20 here, so this type stores 20 where RECT stores 30.
    // Both are four 32-bit integers, so a cast from one to the other compiles but describes a
    // different area.
    INT X;
    INT Y;
    INT Width;
    INT Height;
} WICRect;

// Offsets on a 64-bit platform: the name pointer takes 0 to 7 and type 8 to 11, then four bytes of
// padding bring cbSize to 16. The three times follow at 24, 32 and 40, the two DWORDs at 48 and
// 52, clsid at 56 and the last two fields at 72 and 76, 80 bytes in all.
typedef struct STATSTG {
    char* pwcsName; /* CoTaskMemAlloc'ed UTF-8 name, or NULL */
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

/* ---- Enumerations (32-bit integers) ------------------------------------ */

typedef DWORD STREAM_SEEK;
// The type is a DWORD and the enumeration only names the values, because C leaves the integer type
// of an enum to the compiler. That keeps parameters and fields at 32 bits. The enumerations below
// follow the same rule.
enum { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
typedef DWORD STGTY;
enum { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
typedef DWORD STATFLAG;
enum { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };

typedef DWORD WICBitmapTransformOptions;
// Rotations are the numbers 0 to 3 in the low two bits; each flip is a bit of its own. One
// rotation can be combined with flips by OR: 90 degrees with a horizontal flip is 0x1 | 0x8 = 0x9.
enum {
    WICBitmapTransformRotate0 = 0,
    WICBitmapTransformRotate90 = 0x1,
    WICBitmapTransformRotate180 = 0x2,
    WICBitmapTransformRotate270 = 0x3,
    WICBitmapTransformFlipHorizontal = 0x8,
    WICBitmapTransformFlipVertical = 0x10
};

typedef DWORD WICBitmapLockFlags;
enum { WICBitmapLockRead = 0x1, WICBitmapLockWrite = 0x2 };

typedef DWORD WICBitmapCreateCacheOption;
enum { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };

typedef DWORD WICDecodeOptions;
enum { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };

typedef DWORD WICBitmapAlphaChannelOption;
enum { WICBitmapUseAlpha = 0, WICBitmapUsePremultipliedAlpha = 1, WICBitmapIgnoreAlpha = 2 };

typedef DWORD WICBitmapPaletteType;
enum {
    WICBitmapPaletteTypeCustom = 0,
    WICBitmapPaletteTypeMedianCut = 1,
    WICBitmapPaletteTypeFixedBW = 2,
    WICBitmapPaletteTypeFixedHalftone8 = 3,
    WICBitmapPaletteTypeFixedHalftone27 = 4,
    WICBitmapPaletteTypeFixedHalftone64 = 5,
    WICBitmapPaletteTypeFixedHalftone125 = 6,
    WICBitmapPaletteTypeFixedHalftone216 = 7,
    // The same value as the entry above, so the two names cannot both be case labels in one
    // switch, and a stored 7 does not tell which was meant.
    WICBitmapPaletteTypeFixedWebPalette = 7,
    WICBitmapPaletteTypeFixedHalftone252 = 8,
    WICBitmapPaletteTypeFixedHalftone256 = 9,
    WICBitmapPaletteTypeFixedGray4 = 10,
    WICBitmapPaletteTypeFixedGray16 = 11,
    WICBitmapPaletteTypeFixedGray256 = 12
};

/* The file-format code: a container and, for TIFF, its compression. */
typedef int32_t KvWicFileFormat;
// The values are codes with gaps, not a running index, so do not use them to index a table. 10 to
// 17 are TIFF with a given compression; the two negative codes need the signed type.
enum {
    KvWicFileFormat_Unknown = 0,
    KvWicFileFormat_BMP = 1,
    KvWicFileFormat_DIB = 2,
    KvWicFileFormat_GIF = 3,
    KvWicFileFormat_ICO = 4,
    KvWicFileFormat_PCX = 5,
    KvWicFileFormat_TIFF = 10, /* uncompressed */
    KvWicFileFormat_TIFF_LZW = 11,
    KvWicFileFormat_TIFF_CCITT3 = 12,
    KvWicFileFormat_TIFF_CCITT4 = 13,
    KvWicFileFormat_TIFF_OJPEG = 14,
    KvWicFileFormat_TIFF_JPEG = 15,
    KvWicFileFormat_TIFF_PackBits = 16,
    KvWicFileFormat_TIFF_Deflate = 17,
    KvWicFileFormat_PNG = 20,
    KvWicFileFormat_JPEG = 30,
    KvWicFileFormat_JPEG2000 = 31,
    KvWicFileFormat_JPEGXR = 32,
    KvWicFileFormat_TIFF_Multi = 256,
    KvWicFileFormat_TIFF_Other = 511,
    KvWicFileFormat_InMemory = -1, /* image records only: an in-memory bitmap */
    KvWicFileFormat_DibBacked = -2 /* image records only: a DIB-backed bitmap */
};

/* How Kvi_CopyRect treats an indexed target whose palette differs from the source's. */
typedef int32_t KviPaletteCopyMode;
enum {
    KviPaletteCopyMode_Unchanged = 0,
    KviPaletteCopyMode_MapOnly = 1,
    KviPaletteCopyMode_KeepPalette = 2,
    KviPaletteCopyMode_NewPalette = 3
};

/* ---- Records ----------------------------------------------------------- */

typedef struct KviImageInfo {
    UINT cbSize; /* 56 */
    KvWicFileFormat fileFormat;
    UINT width;
    UINT height;
    UINT bitsPerPixel;
    GUID pixelFormat;
    // Five 32-bit fields end at 20, the GUID runs to 36, and these four bytes fill 36 to 39 so
    // that dpiX falls on 40, a multiple of 8. Without them the compiler would add the same gap
    // unnamed.
    BYTE reserved[4];
    double dpiX;
    double dpiY;
} KviImageInfo;

typedef struct KviPaletteInfo {
    UINT cbSize; /* 1060 */
    WICColor colors[256];
    UINT count; /* 0 to 256 */
    GUID pixelFormat;
    INT paletteType; /* a WICBitmapPaletteType value */
    BYTE isBlackWhite;
    BYTE isInvertedBlackWhite;
    BYTE isGrayRamp;
    BYTE hasAlpha;
    BYTE isOtherGray;
    BYTE isInvertedGrayRamp;
    // The six flags end at 1058; two bytes round the record up to 1060, a multiple of its 4-byte
    // alignment.
    BYTE reserved[2];
} KviPaletteInfo;

typedef struct KviFileInfo {
    UINT cbSize; /* 24 */
    // Needed for the 64-bit sourceSize, which would otherwise leave an unnamed gap: 4 + 4 = 8.
    BYTE reserved[4];
    UINT64 sourceSize;
    UINT frameCount;
    KvWicFileFormat fileFormat;
} KviFileInfo;

typedef struct KviLoadOption {
    UINT cbSize; /* 24 */
    BYTE useImageBitmap;
    BYTE blackWhiteToGray;
    BYTE toGray;
    BYTE toColor;
    BYTE toBgr24;
    BYTE toRgb24;
    BYTE expandPalette;
    BYTE outputDib;
    BYTE reservedFlag;
    // Nine single-byte flags occupy 4 to 12, so three bytes are needed to bring the next 32-bit
    // field to 16.
    BYTE reserved1[3];
    UINT reserved;
    // Zero has the same effect as passing no option at all: the load stops at the first error. The
    // short load forms set it to 1 for the caller.
    BYTE continueOnError; /* non-zero: a damaged page loads as far as it reads */
    BYTE reserved2[3];
} KviLoadOption;

typedef struct KviSaveOption {
    UINT cbSize; /* 24 */
    BYTE append;    /* add a page to an existing multi-page target */
    BYTE overwrite; /* replace an existing non-empty target */
    BYTE reserved1[2];
    INT quality; /* 0 to 100 (JPEG, and JPEG in TIFF) */
    INT compression;
    BYTE reserved2[8];
} KviSaveOption;

typedef struct KviPostLoadOperation {
    // No function declared in this header takes this record; the load and convert functions use a
    // default one internally. Nine 32-bit fields give 36 bytes with no padding.
    UINT cbSize; /* 36 */
    UINT operations;
    UINT resizeWidth;
    UINT resizeHeight;
    INT cropX;
    INT cropY;
    INT cropWidth;
    INT cropHeight;
    INT transform;
} KviPostLoadOperation;

typedef struct KviResizeOption {
    UINT cbSize; /* 8 */
    BYTE allowInterpolation;
    BYTE reserved[3];
} KviResizeOption;

typedef struct KviRotateOption {
    UINT cbSize; /* 12 */
    BYTE allowResize;
    // The two flags are not adjacent: this byte keeps allowInterpolation at offset 6, whereas
    // KviResizeOption has it at 4. Closing the gap would move that flag away from the place the
    // check below fixes.
    BYTE reserved1;
    BYTE allowInterpolation;
    BYTE reserved2;
    // Red comes highest here, as in KviAlphaMaskOption, whereas Kvi_FillRect wants blue highest.
    // Pure red is 0x00FF0000 here and 0x000000FF there.
    UINT fillColor; /* 0x00RRGGBB */
} KviRotateOption;

typedef struct KviAlphaMaskOption {
    UINT cbSize; /* 20 */
    INT mode;    /* 0: the image's alpha; otherwise a ramp around transparentColor */
    UINT transparentColor; /* 0x00RRGGBB */
    INT distance;
    BYTE negative;
    BYTE reserved[3];
} KviAlphaMaskOption;

typedef struct KviBlendOption {
    UINT cbSize; /* 8 */
    BYTE negateMask;
    BYTE disableDoubleRendering;
    BYTE reserved[2];
} KviBlendOption;

// Stops the build if a field is not at its given byte. The message is put together from the names,
// for example KviImageInfo.dpiX moved. A size check alone would miss two equal fields changing
// places: with width and height swapped the record stays 56 bytes, but width is then at 12 instead
// of 8. The C++ branch uses the engine's own headers, so a change to a record there has to be
// repeated here.
#define KVI_ASSERT_LAYOUT(type, field, offset) \
    _Static_assert(offsetof(type, field) == (offset), #type "." #field " moved")
_Static_assert(sizeof(GUID) == 16, "GUID");
_Static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8, "LARGE_INTEGER");
_Static_assert(sizeof(RECT) == 16 && sizeof(WICRect) == 16, "rectangles");
// Holds for 8-byte pointers. With 4-byte pointers cbSize would start at 8 and the whole struct
// would shrink, so a 32-bit build stops here.
_Static_assert(sizeof(STATSTG) == 80, "STATSTG");
KVI_ASSERT_LAYOUT(STATSTG, cbSize, 16);
KVI_ASSERT_LAYOUT(STATSTG, clsid, 56);
KVI_ASSERT_LAYOUT(STATSTG, reserved, 76);
_Static_assert(sizeof(KviImageInfo) == 56, "KviImageInfo");
KVI_ASSERT_LAYOUT(KviImageInfo, fileFormat, 4);
KVI_ASSERT_LAYOUT(KviImageInfo, width, 8);
KVI_ASSERT_LAYOUT(KviImageInfo, height, 12);
KVI_ASSERT_LAYOUT(KviImageInfo, bitsPerPixel, 16);
KVI_ASSERT_LAYOUT(KviImageInfo, pixelFormat, 20);
KVI_ASSERT_LAYOUT(KviImageInfo, reserved, 36);
KVI_ASSERT_LAYOUT(KviImageInfo, dpiX, 40);
KVI_ASSERT_LAYOUT(KviImageInfo, dpiY, 48);
_Static_assert(sizeof(KviPaletteInfo) == 1060, "KviPaletteInfo");
KVI_ASSERT_LAYOUT(KviPaletteInfo, colors, 4);
KVI_ASSERT_LAYOUT(KviPaletteInfo, count, 1028);
KVI_ASSERT_LAYOUT(KviPaletteInfo, pixelFormat, 1032);
KVI_ASSERT_LAYOUT(KviPaletteInfo, paletteType, 1048);
KVI_ASSERT_LAYOUT(KviPaletteInfo, isBlackWhite, 1052);
KVI_ASSERT_LAYOUT(KviPaletteInfo, isInvertedBlackWhite, 1053);
KVI_ASSERT_LAYOUT(KviPaletteInfo, isGrayRamp, 1054);
KVI_ASSERT_LAYOUT(KviPaletteInfo, hasAlpha, 1055);
KVI_ASSERT_LAYOUT(KviPaletteInfo, isOtherGray, 1056);
KVI_ASSERT_LAYOUT(KviPaletteInfo, isInvertedGrayRamp, 1057);
KVI_ASSERT_LAYOUT(KviPaletteInfo, reserved, 1058);
_Static_assert(sizeof(KviFileInfo) == 24, "KviFileInfo");
KVI_ASSERT_LAYOUT(KviFileInfo, reserved, 4);
KVI_ASSERT_LAYOUT(KviFileInfo, sourceSize, 8);
KVI_ASSERT_LAYOUT(KviFileInfo, frameCount, 16);
KVI_ASSERT_LAYOUT(KviFileInfo, fileFormat, 20);
_Static_assert(sizeof(KviLoadOption) == 24, "KviLoadOption");
KVI_ASSERT_LAYOUT(KviLoadOption, useImageBitmap, 4);
KVI_ASSERT_LAYOUT(KviLoadOption, blackWhiteToGray, 5);
KVI_ASSERT_LAYOUT(KviLoadOption, toGray, 6);
KVI_ASSERT_LAYOUT(KviLoadOption, toColor, 7);
KVI_ASSERT_LAYOUT(KviLoadOption, toBgr24, 8);
KVI_ASSERT_LAYOUT(KviLoadOption, toRgb24, 9);
KVI_ASSERT_LAYOUT(KviLoadOption, expandPalette, 10);
KVI_ASSERT_LAYOUT(KviLoadOption, outputDib, 11);
KVI_ASSERT_LAYOUT(KviLoadOption, reservedFlag, 12);
KVI_ASSERT_LAYOUT(KviLoadOption, reserved1, 13);
KVI_ASSERT_LAYOUT(KviLoadOption, reserved, 16);
// A one-byte flag after a 32-bit field, away from the others. The load and convert entries read it
// to choose the driver's stop-on-error setting, so a shift here would change how damaged files
// load.
KVI_ASSERT_LAYOUT(KviLoadOption, continueOnError, 20);
KVI_ASSERT_LAYOUT(KviLoadOption, reserved2, 21);
_Static_assert(sizeof(KviSaveOption) == 24, "KviSaveOption");
KVI_ASSERT_LAYOUT(KviSaveOption, append, 4);
KVI_ASSERT_LAYOUT(KviSaveOption, overwrite, 5);
KVI_ASSERT_LAYOUT(KviSaveOption, reserved1, 6);
KVI_ASSERT_LAYOUT(KviSaveOption, quality, 8);
KVI_ASSERT_LAYOUT(KviSaveOption, compression, 12);
KVI_ASSERT_LAYOUT(KviSaveOption, reserved2, 16);
_Static_assert(sizeof(KviPostLoadOperation) == 36, "KviPostLoadOperation");
KVI_ASSERT_LAYOUT(KviPostLoadOperation, operations, 4);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, resizeWidth, 8);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, resizeHeight, 12);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, cropX, 16);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, cropY, 20);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, cropWidth, 24);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, cropHeight, 28);
KVI_ASSERT_LAYOUT(KviPostLoadOperation, transform, 32);
_Static_assert(sizeof(KviResizeOption) == 8, "KviResizeOption");
KVI_ASSERT_LAYOUT(KviResizeOption, allowInterpolation, 4);
KVI_ASSERT_LAYOUT(KviResizeOption, reserved, 5);
_Static_assert(sizeof(KviRotateOption) == 12, "KviRotateOption");
KVI_ASSERT_LAYOUT(KviRotateOption, allowResize, 4);
KVI_ASSERT_LAYOUT(KviRotateOption, reserved1, 5);
KVI_ASSERT_LAYOUT(KviRotateOption, allowInterpolation, 6);
KVI_ASSERT_LAYOUT(KviRotateOption, reserved2, 7);
KVI_ASSERT_LAYOUT(KviRotateOption, fillColor, 8);
_Static_assert(sizeof(KviAlphaMaskOption) == 20, "KviAlphaMaskOption");
KVI_ASSERT_LAYOUT(KviAlphaMaskOption, mode, 4);
KVI_ASSERT_LAYOUT(KviAlphaMaskOption, transparentColor, 8);
KVI_ASSERT_LAYOUT(KviAlphaMaskOption, distance, 12);
KVI_ASSERT_LAYOUT(KviAlphaMaskOption, negative, 16);
KVI_ASSERT_LAYOUT(KviAlphaMaskOption, reserved, 17);
_Static_assert(sizeof(KviBlendOption) == 8, "KviBlendOption");
KVI_ASSERT_LAYOUT(KviBlendOption, negateMask, 4);
KVI_ASSERT_LAYOUT(KviBlendOption, disableDoubleRendering, 5);
KVI_ASSERT_LAYOUT(KviBlendOption, reserved, 6);
#undef KVI_ASSERT_LAYOUT

/* ---- Identifiers ------------------------------------------------------- */

static const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Being static, these identifiers exist as a separate copy in each C source that includes the
// header. Compare them by their 16 bytes, never by address.
static const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
static const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID IID_IWICPalette = {0x00000040, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
// The identifiers of the palette, source, lock and bitmap interfaces differ in their first field
// alone (0x40, 0x120, 0x123, 0x121), so a comparison that skips it cannot tell them apart.
static const IID IID_IWICBitmapSource = {0x00000120, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
static const IID IID_IWICBitmapLock = {0x00000123, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
static const IID IID_IWICBitmap = {0x00000121, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
static const IID IID_IWICImagingFactory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};

// Builds one constant per use; the formats made here share the first 15 bytes and differ in the
// last. KVI_PIXEL_FORMAT(24bppBGR, 0x0c) defines GUID_WICPixelFormat24bppBGR ending in 0x0c.
// Pasting after GUID_WICPixelFormat is what lets a name start with a digit.
#define KVI_PIXEL_FORMAT(name, last) \
    static const GUID GUID_WICPixelFormat##name = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last}}
KVI_PIXEL_FORMAT(DontCare, 0x00);
KVI_PIXEL_FORMAT(1bppIndexed, 0x01);
KVI_PIXEL_FORMAT(2bppIndexed, 0x02);
KVI_PIXEL_FORMAT(4bppIndexed, 0x03);
KVI_PIXEL_FORMAT(8bppIndexed, 0x04);
KVI_PIXEL_FORMAT(BlackWhite, 0x05);
KVI_PIXEL_FORMAT(2bppGray, 0x06);
KVI_PIXEL_FORMAT(4bppGray, 0x07);
KVI_PIXEL_FORMAT(8bppGray, 0x08);
KVI_PIXEL_FORMAT(16bppBGR555, 0x09);
KVI_PIXEL_FORMAT(16bppBGR565, 0x0a);
KVI_PIXEL_FORMAT(16bppGray, 0x0b);
KVI_PIXEL_FORMAT(24bppBGR, 0x0c);
KVI_PIXEL_FORMAT(24bppRGB, 0x0d);
KVI_PIXEL_FORMAT(32bppBGR, 0x0e);
KVI_PIXEL_FORMAT(32bppBGRA, 0x0f);
KVI_PIXEL_FORMAT(32bppPBGRA, 0x10);
KVI_PIXEL_FORMAT(48bppRGB, 0x15);
KVI_PIXEL_FORMAT(64bppRGBA, 0x16);
KVI_PIXEL_FORMAT(64bppPRGBA, 0x17);
KVI_PIXEL_FORMAT(32bppCMYK, 0x1c);
KVI_PIXEL_FORMAT(64bppCMYK, 0x1f);
#undef KVI_PIXEL_FORMAT
// These three 32-bit formats have identifiers of their own, outside the family above, so they are
// written out in full. Code that looks only at the last byte of an identifier would misread them.
static const GUID GUID_WICPixelFormat32bppRGB = {0xd98c6b95, 0x3efe, 0x47d6, {0xbb, 0x25, 0xeb, 0x17, 0x48, 0xab, 0x0c, 0xf1}};
static const GUID GUID_WICPixelFormat32bppRGBA = {0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};
static const GUID GUID_WICPixelFormat32bppPRGBA = {0x3cc4a650, 0xa527, 0x4d37, {0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba}};

/* ---- Interfaces: C vtables in slot order, the object first in every slot --- */

typedef struct IUnknown IUnknown;
// Declared ahead of the vtables because the method types refer to each other: CopyPalette in the
// source interface takes an IWICPalette pointer, and a palette method takes a source.
typedef struct ISequentialStream ISequentialStream;
typedef struct IStream IStream;
typedef struct IWICPalette IWICPalette;
typedef struct IWICBitmapSource IWICBitmapSource;
typedef struct IWICBitmapLock IWICBitmapLock;
typedef struct IWICBitmap IWICBitmap;
typedef struct IWICImagingFactory IWICImagingFactory;

/* Used only through pointers here. */
typedef struct IWICBitmapDecoder IWICBitmapDecoder;
// These stay incomplete types, so C code can hold and pass such pointers but not call their
// methods. To release one, cast it to an IUnknown pointer: a COM interface begins with the three
// IUnknown slots.
typedef struct IWICBitmapEncoder IWICBitmapEncoder;
typedef struct IWICBitmapFrameDecode IWICBitmapFrameDecode;
typedef struct IWICComponentInfo IWICComponentInfo;
typedef struct IWICFormatConverter IWICFormatConverter;
typedef struct IWICBitmapScaler IWICBitmapScaler;
typedef struct IWICBitmapClipper IWICBitmapClipper;
typedef struct IWICBitmapFlipRotator IWICBitmapFlipRotator;
typedef struct IWICStream IWICStream;
typedef struct IWICColorContext IWICColorContext;
typedef struct IWICColorTransform IWICColorTransform;
typedef struct IWICFastMetadataEncoder IWICFastMetadataEncoder;
typedef struct IWICMetadataQueryReader IWICMetadataQueryReader;
typedef struct IWICMetadataQueryWriter IWICMetadataQueryWriter;
typedef struct IEnumUnknown IEnumUnknown;

// Itf gives This the type of the interface being built, so no cast is needed in a call. The three
// methods are slots 0, 1 and 2 of every table below. The last member has no semicolon; the place
// of use adds it.
#define KVI_IUNKNOWN_SLOTS(Itf)                                                  \
    HRESULT (*QueryInterface)(Itf * This, const IID* riid, void** ppvObject);    \
    ULONG (*AddRef)(Itf * This);                                                 \
    ULONG (*Release)(Itf * This)

// Nesting the macros plays the part of inheritance: three IUnknown slots, then Read as 3 and Write
// as 4.
#define KVI_ISEQUENTIALSTREAM_SLOTS(Itf)                                         \
    KVI_IUNKNOWN_SLOTS(Itf);                                                     \
    HRESULT (*Read)(Itf * This, void* pv, ULONG cb, ULONG* pcbRead);             \
    HRESULT (*Write)(Itf * This, const void* pv, ULONG cb, ULONG* pcbWritten)

// Slots 3 to 7, shared by the source and bitmap tables. Because both are built from this list, a
// change to it moves the methods of both in step, but the order must still match the C++
// interface.
#define KVI_IWICBITMAPSOURCE_SLOTS(Itf)                                          \
    KVI_IUNKNOWN_SLOTS(Itf);                                                     \
    HRESULT (*GetSize)(Itf * This, UINT * puiWidth, UINT * puiHeight);           \
    HRESULT (*GetPixelFormat)(Itf * This, WICPixelFormatGUID * pPixelFormat);    \
    HRESULT (*GetResolution)(Itf * This, double* pDpiX, double* pDpiY);          \
    HRESULT (*CopyPalette)(Itf * This, IWICPalette * pIPalette);                 \
    HRESULT (*CopyPixels)(Itf * This, const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer)

typedef struct IUnknownVtbl {
    KVI_IUNKNOWN_SLOTS(IUnknown);
} IUnknownVtbl;
struct IUnknown {
    // The first word of an object is the pointer to its method table, which is where the C++ side
    // keeps it too. A C object that implements an interface must start with this member.
    const IUnknownVtbl* lpVtbl;
};

typedef struct ISequentialStreamVtbl {
    KVI_ISEQUENTIALSTREAM_SLOTS(ISequentialStream);
} ISequentialStreamVtbl;
struct ISequentialStream {
    const ISequentialStreamVtbl* lpVtbl;
};

typedef struct IStreamVtbl {
    // Read and Write are slots 3 and 4, so Seek is 5, Stat 12 and Clone 13. An implementation in C
    // should fill each slot, the unsupported ones with a function that returns E_NOTIMPL, because
    // a call through a NULL slot crashes.
    KVI_ISEQUENTIALSTREAM_SLOTS(IStream);
    // The move is passed by value and is signed; the position comes back unsigned. With
    // STREAM_SEEK_END and a move of -4 the new position is four bytes before the end.
    HRESULT (*Seek)(IStream* This, LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition);
    HRESULT (*SetSize)(IStream* This, ULARGE_INTEGER libNewSize);
    HRESULT (*CopyTo)(IStream* This, IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten);
    HRESULT (*Commit)(IStream* This, DWORD grfCommitFlags);
    HRESULT (*Revert)(IStream* This);
    HRESULT (*LockRegion)(IStream* This, ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType);
    HRESULT (*UnlockRegion)(IStream* This, ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType);
    HRESULT (*Stat)(IStream* This, STATSTG* pstatstg, DWORD grfStatFlag);
    HRESULT (*Clone)(IStream* This, IStream** ppstm);
} IStreamVtbl;
struct IStream {
    const IStreamVtbl* lpVtbl;
};

typedef struct IWICPaletteVtbl {
    KVI_IUNKNOWN_SLOTS(IWICPalette);
    HRESULT (*InitializePredefined)(IWICPalette* This, WICBitmapPaletteType ePaletteType, BOOL fAddTransparentColor);
    HRESULT (*InitializeCustom)(IWICPalette* This, WICColor* pColors, UINT cCount);
    HRESULT (*InitializeFromBitmap)(IWICPalette* This, IWICBitmapSource* pISurface, UINT cCount,
                                    BOOL fAddTransparentColor);
    HRESULT (*InitializeFromPalette)(IWICPalette* This, IWICPalette* pIPalette);
    HRESULT (*GetType)(IWICPalette* This, WICBitmapPaletteType* pePaletteType);
    HRESULT (*GetColorCount)(IWICPalette* This, UINT* pcCount);
    HRESULT (*GetColors)(IWICPalette* This, UINT cCount, WICColor* pColors, UINT* pcActualColors);
    HRESULT (*IsBlackWhite)(IWICPalette* This, BOOL* pfIsBlackWhite);
    HRESULT (*IsGrayscale)(IWICPalette* This, BOOL* pfIsGrayscale);
    HRESULT (*HasAlpha)(IWICPalette* This, BOOL* pfHasAlpha);
} IWICPaletteVtbl;
struct IWICPalette {
    const IWICPaletteVtbl* lpVtbl;
};

typedef struct IWICBitmapSourceVtbl {
    KVI_IWICBITMAPSOURCE_SLOTS(IWICBitmapSource);
} IWICBitmapSourceVtbl;
struct IWICBitmapSource {
    const IWICBitmapSourceVtbl* lpVtbl;
};

typedef struct IWICBitmapLockVtbl {
    // A lock is not a bitmap source, although some method names agree. GetSize is slot 3 in both,
    // but GetPixelFormat is slot 6 here and 4 there, so casting a lock to a source would call the
    // wrong method.
    KVI_IUNKNOWN_SLOTS(IWICBitmapLock);
    HRESULT (*GetSize)(IWICBitmapLock* This, UINT* puiWidth, UINT* puiHeight);
    HRESULT (*GetStride)(IWICBitmapLock* This, UINT* pcbStride);
    // The pointer leads into the locked bitmap memory and is good only while the lock object is
    // held; releasing the lock ends the access.
    HRESULT (*GetDataPointer)(IWICBitmapLock* This, UINT* pcbBufferSize, WICInProcPointer* ppbData);
    HRESULT (*GetPixelFormat)(IWICBitmapLock* This, WICPixelFormatGUID* pPixelFormat);
} IWICBitmapLockVtbl;
struct IWICBitmapLock {
    const IWICBitmapLockVtbl* lpVtbl;
};

typedef struct IWICBitmapVtbl {
    // The first eight slots are those of IWICBitmapSource, so in C a bitmap pointer can be cast to
    // a source pointer and passed where a source is asked for. Lock, SetPalette and SetResolution
    // follow as 8, 9 and 10.
    KVI_IWICBITMAPSOURCE_SLOTS(IWICBitmap);
    HRESULT (*Lock)(IWICBitmap* This, const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock);
    HRESULT (*SetPalette)(IWICBitmap* This, IWICPalette* pIPalette);
    HRESULT (*SetResolution)(IWICBitmap* This, double dpiX, double dpiY);
} IWICBitmapVtbl;
struct IWICBitmap {
    const IWICBitmapVtbl* lpVtbl;
};

/* Slots 3 to 27. */
typedef struct IWICImagingFactoryVtbl {
    // Methods with incomplete types are listed too, because a call goes by position. Without
    // CreateStream, slot 14, a C call to CreateBitmap, slot 17, would land on slot 16,
    // CreateColorTransformer.
    KVI_IUNKNOWN_SLOTS(IWICImagingFactory);
    HRESULT (*CreateDecoderFromFilename)(IWICImagingFactory* This, const char* wzFilename, const GUID* pguidVendor,
                                         DWORD dwDesiredAccess, WICDecodeOptions metadataOptions,
                                         IWICBitmapDecoder** ppIDecoder);
    HRESULT (*CreateDecoderFromStream)(IWICImagingFactory* This, IStream* pIStream, const GUID* pguidVendor,
                                       WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder);
    HRESULT (*CreateDecoderFromFileHandle)(IWICImagingFactory* This, uintptr_t hFile, const GUID* pguidVendor,
                                           WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder);
    HRESULT (*CreateComponentInfo)(IWICImagingFactory* This, const CLSID* clsidComponent,
                                   IWICComponentInfo** ppIInfo);
    HRESULT (*CreateDecoder)(IWICImagingFactory* This, const GUID* guidContainerFormat, const GUID* pguidVendor,
                             IWICBitmapDecoder** ppIDecoder);
    HRESULT (*CreateEncoder)(IWICImagingFactory* This, const GUID* guidContainerFormat, const GUID* pguidVendor,
                             IWICBitmapEncoder** ppIEncoder);
    HRESULT (*CreatePalette)(IWICImagingFactory* This, IWICPalette** ppIPalette);
    HRESULT (*CreateFormatConverter)(IWICImagingFactory* This, IWICFormatConverter** ppIFormatConverter);
    HRESULT (*CreateBitmapScaler)(IWICImagingFactory* This, IWICBitmapScaler** ppIBitmapScaler);
    HRESULT (*CreateBitmapClipper)(IWICImagingFactory* This, IWICBitmapClipper** ppIBitmapClipper);
    HRESULT (*CreateBitmapFlipRotator)(IWICImagingFactory* This, IWICBitmapFlipRotator** ppIBitmapFlipRotator);
    HRESULT (*CreateStream)(IWICImagingFactory* This, IWICStream** ppIWICStream);
    HRESULT (*CreateColorContext)(IWICImagingFactory* This, IWICColorContext** ppIWICColorContext);
    HRESULT (*CreateColorTransformer)(IWICImagingFactory* This, IWICColorTransform** ppIWICColorTransform);
    HRESULT (*CreateBitmap)(IWICImagingFactory* This, UINT uiWidth, UINT uiHeight, const WICPixelFormatGUID* pixelFormat,
                            WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap);
    HRESULT (*CreateBitmapFromSource)(IWICImagingFactory* This, IWICBitmapSource* pIBitmapSource,
                                      WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap);
    HRESULT (*CreateBitmapFromSourceRect)(IWICImagingFactory* This, IWICBitmapSource* pIBitmapSource, UINT x, UINT y,
                                          UINT width, UINT height, IWICBitmap** ppIBitmap);
    // cbStride is the distance between rows in bytes and cbBufferSize the length of the whole
    // block. A 10 by 4 image in 24 bits needs 30 bytes a row; with rows padded to 32, the block
    // for four rows is 128.
    HRESULT (*CreateBitmapFromMemory)(IWICImagingFactory* This, UINT uiWidth, UINT uiHeight,
                                      const WICPixelFormatGUID* pixelFormat, UINT cbStride, UINT cbBufferSize,
                                      BYTE* pbBuffer, IWICBitmap** ppIBitmap);
    HRESULT (*CreateBitmapFromHBITMAP)(IWICImagingFactory* This, HBITMAP hBitmap, HPALETTE hPalette,
                                       WICBitmapAlphaChannelOption options, IWICBitmap** ppIBitmap);
    HRESULT (*CreateBitmapFromHICON)(IWICImagingFactory* This, HICON hIcon, IWICBitmap** ppIBitmap);
    HRESULT (*CreateComponentEnumerator)(IWICImagingFactory* This, DWORD componentTypes, DWORD options,
                                         IEnumUnknown** ppIEnumUnknown);
    HRESULT (*CreateFastMetadataEncoderFromDecoder)(IWICImagingFactory* This, IWICBitmapDecoder* pIDecoder,
                                                    IWICFastMetadataEncoder** ppIFastEncoder);
    HRESULT (*CreateFastMetadataEncoderFromFrameDecode)(IWICImagingFactory* This,
                                                        IWICBitmapFrameDecode* pIFrameDecoder,
                                                        IWICFastMetadataEncoder** ppIFastEncoder);
    HRESULT (*CreateQueryWriter)(IWICImagingFactory* This, const GUID* guidMetadataFormat, const GUID* pguidVendor,
                                 IWICMetadataQueryWriter** ppIQueryWriter);
    HRESULT (*CreateQueryWriterFromReader)(IWICImagingFactory* This, IWICMetadataQueryReader* pIQueryReader,
                                           const GUID* pguidVendor, IWICMetadataQueryWriter** ppIQueryWriter);
} IWICImagingFactoryVtbl;
struct IWICImagingFactory {
    const IWICImagingFactoryVtbl* lpVtbl;
};

#undef KVI_IUNKNOWN_SLOTS
#undef KVI_ISEQUENTIALSTREAM_SLOTS
#undef KVI_IWICBITMAPSOURCE_SLOTS

/* Task memory: a stream's Stat name is allocated with CoTaskMemAlloc and freed by
   whoever receives it with CoTaskMemFree. */
KVI_API void* CoTaskMemAlloc(size_t cb);
// The counterpart of CoTaskMemAlloc; memory from the one goes back through the other, not through
// C's free, so that allocation and release stay in the same library.
KVI_API void CoTaskMemFree(void* pv);

#endif /* C */

/* ---- Entry functions --------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* The process-wide imaging factory (one reference for the caller). */
KVI_API HRESULT Kvi_GetWindowsImagingFactory(IWICImagingFactory** factory) KVI_NOEXCEPT;
/* Resolution; a negative value gives E_INVALIDARG and changes nothing. */
KVI_API HRESULT Kvi_SetImageDPI(IWICBitmap* bitmap, double dpiX, double dpiY) KVI_NOEXCEPT;

/* Palette of a bitmap source, or of one frame of a file, stream or memory block. */
KVI_API HRESULT Kvi_GetImagePalette(IWICBitmapSource* source, KviPaletteInfo* palette) KVI_NOEXCEPT;
// The suffixes File, Stream and Memory exist because functions with C linkage cannot be
// overloaded. C++ callers can use the plain name through the overloads at the end.
KVI_API HRESULT Kvi_GetImagePaletteFile(const char* path, UINT frame, KviPaletteInfo* palette) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_GetImagePaletteStream(IStream* stream, UINT frame, KviPaletteInfo* palette) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_GetImagePaletteMemory(const BYTE* buffer, UINT size, UINT frame,
                                          KviPaletteInfo* palette) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_SetImagePalette(IWICBitmap* bitmap, const KviPaletteInfo* palette) KVI_NOEXCEPT;

/* The file's record: size, frames and format code (its first frame's, for a TIFF). */
KVI_API HRESULT Kvi_GetFileInfo(const char* path, KviFileInfo* info) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_GetFileInfoStream(IStream* stream, KviFileInfo* info) KVI_NOEXCEPT;
// Takes no frame number: the entry opens frame 0 to reach the file's record, so a block whose
// first frame cannot be opened gives an error and not a partial answer.
KVI_API HRESULT Kvi_GetFileInfoMemory(const BYTE* buffer, UINT size, KviFileInfo* info) KVI_NOEXCEPT;

/* Size, pixel format and resolution of a frame or of a bitmap source. */
KVI_API HRESULT Kvi_GetImageInfo(IWICBitmapSource* source, KviImageInfo* info) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_GetImageInfoFile(const char* path, UINT frame, KviImageInfo* info) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_GetImageInfoStream(IStream* stream, UINT frame, KviImageInfo* info) KVI_NOEXCEPT;
// size comes before frame. Both are UINT, so a call with the two swapped still compiles.
KVI_API HRESULT Kvi_GetImageInfoMemory(const BYTE* buffer, UINT size, UINT frame, KviImageInfo* info) KVI_NOEXCEPT;

/* Loading a frame into a new bitmap. The short forms read a damaged frame as far as
   it goes; the Ex forms take a load option (NULL: stop at the first error) and fill
   the bitmap's record. */
KVI_API HRESULT Kvi_LoadImage(const char* path, UINT frame, IWICBitmap** bitmap) KVI_NOEXCEPT;
// On failure bitmap is NULL, but the entry does not reset info, so read the record only after a
// success code.
KVI_API HRESULT Kvi_LoadImageEx(const char* path, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                                KviImageInfo* info) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_LoadImageStream(IStream* stream, UINT frame, IWICBitmap** bitmap) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_LoadImageStreamEx(IStream* stream, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                                      KviImageInfo* info) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_LoadImageMemory(const BYTE* buffer, UINT size, UINT frame, IWICBitmap** bitmap) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_LoadImageMemoryEx(const BYTE* buffer, UINT size, UINT frame, const KviLoadOption* option,
                                      IWICBitmap** bitmap, KviImageInfo* info) KVI_NOEXCEPT;
/* A packed DIB, or any other image file, in memory: its first frame. */
KVI_API HRESULT Kvi_CreateImageFromDIB(const BYTE* dib, UINT size, IWICBitmap** bitmap) KVI_NOEXCEPT;

/* Saving a bitmap source as a file or into a stream. */
KVI_API HRESULT Kvi_SaveImage(IWICBitmapSource* source, const char* path, KvWicFileFormat format,
                              const KviSaveOption* option) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_SaveImageStream(IWICBitmapSource* source, IStream* stream, KvWicFileFormat format,
                                    const KviSaveOption* option) KVI_NOEXCEPT;

/* One frame of a file or stream into a new target, unchanged pages copied raw. */
KVI_API HRESULT Kvi_ConvertFile(const char* sourcePath, UINT frame, const KviLoadOption* option,
                                const char* targetPath, KvWicFileFormat format,
                                const KviSaveOption* saveOption) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ConvertFileStream(IStream* source, UINT frame, const KviLoadOption* option, IStream* target,
                                      KvWicFileFormat format, const KviSaveOption* saveOption) KVI_NOEXCEPT;

/* Image operations: each makes a new bitmap from its source. */
KVI_API HRESULT Kvi_CopyImage(IWICBitmapSource* source, IWICBitmap** copy) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CreateImage(const KviImageInfo* info, IWICBitmap** bitmap) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CreateImageWithPalette(const KviImageInfo* info, const KviPaletteInfo* palette,
                                           IWICBitmap** bitmap) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_FlipRotate(IWICBitmapSource* source, WICBitmapTransformOptions options,
                               IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_Rotate(IWICBitmapSource* source, double angle, const KviRotateOption* option,
                           IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_Resize(IWICBitmapSource* source, UINT width, UINT height, const KviResizeOption* option,
                           IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_InvertPixelValues(IWICBitmapSource* source, IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ChangeToGray(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ChangeToOptimizedPalette(IWICBitmapSource* source, UINT bitsPerPixel, UINT colourCount,
                                             IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_AdjustBrightnessContrast(IWICBitmapSource* source, double brightness, double contrast,
                                             IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ChangeToColor(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ChangeToBlackWhite(IWICBitmapSource* source, UINT bitsPerPixel,
                                       IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_Threshold(IWICBitmapSource* source, int threshold, IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CropRect(IWICBitmapSource* source, const RECT* rectangle, IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_ImageBorder(IWICBitmapSource* source, int left, int top, int right, int bottom, UINT colour,
                                IWICBitmap** result) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CreateAlphaMask(IWICBitmapSource* source, IWICBitmap** mask,
                                    const KviAlphaMaskOption* option) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CreateAlphaImage(IWICBitmapSource* image, IWICBitmapSource* mask, IWICBitmap** result,
                                     const KviAlphaMaskOption* option) KVI_NOEXCEPT;

/* In place. Colours of Kvi_FillRect are 0x00BBGGRR. */
KVI_API HRESULT Kvi_FillRect(IWICBitmap* bitmap, const RECT* rectangle, ULONG colour) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_Highlight(IWICBitmap* bitmap, const WICRect* rectangle, BYTE red, BYTE green,
                              BYTE blue) KVI_NOEXCEPT;
// The four arrays run in parallel and share count, so each needs at least count elements.
KVI_API HRESULT Kvi_HighlightRects(IWICBitmap* bitmap, UINT count, const WICRect* rectangles, const BYTE* reds,
                                   const BYTE* greens, const BYTE* blues) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_CopyRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height, IWICBitmap* target,
                             UINT targetX, UINT targetY, KviPaletteCopyMode mode) KVI_NOEXCEPT;
KVI_API HRESULT Kvi_AlphaBlendRect(IWICBitmap* target, int x, int y, UINT width, UINT height,
                                   IWICBitmapSource* source, int sourceX, int sourceY, IWICBitmapSource* mask,
                                   int maskX, int maskY, const KviBlendOption* option) KVI_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"

// The path, stream and memory forms under one name each.
inline HRESULT Kvi_GetImagePalette(const char* path, UINT frame, KviPaletteInfo* palette) noexcept {
    // These overloads stand outside extern C, where several functions of one name are allowed, and
    // are inline so that including the header in more than one source causes no duplicate
    // definitions. Each forwards to a function with its own exported name, so both languages reach
    // the same code in the library.
    return Kvi_GetImagePaletteFile(path, frame, palette);
}
// The type of the first argument picks the form. A literal nullptr in its place is ambiguous
// between path and stream, so a null has to be cast to the wanted type.
inline HRESULT Kvi_GetImagePalette(IStream* stream, UINT frame, KviPaletteInfo* palette) noexcept {
    return Kvi_GetImagePaletteStream(stream, frame, palette);
}
// The memory form is the one with the extra size argument. BYTE is an unsigned type, so an
// ordinary char string does not convert to it and cannot end up here by mistake.
inline HRESULT Kvi_GetImagePalette(const BYTE* buffer, UINT size, UINT frame, KviPaletteInfo* palette) noexcept {
    return Kvi_GetImagePaletteMemory(buffer, size, frame, palette);
}
inline HRESULT Kvi_GetFileInfo(IStream* stream, KviFileInfo* info) noexcept {
    return Kvi_GetFileInfoStream(stream, info);
}
inline HRESULT Kvi_GetFileInfo(const BYTE* buffer, UINT size, KviFileInfo* info) noexcept {
    return Kvi_GetFileInfoMemory(buffer, size, info);
}
inline HRESULT Kvi_GetImageInfo(const char* path, UINT frame, KviImageInfo* info) noexcept {
    return Kvi_GetImageInfoFile(path, frame, info);
}
inline HRESULT Kvi_GetImageInfo(IStream* stream, UINT frame, KviImageInfo* info) noexcept {
    return Kvi_GetImageInfoStream(stream, frame, info);
}
inline HRESULT Kvi_GetImageInfo(const BYTE* buffer, UINT size, UINT frame, KviImageInfo* info) noexcept {
    return Kvi_GetImageInfoMemory(buffer, size, frame, info);
}
inline HRESULT Kvi_LoadImage(const char* path, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                             KviImageInfo* info) noexcept {
    return Kvi_LoadImageEx(path, frame, option, bitmap, info);
}
// Leaving out option and info changes behaviour, not just the argument list: this form reads on
// past errors, while the longer overload with a null option stops at the first one.
inline HRESULT Kvi_LoadImage(IStream* stream, UINT frame, IWICBitmap** bitmap) noexcept {
    return Kvi_LoadImageStream(stream, frame, bitmap);
}
inline HRESULT Kvi_LoadImage(IStream* stream, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                             KviImageInfo* info) noexcept {
    return Kvi_LoadImageStreamEx(stream, frame, option, bitmap, info);
}
inline HRESULT Kvi_LoadImage(const BYTE* buffer, UINT size, UINT frame, IWICBitmap** bitmap) noexcept {
    return Kvi_LoadImageMemory(buffer, size, frame, bitmap);
}
inline HRESULT Kvi_LoadImage(const BYTE* buffer, UINT size, UINT frame, const KviLoadOption* option,
                             IWICBitmap** bitmap, KviImageInfo* info) noexcept {
    return Kvi_LoadImageMemoryEx(buffer, size, frame, option, bitmap, info);
}
inline HRESULT Kvi_SaveImage(IWICBitmapSource* source, IStream* stream, KvWicFileFormat format,
                             const KviSaveOption* option) noexcept {
    return Kvi_SaveImageStream(source, stream, format, option);
}
// Both ends must be streams or, in the form with C linkage, both paths. A mixture matches neither
// overload; to cross over, load into a bitmap and save it.
inline HRESULT Kvi_ConvertFile(IStream* source, UINT frame, const KviLoadOption* option, IStream* target,
                               KvWicFileFormat format, const KviSaveOption* saveOption) noexcept {
    return Kvi_ConvertFileStream(source, frame, option, target, format, saveOption);
}
// The palette stands between the record and the out; with two arguments the name means the form
// without a palette.
inline HRESULT Kvi_CreateImage(const KviImageInfo* info, const KviPaletteInfo* palette, IWICBitmap** bitmap) noexcept {
    return Kvi_CreateImageWithPalette(info, palette, bitmap);
}
// The UINT count in second place distinguishes this from the single-rectangle form, which takes a
// pointer there.
inline HRESULT Kvi_Highlight(IWICBitmap* bitmap, UINT count, const WICRect* rectangles, const BYTE* reds,
                             const BYTE* greens, const BYTE* blues) noexcept {
    return Kvi_HighlightRects(bitmap, count, rectangles, reds, greens, blues);
}
#endif

#undef KVI_NOEXCEPT

#endif /* KVI_H */
