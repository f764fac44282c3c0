/* A C user of the installed library: kvi.h found through pkg-config. Makes a small
 * image, saves it as PNG to the given path, loads it back and checks a pixel. */
#include <kvi.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    KviImageInfo info;
    KviSaveOption save;
    IWICBitmap* bitmap = NULL;
    IWICBitmap* loaded = NULL;
    const RECT square = {2, 2, 6, 6};
    BYTE pixels[8 * 8 * 3];
    HRESULT hr;
    if (argc != 2) {
        return 1;
    }
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.width = 8;
    info.height = 8;
    info.pixelFormat = GUID_WICPixelFormat24bppBGR;
    memset(&save, 0, sizeof save);
    save.cbSize = sizeof save;
    save.overwrite = 1;
    hr = Kvi_CreateImage(&info, &bitmap);
    if (SUCCEEDED(hr)) {
        hr = Kvi_FillRect(bitmap, &square, 0x0000FFu);
    }
    if (SUCCEEDED(hr)) {
        hr = Kvi_SaveImage((IWICBitmapSource*)bitmap, argv[1], KvWicFileFormat_PNG, &save);
    }
    if (SUCCEEDED(hr)) {
        hr = Kvi_LoadImage(argv[1], 0, &loaded);
    }
    if (SUCCEEDED(hr)) {
        hr = loaded->lpVtbl->CopyPixels(loaded, NULL, 8 * 3, sizeof pixels, pixels);
    }
    if (SUCCEEDED(hr) && (pixels[(3 * 8 + 3) * 3 + 2] != 0xFF || pixels[0] != 0)) {
        hr = E_FAIL;
    }
    if (loaded != NULL && loaded->lpVtbl->Release(loaded) != 0) {
        hr = E_FAIL;
    }
    if (bitmap != NULL && bitmap->lpVtbl->Release(bitmap) != 0) {
        hr = E_FAIL;
    }
    remove(argv[1]);
    if (FAILED(hr)) {
        fprintf(stderr, "C consumer: 0x%08X\n", (unsigned)hr);
        return 2;
    }
    puts("C consumer: ok");
    return 0;
}
