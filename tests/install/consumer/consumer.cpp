// A C++ user of the installed package: the overloads of kvi.h and the engine's own
// interfaces. Saves a gray ramp as PNG to the given path and loads it from memory.
#include <kvi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 1;
    }
    KviImageInfo info;  // the engine's record: size field set, the rest zero
    info.width = 16;
    info.height = 4;
    info.pixelFormat = GUID_WICPixelFormat8bppGray;
    IWICBitmap* bitmap = nullptr;
    HRESULT hr = Kvi_CreateImage(&info, &bitmap);
    for (LONG x = 0; SUCCEEDED(hr) && x < 16; ++x) {
        const RECT column{x, 0, x + 1, 4};
        const ULONG gray = static_cast<ULONG>(x * 17);
        hr = Kvi_FillRect(bitmap, &column, gray | gray << 8 | gray << 16);
    }
    KviSaveOption save;
    save.overwrite = 1;
    if (SUCCEEDED(hr)) {
        hr = Kvi_SaveImage(bitmap, argv[1], KvWicFileFormat_PNG, &save);
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IWICBitmap* loaded = nullptr;
    KviImageInfo loadedInfo;
    if (SUCCEEDED(hr)) {
        hr = Kvi_GetImageInfo(bytes.data(), static_cast<UINT>(bytes.size()), 0u, &loadedInfo);
    }
    if (SUCCEEDED(hr)) {
        hr = Kvi_LoadImage(bytes.data(), static_cast<UINT>(bytes.size()), 0u, &loaded);
    }
    BYTE row[16] = {};
    const WICRect second{0, 1, 16, 1};
    if (SUCCEEDED(hr)) {
        hr = loaded->CopyPixels(&second, 16, 16, row);
    }
    if (SUCCEEDED(hr) && (loadedInfo.width != 16 || row[15] != 255 || row[1] != 17)) {
        hr = E_FAIL;
    }
    if (loaded != nullptr && loaded->Release() != 0) {
        hr = E_FAIL;
    }
    if (bitmap != nullptr && bitmap->Release() != 0) {
        hr = E_FAIL;
    }
    std::remove(argv[1]);
    if (FAILED(hr)) {
        std::fprintf(stderr, "C++ consumer: 0x%08X\n", static_cast<unsigned>(hr));
        return 2;
    }
    std::puts("C++ consumer: ok");
    return 0;
}
