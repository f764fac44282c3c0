/* Runs the engine's C interface end to end and counts each mismatch in one shared counter, which
   main turns into the exit status. Two small images with known pixels are built, checked, saved,
   loaded again and put through the same checks, so one checker serves both the fresh and the
   decoded image. The memory stream lends its block to the engine, so it has to be released before
   the block is freed. Release results are compared with 0 to show that the engine kept no
   reference. The macro below must come before the includes, because it decides what the system
   headers declare. */
#define _POSIX_C_SOURCE 200809L
/* A C caller of the engine through kvi.h alone: images made, filled, saved as TIFF
 * and PNG, loaded by path and through a stream written here in C over memory, and
 * read back through the C vtables. Exits non-zero on the first wrong value. */
#include <kvi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Raised by CHECK and CHECK_HR; a failed check does not stop the run, so one run can report
   several. */
static int failures = 0;

/* The do/while (0) makes the macro one statement that takes a semicolon, even under an unbraced
   if. The condition is evaluated once, so it may hold a call with an effect, such as Release. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* The result is kept in hr_ because it is tested and then printed, while the call must run once.
   FAILED is true for negative codes alone, so S_FALSE passes here. */
#define CHECK_HR(call)                                                              \
    do {                                                                            \
        HRESULT hr_ = (call);                                                       \
        if (FAILED(hr_)) {                                                          \
            fprintf(stderr, "%s:%d: %s gave 0x%08X\n", __FILE__, __LINE__, #call, (unsigned)hr_); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* C has no == for structures; a GUID is 16 bytes without padding, so comparing the raw bytes is
   exact. */
static int SameGuid(const GUID* a, const GUID* b) { return memcmp(a, b, sizeof(GUID)) == 0; }

/* ---- A read-only stream over a memory block ---------------------------- */

typedef struct MemoryStream {
    /* Must stay the first member: the methods get an IStream pointer and cast it to MemoryStream,
       which works because both start at the same address. */
    IStream base;
    ULONG references;
    /* Borrowed, not owned: MsRelease frees the structure but not this block, so the block must
       outlive the last reference. */
    const BYTE* data;
    ULONGLONG size;
    /* May lie beyond size after a seek; MsRead then finds nothing left. */
    ULONGLONG position;
} MemoryStream;

static HRESULT MsQueryInterface(IStream* This, const IID* riid, void** ppv) {
    if (ppv == NULL) {
        return E_POINTER;
    }
    /* The three interfaces extend one another in a single vtable, so one pointer answers for all
       of them. */
    if (SameGuid(riid, &IID_IUnknown) || SameGuid(riid, &IID_ISequentialStream) || SameGuid(riid, &IID_IStream)) {
        *ppv = This;
        /* The pointer handed out counts as a new reference, which the receiver has to release. */
        This->lpVtbl->AddRef(This);
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

/* A plain increment without locking, so references are to be taken and dropped by one thread at a
   time. */
static ULONG MsAddRef(IStream* This) { return ++((MemoryStream*)This)->references; }

static ULONG MsRelease(IStream* This) {
    MemoryStream* self = (MemoryStream*)This;
    /* The count is copied to a local because self can no longer be read once it is freed. */
    ULONG left = --self->references;
    if (left == 0) {
        free(self);
    }
    return left;
}

/* Copies what is left, up to cb bytes, and moves the position by that amount. With size 10,
   position 8 and cb 4 it copies 2 bytes, reports 2 and returns S_FALSE; a request for 0 bytes
   returns S_OK. */
static HRESULT MsRead(IStream* This, void* pv, ULONG cb, ULONG* pcbRead) {
    MemoryStream* self = (MemoryStream*)This;
    /* Both values are unsigned, so subtracting with the position past the end would wrap to a huge
       count. */
    ULONGLONG left = self->position < self->size ? self->size - self->position : 0;
    /* The cast loses nothing: this branch is taken when left is no larger than cb, which is itself
       a ULONG. */
    ULONG count = cb < left ? cb : (ULONG)left;
    if (count > 0) {
        memcpy(pv, self->data + self->position, count);
    }
    self->position += count;
    if (pcbRead != NULL) {
        *pcbRead = count;
    }
    return count == cb ? S_OK : S_FALSE;
}

static HRESULT MsWrite(IStream* This, const void* pv, ULONG cb, ULONG* pcbWritten) {
    (void)This;
    (void)pv;
    (void)cb;
    /* A caller that looks at the count rather than the result still learns that nothing was
       written. */
    if (pcbWritten != NULL) {
        *pcbWritten = 0;
    }
    return E_ACCESSDENIED;
}

/* Turns the origin into a base offset and adds the move. With size 10, STREAM_SEEK_END and -3 give
   position 7, while -11 is refused and the position stays as it was. A target past the end is
   accepted. */
static HRESULT MsSeek(IStream* This, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    MemoryStream* self = (MemoryStream*)This;
    LONGLONG base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = (LONGLONG)self->position; break;
    case STREAM_SEEK_END: base = (LONGLONG)self->size; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    /* Tested before the sum is cast to unsigned, where a negative target would become a very large
       position. */
    if (move.QuadPart < -base) {
        return STG_E_INVALIDFUNCTION;
    }
    self->position = (ULONGLONG)(base + move.QuadPart);
    if (newPosition != NULL) {
        newPosition->QuadPart = self->position;
    }
    return S_OK;
}

static HRESULT MsSetSize(IStream* This, ULARGE_INTEGER size) {
    (void)This;
    (void)size;
    return E_NOTIMPL;
}

static HRESULT MsCopyTo(IStream* This, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                        ULARGE_INTEGER* written) {
    (void)This;
    (void)target;
    (void)cb;
    (void)read;
    (void)written;
    return E_NOTIMPL;
}

static HRESULT MsCommit(IStream* This, DWORD flags) {
    (void)This;
    (void)flags;
    /* Nothing is buffered, so there is nothing to flush and success is the true answer. */
    return S_OK;
}

static HRESULT MsRevert(IStream* This) {
    (void)This;
    return E_NOTIMPL;
}

static HRESULT MsLockRegion(IStream* This, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) {
    (void)This;
    (void)offset;
    (void)cb;
    (void)type;
    return E_NOTIMPL;
}

static HRESULT MsStat(IStream* This, STATSTG* stat, DWORD flags) {
    MemoryStream* self = (MemoryStream*)This;
    if (stat == NULL) {
        return E_POINTER;
    }
    /* Clears the times, mode and class id, which this stream does not fill in. */
    memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = self->size;
    /* A caller passing STATFLAG_NONAME does not expect a name to free, so none is allocated. */
    if ((flags & STATFLAG_NONAME) == 0) {
        /* Six letters and the closing zero. By COM custom the caller frees the name with
           CoTaskMemFree, so it has to come from the matching allocator. */
        stat->pwcsName = (char*)CoTaskMemAlloc(7);
        if (stat->pwcsName == NULL) {
            return E_OUTOFMEMORY;
        }
        memcpy(stat->pwcsName, "memory", 7);
    }
    return S_OK;
}

static HRESULT MsClone(IStream* This, IStream** clone) {
    (void)This;
    if (clone != NULL) {
        *clone = NULL;
    }
    return E_NOTIMPL;
}

/* The order is that of the interface's slots. MsLockRegion stands twice because the lock and
   unlock slots have the same signature and get the same answer. */
static const IStreamVtbl MemoryStreamVtbl = {
    MsQueryInterface, MsAddRef, MsRelease,    MsRead,       MsWrite, MsSeek,  MsSetSize,
    MsCopyTo,         MsCommit, MsRevert,     MsLockRegion, MsLockRegion, MsStat, MsClone,
};

/* Returns the stream with one reference, owned by the caller, or NULL when memory runs out. calloc
   leaves the position at 0. */
static IStream* NewMemoryStream(const BYTE* data, ULONGLONG size) {
    MemoryStream* self = (MemoryStream*)calloc(1, sizeof *self);
    if (self == NULL) {
        return NULL;
    }
    self->base.lpVtbl = &MemoryStreamVtbl;
    self->references = 1;
    self->data = data;
    self->size = size;
    return &self->base;
}

/* ---- Helpers ------------------------------------------------------------- */

static BYTE* ReadWholeFile(const char* path, long* size) {
    FILE* file = fopen(path, "rb");
    BYTE* data = NULL;
    *size = 0;
    if (file == NULL) {
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0) {
        *size = ftell(file);
        rewind(file);
        /* An empty file still gets a one-byte block, so it yields a valid pointer with size 0 and
           is not taken for a failure. */
        data = (BYTE*)malloc(*size > 0 ? (size_t)*size : 1);
        /* A short read counts as failure: the block is dropped and NULL returned, though size
           keeps the length found. */
        if (data != NULL && fread(data, 1, (size_t)*size, file) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(file);
    return data;
}

/* The pixel at (x, y) through a read lock: its bytes, bytesPerPixel of them. */
static void PixelThroughLock(IWICBitmap* bitmap, UINT x, UINT y, UINT bytesPerPixel, BYTE* out) {
    IWICBitmapLock* lock = NULL;
    UINT stride = 0;
    UINT bufferSize = 0;
    BYTE* data = NULL;
    UINT width = 0;
    UINT height = 0;
    /* A filler that none of the expected pixels contains, so a lock that fails cannot leave a
       value that happens to match. */
    memset(out, 0xEE, bytesPerPixel);
    CHECK_HR(bitmap->lpVtbl->Lock(bitmap, NULL, WICBitmapLockRead, &lock));
    if (lock == NULL) {
        return;
    }
    CHECK_HR(lock->lpVtbl->GetSize(lock, &width, &height));
    CHECK_HR(lock->lpVtbl->GetStride(lock, &stride));
    CHECK_HR(lock->lpVtbl->GetDataPointer(lock, &bufferSize, &data));
    CHECK(x < width && y < height);
    CHECK(stride >= width * bytesPerPixel);
    /* The last row may end at its final pixel without the stride's padding, so the buffer is
       allowed to be up to one stride short of stride times height. */
    CHECK((ULONGLONG)stride * height <= bufferSize + (ULONGLONG)stride);
    if (data != NULL && x < width && y < height) {
        /* Rows are stride bytes apart, not width times pixel size. For pixel (3, 2) of 3 bytes and
           a stride of 120 the offset is 2 * 120 + 3 * 3 = 249. */
        memcpy(out, data + (size_t)y * stride + (size_t)x * bytesPerPixel, bytesPerPixel);
    }
    /* A count of 0 ends the lock here, so that later calls on the bitmap do not meet one still
       held. */
    CHECK(lock->lpVtbl->Release(lock) == 0);
}

/* ---- The 24bppBGR image ------------------------------------------------- */

static IWICBitmap* MakeColourImage(void) {
    KviImageInfo info;
    IWICBitmap* bitmap = NULL;
    /* RECT holds edges, with right and bottom excluded: this covers columns 0 to 19 and the next
       one 20 to 39, without overlap. */
    RECT left = {0, 0, 20, 12};
    RECT right = {20, 0, 40, 12};
    memset(&info, 0, sizeof info);
    /* Set after the memset, which would otherwise wipe it. */
    info.cbSize = sizeof info;
    info.width = 40;
    info.height = 12;
    info.pixelFormat = GUID_WICPixelFormat24bppBGR;
    /* Checked again in main after the trip through the TIFF. */
    info.dpiX = 200.0;
    info.dpiY = 200.0;
    CHECK_HR(Kvi_CreateImage(&info, &bitmap));
    if (bitmap == NULL) {
        return NULL;
    }
    CHECK_HR(Kvi_FillRect(bitmap, &left, 0x0000FFu));  /* 0x00BBGGRR: red */
    CHECK_HR(Kvi_FillRect(bitmap, &right, 0xFF8000u)); /* blue 0xFF, green 0x80 */
    return bitmap;
}

static void CheckColourPixels(IWICBitmap* bitmap) {
    BYTE pixel[3];
    BYTE row[40 * 3];
    /* Unlike RECT, a WICRect holds x, y, width and height: this is the whole of row 5. */
    WICRect second = {0, 5, 40, 1};
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format;
    CHECK_HR(bitmap->lpVtbl->GetSize(bitmap, &width, &height));
    CHECK(width == 40 && height == 12);
    CHECK_HR(bitmap->lpVtbl->GetPixelFormat(bitmap, &format));
    CHECK(SameGuid(&format, &GUID_WICPixelFormat24bppBGR));
    /* The same red half is read through a lock here and through CopyPixels below, so the two ways
       of access are compared with one known value. */
    PixelThroughLock(bitmap, 3, 2, 3, pixel);
    CHECK(pixel[0] == 0x00 && pixel[1] == 0x00 && pixel[2] == 0xFF);
    CHECK_HR(bitmap->lpVtbl->CopyPixels(bitmap, &second, sizeof row, sizeof row, row));
    CHECK(row[0] == 0x00 && row[1] == 0x00 && row[2] == 0xFF);
    /* Column 30 lies in the right half. The fill value 0xFF8000 is laid out in memory as blue
       0xFF, green 0x80, red 0x00. */
    CHECK(row[30 * 3] == 0xFF && row[30 * 3 + 1] == 0x80 && row[30 * 3 + 2] == 0x00);
}

/* ---- The 8bppIndexed image ---------------------------------------------- */

static IWICBitmap* MakeIndexedImage(void) {
    KviImageInfo info;
    KviPaletteInfo palette;
    IWICBitmap* bitmap = NULL;
    /* Rows 4 to 7 over the full width; rows 0 to 3 keep the initial index 0. */
    RECT band = {0, 4, 16, 8};
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.width = 16;
    info.height = 8;
    info.pixelFormat = GUID_WICPixelFormat8bppIndexed;
    memset(&palette, 0, sizeof palette);
    palette.cbSize = sizeof palette;
    palette.count = 4;
    /* Palette entries are 0xAARRGGBB, while Kvi_FillRect takes 0x00BBGGRR, so red and blue trade
       places between the two. */
    palette.colors[0] = 0xFF000000u;
    palette.colors[1] = 0xFFFF0000u;
    palette.colors[2] = 0xFF00FF00u;
    palette.colors[3] = 0xFF0000FFu;
    CHECK_HR(Kvi_CreateImageWithPalette(&info, &palette, &bitmap));
    if (bitmap == NULL) {
        return NULL;
    }
    CHECK_HR(Kvi_FillRect(bitmap, &band, 0x00FF00u)); /* green: index 2 */
    return bitmap;
}

static void CheckIndexedPixels(IWICBitmap* bitmap) {
    BYTE pixels[16 * 8];
    BYTE locked;
    KviPaletteInfo palette;
    CHECK_HR(bitmap->lpVtbl->CopyPixels(bitmap, NULL, 16, sizeof pixels, pixels));
    /* Offset 3 * 16 + 15 = 63 is the last pixel above the band and 4 * 16 = 64 the first inside
       it, so a band shifted by one row is caught. */
    CHECK(pixels[0] == 0 && pixels[3 * 16 + 15] == 0);
    CHECK(pixels[4 * 16] == 2 && pixels[7 * 16 + 15] == 2);
    PixelThroughLock(bitmap, 9, 5, 1, &locked);
    CHECK(locked == 2);
    memset(&palette, 0, sizeof palette);
    palette.cbSize = sizeof palette;
    CHECK_HR(Kvi_GetImagePalette((IWICBitmapSource*)bitmap, &palette));
    /* Asks just for enough entries to cover index 2, the highest one in use, so an image loaded
       from a file may carry a palette of another length. */
    CHECK(palette.count >= 3);
    CHECK(palette.colors[1] == 0xFFFF0000u && palette.colors[2] == 0xFF00FF00u);
    CHECK(SameGuid(&palette.pixelFormat, &GUID_WICPixelFormat8bppIndexed));
}

int main(void) {
    char tiffPath[64];
    char pngPath[64];
    IWICBitmap* colour = MakeColourImage();
    IWICBitmap* indexed = MakeIndexedImage();
    IWICBitmap* loaded = NULL;
    IStream* stream = NULL;
    KviSaveOption save;
    KviFileInfo file;
    KviImageInfo info;
    BYTE* bytes;
    long size = 0;

    /* The process id keeps runs at the same time from writing over each other's files. */
    snprintf(tiffPath, sizeof tiffPath, "/tmp/kvi_c_test_%d.tif", (int)getpid());
    snprintf(pngPath, sizeof pngPath, "/tmp/kvi_c_test_%d.png", (int)getpid());
    if (colour == NULL || indexed == NULL) {
        fprintf(stderr, "could not create the images\n");
        return 1;
    }
    CheckColourPixels(colour);
    CheckIndexedPixels(indexed);

    memset(&save, 0, sizeof save);
    save.cbSize = sizeof save;
    save.quality = 90;
    save.overwrite = 1;
    /* LZW and PNG lose nothing, so the loaded images can be held to exact pixel values. */
    CHECK_HR(Kvi_SaveImage((IWICBitmapSource*)colour, tiffPath, KvWicFileFormat_TIFF_LZW, &save));
    CHECK_HR(Kvi_SaveImage((IWICBitmapSource*)indexed, pngPath, KvWicFileFormat_PNG, &save));

    /* Records of the written files. */
    memset(&file, 0, sizeof file);
    file.cbSize = sizeof file;
    CHECK_HR(Kvi_GetFileInfo(tiffPath, &file));
    CHECK(file.frameCount == 1 && file.fileFormat == KvWicFileFormat_TIFF_LZW && file.sourceSize > 0);
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    CHECK_HR(Kvi_GetImageInfoFile(pngPath, 0, &info));
    CHECK(info.width == 16 && info.height == 8 && info.bitsPerPixel == 8);
    CHECK(info.fileFormat == KvWicFileFormat_PNG);
    CHECK(SameGuid(&info.pixelFormat, &GUID_WICPixelFormat8bppIndexed));

    /* The PNG by path. */
    CHECK_HR(Kvi_LoadImage(pngPath, 0, &loaded));
    if (loaded != NULL) {
        CheckIndexedPixels(loaded);
        /* The loaded bitmap came with a single reference, so this release must destroy it. */
        CHECK(loaded->lpVtbl->Release(loaded) == 0);
        loaded = NULL;
    }

    /* The TIFF through a C stream over its bytes. */
    bytes = ReadWholeFile(tiffPath, &size);
    CHECK(bytes != NULL && size > 0);
    if (bytes != NULL) {
        stream = NewMemoryStream(bytes, (ULONGLONG)size);
        CHECK(stream != NULL);
    }
    if (stream != NULL) {
        KviLoadOption option;
        memset(&option, 0, sizeof option);
        option.cbSize = sizeof option;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        CHECK_HR(Kvi_LoadImageStreamEx(stream, 0, &option, &loaded, &info));
        CHECK(info.width == 40 && info.height == 12 && info.fileFormat == KvWicFileFormat_TIFF_LZW);
        CHECK(info.dpiX == 200.0 && info.dpiY == 200.0);
        if (loaded != NULL) {
            CheckColourPixels(loaded);
            CHECK(loaded->lpVtbl->Release(loaded) == 0);
            loaded = NULL;
        }
        /* A frame past the end fails and leaves the out NULL. */
        loaded = (IWICBitmap*)stream; /* garbage the entry must not release */
        /* The TIFF has one frame, so index 3 does not exist. */
        CHECK(FAILED(Kvi_LoadImageStream(stream, 3, &loaded)));
        CHECK(loaded == NULL);
        /* A result of 0 shows that both loads gave back what they took. It must come before the
           block is freed, since the stream still points into it. */
        CHECK(stream->lpVtbl->Release(stream) == 0);
    }
    free(bytes);

    /* The memory form and a bad block. */
    bytes = ReadWholeFile(pngPath, &size);
    if (bytes != NULL) {
        CHECK_HR(Kvi_LoadImageMemory(bytes, (UINT)size, 0, &loaded));
        if (loaded != NULL) {
            CHECK(loaded->lpVtbl->Release(loaded) == 0);
            loaded = NULL;
        }
        /* The first 8 bytes of a PNG are just its signature, so the format can be recognised but
           there is no image to decode. */
        CHECK(FAILED(Kvi_LoadImageMemory(bytes, 8, 0, &loaded)));
        CHECK(loaded == NULL);
        free(bytes);
    }

    /* The factory, through its own vtable. */
    {
        IWICImagingFactory* factory = NULL;
        IWICBitmap* made = NULL;
        CHECK_HR(Kvi_GetWindowsImagingFactory(&factory));
        if (factory != NULL) {
            CHECK_HR(factory->lpVtbl->CreateBitmap(factory, 5, 3, &GUID_WICPixelFormat32bppBGRA, WICBitmapCacheOnLoad,
                                                   &made));
            if (made != NULL) {
                UINT width = 0;
                UINT height = 0;
                CHECK_HR(made->lpVtbl->SetResolution(made, 150.0, 75.0));
                CHECK_HR(made->lpVtbl->GetSize(made, &width, &height));
                CHECK(width == 5 && height == 3);
                CHECK(made->lpVtbl->Release(made) == 0);
            }
            factory->lpVtbl->Release(factory);
        }
    }

    /* After all the saves the first reference must be the last one left. */
    CHECK(colour->lpVtbl->Release(colour) == 0);
    CHECK(indexed->lpVtbl->Release(indexed) == 0);
    /* Runs before the failures are judged, so the files are removed after failed checks too. */
    remove(tiffPath);
    remove(pngPath);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("kvi C test: all checks passed\n");
    return 0;
}
