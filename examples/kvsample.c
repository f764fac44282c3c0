/* kvsample: writes a two-page TIFF to try kvconvert on (default sample.tiff).
 *   page 1: 2550 x 3300 black-and-white at 300 dpi, Group 4, black bars on white;
 *   page 2: 1275 x 1650 24-bit colour at 150 dpi, JPEG in TIFF, a gradient.
 * The file is replaced when it exists. */
#include <kvi.h>

#include <stdio.h>
#include <string.h>

/* Returns the exit status for an engine failure, so main can print and leave in one statement. */
static int Failed(const char* what, HRESULT hr) {
    fprintf(stderr, "kvsample: %s: 0x%08X\n", what, (unsigned)hr);
    return 2;
}

/* Fills in size, format and one resolution for both axes; the other fields stay zero. On success
   the caller owns the bitmap and must release it. */
static HRESULT NewBitmap(UINT width, UINT height, const GUID* format, double dpi, IWICBitmap** bitmap) {
    KviImageInfo info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.width = width;
    info.height = height;
    info.pixelFormat = *format;
    info.dpiX = dpi;
    info.dpiY = dpi;
    return Kvi_CreateImage(&info, bitmap);
}

/* White paper, a frame, then bars of growing width. */
static HRESULT DrawBars(IWICBitmap* page) {
    const RECT paper = {0, 0, 2550, 3300};
    /* Left, top, right, bottom: four strips 20 pixels thick, such as 150 to 170 for the top one,
       overlapping at the corners. */
    const RECT frame[4] = {{150, 150, 2400, 170}, {150, 3130, 2400, 3150}, {150, 150, 170, 3150}, {2380, 150, 2400, 3150}};
    HRESULT hr = Kvi_FillRect(page, &paper, 0xFFFFFFu);
    LONG i;
    for (i = 0; i < 4 && SUCCEEDED(hr); ++i) {
        hr = Kvi_FillRect(page, &frame[i], 0x000000u);
    }
    for (i = 0; i < 24 && SUCCEEDED(hr); ++i) {
        /* Bars are 60 high with gaps of 50. The first spans 300 to 380 across; the last, i = 23,
           reaches x = 2220 and y = 2890, still inside the frame. */
        const LONG top = 300 + i * 110;
        const RECT bar = {300, top, 300 + 80 * (i + 1), top + 60};
        hr = Kvi_FillRect(page, &bar, 0x000000u);
    }
    return hr;
}

/* Red rising to the right, green downwards, blue falling to the right. */
static HRESULT DrawGradient(IWICBitmap* page) {
    IWICBitmapLock* lock = NULL;
    UINT width = 0;
    UINT height = 0;
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = NULL;
    UINT x;
    UINT y;
    /* A NULL rectangle locks the whole bitmap. */
    HRESULT hr = page->lpVtbl->Lock(page, NULL, WICBitmapLockWrite, &lock);
    if (FAILED(hr)) {
        return hr;
    }
    hr = lock->lpVtbl->GetSize(lock, &width, &height);
    if (SUCCEEDED(hr)) {
        hr = lock->lpVtbl->GetStride(lock, &stride);
    }
    if (SUCCEEDED(hr)) {
        hr = lock->lpVtbl->GetDataPointer(lock, &size, &data);
    }
    /* Checked before any write. A row needs 3 bytes per pixel, 3825 for 1275 pixels, and the
       stride may add padding. The product is taken in 64 bits so that it cannot wrap. */
    if (SUCCEEDED(hr) && (data == NULL || stride < width * 3 || (unsigned long long)stride * height > size)) {
        hr = E_UNEXPECTED;
    }
    for (y = 0; SUCCEEDED(hr) && y < height; ++y) {
        BYTE* row = data + (size_t)y * stride;
        for (x = 0; x < width; ++x) {
            /* Bytes lie in the order blue, green, red. At x = 0 blue is 255 and red 0, at x = 1274
               the reverse. Dividing by width - 1 and height - 1 needs sides of at least 2. */
            row[3 * x + 0] = (BYTE)(255 - x * 255 / (width - 1));
            row[3 * x + 1] = (BYTE)(y * 255 / (height - 1));
            row[3 * x + 2] = (BYTE)(x * 255 / (width - 1));
        }
    }
    /* Reached on success and failure alike once the lock is held, because the bitmap stays locked
       until this release. */
    lock->lpVtbl->Release(lock);
    return hr;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "sample.tiff";
    IWICBitmap* page = NULL;
    KviSaveOption save;
    HRESULT hr;
    if (argc > 2) {
        fputs("usage: kvsample [OUT]\n", stderr);
        return 1;
    }
    memset(&save, 0, sizeof save);
    save.cbSize = sizeof save;
    save.quality = 90;

    hr = NewBitmap(2550, 3300, &GUID_WICPixelFormatBlackWhite, 300.0, &page);
    if (SUCCEEDED(hr)) {
        hr = DrawBars(page);
    }
    if (SUCCEEDED(hr)) {
        /* The first save replaces an old file and the second appends to it, so the two must stay
           in this order. */
        save.overwrite = 1;
        hr = Kvi_SaveImage((IWICBitmapSource*)page, path, KvWicFileFormat_TIFF_CCITT4, &save);
    }
    if (page != NULL) {
        page->lpVtbl->Release(page);
        /* The variable is used again for page 2. Cleared, it cannot lead to a second release of
           page 1 if the next creation fails. */
        page = NULL;
    }
    if (FAILED(hr)) {
        return Failed("page 1", hr);
    }

    hr = NewBitmap(1275, 1650, &GUID_WICPixelFormat24bppBGR, 150.0, &page);
    if (SUCCEEDED(hr)) {
        hr = DrawGradient(page);
    }
    if (SUCCEEDED(hr)) {
        save.overwrite = 0;
        save.append = 1;
        hr = Kvi_SaveImage((IWICBitmapSource*)page, path, KvWicFileFormat_TIFF_JPEG, &save);
    }
    if (page != NULL) {
        page->lpVtbl->Release(page);
    }
    if (FAILED(hr)) {
        return Failed("page 2", hr);
    }
    printf("kvsample: wrote %s\n", path);
    return 0;
}
