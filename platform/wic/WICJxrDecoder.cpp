// The JPEG XR decoder over jxrlib.
//
// jxrlib crashes on damaged files (in its entropy decoder, and whenever a Copy does not
// start at row 0 or skips rows), so it never runs in the caller's process. The decoder
// reads the container's directory itself (pixel format, size, resolution; all checked
// against the file's bounds), so opening a file starts no process; the first
// CopyPixels has a forked child (WICForkedChild.h) decode the whole frame from a copy
// of the file, with one Copy from row 0, into a memory section the caller maps too, and
// every rectangle is then served from the section. A child killed by a signal or
// running over 60 s, jxrlib refusing the data, or a codestream that disagrees with the
// container gives WINCODEC_ERR_BADIMAGE (and again on every later call); a directory
// without pixel format or size WINCODEC_ERR_BADHEADER. The file is copied (at most the
// buffer cap) when the decoder is created and dropped once the frame is decoded.
//
// Pixel formats: the file's own when the platform's converter knows it; fixed-point
// and half-float formats through jxrlib's converter to the float format it offers
// that the platform's converter knows (32bppGrayFloat, 96bppRGBFloat,
// 128bppRGBAFloat); any other WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT. A black-and-white
// file whose header says 0 is white is inverted, so that 0 is black as in BlackWhite.
// Resolution: the file's in dpi; none stated gives 0 x 0 (jxrlib would say 96).
// One frame; no palette, metadata, thumbnail or preview.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"
#include "platform/wic/WICForkedChild.h"
#include "platform/wic/WICFormatConverter.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/win32/mapping.h"

// jxrlib's headers come last and only here: they bring Windows-like types, their own
// GUID (ours has the same layout and is used instead) and macros with common names.
#define GUID_DEFINED
#define _GUIDDEF_H_
#include <JXRGlue.h>
#undef min
#undef max
#undef Report
#undef Call
#undef CallIgnoreError
#undef Test
#undef FailIf

namespace kvwic {

namespace {

constexpr UINT kChildTimeoutMs = 60 * 1000;
constexpr uint32_t kReportDone = 0x4A58521Du;  // stored last by a child that finished
constexpr UINT64 kReportBytes = 64;            // the report ahead of the pixels in a section
constexpr ULONG kReadChunk = 16u << 20;
// The container's directory entries the decoder reads (the rest are jxrlib's).
constexpr uint16_t kTagPixelFormat = 0xBC01;
constexpr uint16_t kTagImageWidth = 0xBC80;
constexpr uint16_t kTagImageHeight = 0xBC81;
constexpr uint16_t kTagWidthResolution = 0xBC82;
constexpr uint16_t kTagHeightResolution = 0xBC83;
constexpr uint16_t kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeFloat = 11;

// What the child tells the caller, at the start of the section.
struct ChildReport {
    uint32_t done;
    int32_t hr;
};
static_assert(sizeof(ChildReport) <= kReportBytes);

// What a child is asked to do. Plain data: the child sees a copy of it.
struct ChildJob {
    const BYTE* file;
    size_t fileBytes;
    ChildReport* report;
    bool convert;      // through jxrlib's converter to `target`
    GUID target;
    GUID expectFormat; // the container's answers, which the codestream must match
    int32_t expectWidth;
    int32_t expectHeight;
    BYTE* pixels;
    UINT64 stride;
};

// ---- In the child: jxrlib only, over memory, into the shared view. ----

HRESULT JxrInChild(const ChildJob& job) {
    struct WMPStream* stream = nullptr;
    if (CreateWS_Memory(&stream, const_cast<BYTE*>(job.file), job.fileBytes) != WMP_errSuccess) {
        return E_OUTOFMEMORY;
    }
    PKImageDecode* decoder = nullptr;
    if (PKImageDecode_Create_WMP(&decoder) != WMP_errSuccess) {
        return E_OUTOFMEMORY;
    }
    if (decoder->Initialize(decoder, stream) != WMP_errSuccess) {
        return WINCODEC_ERR_BADIMAGE;
    }
    PKPixelFormatGUID format{};
    I32 width = 0, height = 0;
    if (decoder->GetPixelFormat(decoder, &format) != WMP_errSuccess ||
        decoder->GetSize(decoder, &width, &height) != WMP_errSuccess || width != job.expectWidth ||
        height != job.expectHeight || format != job.expectFormat) {
        return WINCODEC_ERR_BADIMAGE;
    }
    // jxrlib decodes a planar alpha plane only when asked to; without it the alpha
    // bytes of the rows are left as they were.
    if (decoder->WMP.bHasAlpha) {
        decoder->WMP.wmiSCP.uAlphaMode = 2;
    }
    const PKRect all{0, 0, width, height};
    ERR err = WMP_errSuccess;
    if (job.convert) {
        PKFormatConverter* converter = nullptr;
        if (PKCodecFactory_CreateFormatConverter(&converter) != WMP_errSuccess) {
            return E_OUTOFMEMORY;
        }
        if (converter->Initialize(converter, decoder, nullptr, job.target) != WMP_errSuccess) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        err = converter->Copy(converter, &all, job.pixels, U32(job.stride));
    } else {
        err = decoder->Copy(decoder, &all, job.pixels, U32(job.stride));
    }
    if (err != WMP_errSuccess) {
        return WINCODEC_ERR_BADIMAGE;
    }
    // The codestream may say that 0 is white; BlackWhite's 0 is black.
    if (decoder->WMP.wmiSCP.bBlackWhite && format == GUID_WICPixelFormatBlackWhite) {
        const UINT64 rowBytes = (UINT64(width) + 7) / 8;
        for (I32 y = 0; y < height; ++y) {
            BYTE* row = job.pixels + UINT64(y) * job.stride;
            for (UINT64 i = 0; i < rowBytes; ++i) {
                row[i] = BYTE(~row[i]);
            }
        }
    }
    return S_OK;
}

int RunJxrChild(void* context) {
    const ChildJob& job = *static_cast<const ChildJob*>(context);
    job.report->hr = JxrInChild(job);
    __atomic_store_n(&job.report->done, kReportDone, __ATOMIC_RELEASE);
    return 0;
}

// ---- In the caller. ----

// A memory section and one shared view of all of it; a forked child writes into the
// view and the caller reads what it wrote.
class SharedSection {
public:
    SharedSection() = default;
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    ~SharedSection() {
        if (m_view != nullptr) {
            UnmapViewOfFile(m_view);
        }
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }

    HRESULT Create(UINT64 bytes) {
        m_handle = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(bytes >> 32),
                                     DWORD(bytes & 0xFFFFFFFFu), nullptr);
        if (m_handle == nullptr) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        m_view = static_cast<BYTE*>(MapViewOfFile(m_handle, FILE_MAP_WRITE, 0, 0, 0));
        if (m_view == nullptr) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        return S_OK;
    }

    BYTE* View() const { return m_view; }
    ChildReport* Block() const { return reinterpret_cast<ChildReport*>(m_view); }

private:
    HANDLE m_handle = nullptr;
    BYTE* m_view = nullptr;
};

// Runs the job in a child and gives what it reported, or why it said nothing.
HRESULT RunJob(ChildJob* job) {
    KvForkedChildResult outcome;
    const HRESULT hr = KvRunForkedChild(RunJxrChild, job, kChildTimeoutMs, &outcome);
    if (FAILED(hr)) {
        return hr;
    }
    if (outcome.signaled || outcome.timedOut || (outcome.exited && outcome.exitCode != 0)) {
        return WINCODEC_ERR_BADIMAGE;
    }
    // The status may be lost to the host's SIGCHLD handling; the report is not.
    if (__atomic_load_n(&job->report->done, __ATOMIC_ACQUIRE) != kReportDone) {
        return WINCODEC_ERR_BADIMAGE;
    }
    return job->report->hr;
}

uint16_t Le16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// What the decoder needs of the container's first directory.
struct ContainerInfo {
    GUID format{};
    UINT64 width = 0;
    UINT64 height = 0;
    double dpiX = 0;  // 0: not stated (jxrlib would say 96)
    double dpiY = 0;
};

// Reads the directory at the offset in bytes 4..7. Entries past the end of the file
// are not read; a directory without pixel format or size is a bad header.
HRESULT ParseContainer(const std::vector<BYTE>& file, ContainerInfo* info) {
    const BYTE* f = file.data();
    if (file.size() < 8) {
        return WINCODEC_ERR_BADHEADER;
    }
    const UINT64 offset = Le32(f + 4);
    if (offset > file.size() || file.size() - offset < 2) {
        return WINCODEC_ERR_BADHEADER;
    }
    const UINT64 count = std::min<UINT64>(Le16(f + offset), (file.size() - offset - 2) / 12);
    bool haveFormat = false;
    float resX = 0, resY = 0;
    for (UINT64 i = 0; i < count; ++i) {
        const BYTE* e = f + offset + 2 + 12 * i;
        const uint16_t tag = Le16(e), type = Le16(e + 2);
        const uint32_t n = Le32(e + 4), value = Le32(e + 8);
        if (tag == kTagPixelFormat && type == kTypeByte && n == 16 && value <= file.size() &&
            file.size() - value >= 16) {
            std::memcpy(&info->format, f + value, 16);  // stored in the GUID's in-memory layout
            haveFormat = true;
        } else if ((tag == kTagImageWidth || tag == kTagImageHeight) && n == 1 &&
                   (type == kTypeShort || type == kTypeLong)) {
            (tag == kTagImageWidth ? info->width : info->height) = type == kTypeShort ? (value & 0xFFFF) : value;
        } else if ((tag == kTagWidthResolution || tag == kTagHeightResolution) && type == kTypeFloat && n == 1) {
            std::memcpy(tag == kTagWidthResolution ? &resX : &resY, e + 8, 4);
        }
    }
    if (!haveFormat || info->width == 0 || info->height == 0 || info->width > 0x7FFFFFFF ||
        info->height > 0x7FFFFFFF) {
        return WINCODEC_ERR_BADHEADER;
    }
    // A resolution that is stated but unusable counts as none.
    if (std::isfinite(resX) && std::isfinite(resY) && resX > 0 && resY > 0) {
        info->dpiX = resX;
        info->dpiY = resY;
    }
    return S_OK;
}

bool FixedPointOrHalf(const KvWicPixelFormatDesc* d) {
    return d->numeric == WICPixelFormatNumericRepresentationFixed || std::strstr(d->name, "Half") != nullptr;
}

// The format the frame gives for the file's: its own, or the float format jxrlib's
// converter turns a fixed-point or half-float one into.
HRESULT ChooseOutputFormat(REFGUID fileFormat, GUID* output, bool* convert) {
    // jxrlib's own table (no decoding): a format it does not read, such as the
    // platform's 2bppGray, is refused here rather than by the child.
    PKPixelInfo info{};
    info.pGUIDPixFmt = &fileFormat;
    if (PixelFormatLookup(&info, LOOKUP_FORWARD) != WMP_errSuccess) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(fileFormat);
    if (d == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    KvPixelLayout layout{};
    if (KvFormatConverterLayout(fileFormat, &layout)) {
        *output = fileFormat;
        *convert = false;
        return S_OK;
    }
    if (!FixedPointOrHalf(d)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    for (U32 i = 0;; ++i) {
        const PKPixelFormatGUID* target = nullptr;
        if (PKFormatConverter_EnumConversions(&fileFormat, i, &target) != WMP_errSuccess || target == nullptr) {
            break;
        }
        const KvWicPixelFormatDesc* t = KvWicFindPixelFormat(*target);
        if (t != nullptr && t->numeric == WICPixelFormatNumericRepresentationFloat && !FixedPointOrHalf(t) &&
            KvFormatConverterLayout(*target, &layout)) {
            *output = *target;
            *convert = true;
            return S_OK;
        }
    }
    return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
}

// The decoder's and its frames' shared image, used under the decoder's lock.
class JxrImage {
public:
    std::vector<BYTE> file;  // the copy the children read; dropped after decoding
    int32_t width = 0;
    int32_t height = 0;
    GUID fileFormat{};
    GUID outputFormat{};
    bool convert = false;
    UINT64 stride = 0;
    double dpiX = 0;
    double dpiY = 0;

    // Decodes the frame once; a child's failure is kept and given again.
    HRESULT Decode() {
        if (m_pixels) {
            return S_OK;
        }
        if (FAILED(m_failure)) {
            return m_failure;
        }
        auto section = std::make_unique<SharedSection>();
        HRESULT hr = section->Create(kReportBytes + stride * UINT64(height));
        if (FAILED(hr)) {
            return hr;
        }
        ChildJob job{};
        job.file = file.data();
        job.fileBytes = file.size();
        job.report = section->Block();
        job.convert = convert;
        job.target = outputFormat;
        job.expectFormat = fileFormat;
        job.expectWidth = width;
        job.expectHeight = height;
        job.pixels = section->View() + kReportBytes;
        job.stride = stride;
        hr = RunJob(&job);
        if (FAILED(hr)) {
            if (hr != E_OUTOFMEMORY && hr != E_FAIL) {
                m_failure = hr;  // the file's fault: the same every time
            }
            return hr;
        }
        m_pixels = std::move(section);
        std::vector<BYTE>().swap(file);
        return S_OK;
    }

    const BYTE* Row(UINT y) const { return m_pixels->View() + kReportBytes + stride * y; }

private:
    std::unique_ptr<SharedSection> m_pixels;
    HRESULT m_failure = S_OK;
};

class JxrFrame final : public KvWicFrameBase {
public:
    explicit JxrFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}

    HRESULT Init(std::shared_ptr<JxrImage> image) {
        m_image = std::move(image);
        return SetFrameInfo(UINT(m_image->width), UINT(m_image->height), m_image->outputFormat, m_image->dpiX,
                            m_image->dpiY);
    }

protected:
    HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) override {
        const HRESULT hr = m_image->Decode();
        if (FAILED(hr)) {
            return hr;
        }
        const UINT bpp = BitsPerPixel();
        for (INT y = 0; y < rect.Height; ++y) {
            const BYTE* src = m_image->Row(UINT(rect.Y + y));
            BYTE* dst = buffer + UINT64(y) * stride;
            if (bpp % 8 == 0) {
                std::memcpy(dst, src + UINT64(rect.X) * (bpp / 8), UINT64(rect.Width) * (bpp / 8));
            } else {
                CopyBits(src, UINT64(rect.X) * bpp, dst, 0, UINT64(rect.Width) * bpp);
            }
        }
        return S_OK;
    }

private:
    std::shared_ptr<JxrImage> m_image;
};

class JxrDecoder final : public KvWicDecoderBase {
public:
    JxrDecoder() : KvWicDecoderBase(GUID_ContainerFormatWmp) {}

protected:
    HRESULT OnInitialize(IStream* stream) override {
        KvWicStreamReader reader;
        HRESULT hr = reader.Init(stream);
        if (FAILED(hr)) {
            return hr;
        }
        hr = KvCheckDecodeBufferBytes(reader.Size());
        if (FAILED(hr)) {
            return hr;
        }
        auto image = std::make_shared<JxrImage>();
        hr = ReadFile(reader, &image->file);
        if (FAILED(hr)) {
            return hr;
        }
        ContainerInfo info;
        hr = ParseContainer(image->file, &info);
        if (FAILED(hr)) {
            return hr;
        }
        hr = KvCheckImagePixels(info.width, info.height);
        if (FAILED(hr)) {
            return hr;
        }
        image->width = int32_t(info.width);
        image->height = int32_t(info.height);
        image->fileFormat = info.format;
        hr = ChooseOutputFormat(info.format, &image->outputFormat, &image->convert);
        if (FAILED(hr)) {
            return hr;
        }
        UINT rowBytes = 0;
        if (!KvWicRowBytes(KvWicFindPixelFormat(image->outputFormat)->bitsPerPixel, UINT(info.width), &rowBytes)) {
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        image->stride = rowBytes;
        image->dpiX = info.dpiX;
        image->dpiY = info.dpiY;
        m_image = std::move(image);
        SetFrameCount(1);
        return S_OK;
    }

    HRESULT OnGetFrame(UINT, IWICBitmapFrameDecode** frame) override {
        return KvWicCreateFrame<JxrFrame>(SharedLock(), frame, [&](JxrFrame* f) { return f->Init(m_image); });
    }

private:
    // The whole file from the stream's position: the children must not call the stream.
    static HRESULT ReadFile(const KvWicStreamReader& reader, std::vector<BYTE>* file) {
        try {
            file->resize(size_t(reader.Size()));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        UINT64 have = 0;
        while (have < file->size()) {
            const ULONG want = ULONG(std::min<UINT64>(kReadChunk, file->size() - have));
            ULONG got = 0;
            const HRESULT hr = reader.ReadAt(have, file->data() + have, want, &got);
            if (FAILED(hr)) {
                return hr;
            }
            have += got;
            if (got < want) {
                break;  // the stream ended early: what it gave is the file
            }
        }
        file->resize(size_t(have));
        return S_OK;
    }

    std::shared_ptr<JxrImage> m_image;
};

}  // namespace

}  // namespace kvwic

HRESULT KvWicCreateJxrDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    return kvwic::KvWicCreateDecoder<kvwic::JxrDecoder>(stream, options, out);
}
