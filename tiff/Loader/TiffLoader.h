// The elements of a TIFF page's band chain. ITiffSource is what every element offers
// (loaders and converters alike); a TiffLoader is the first element, reading one
// storage layout of the page through libtiff and handing it on band by band exactly
// as libtiff delivers it; TiffLoaderBase is the common base of the nine layout
// loaders (RgbaLoader derives from TiffLoader directly).
#pragma once

#include <tiffio.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "platform/com/hresult.h"
#include "tiff/TiffHeader.h"

class ITiffSource {
public:
    virtual ~ITiffSource() = default;
    // The element's name (a loader: its class name).
    virtual std::string GetName() const = 0;
    // What the element's bands contain.
    virtual const TiffHeader* GetHeader() const = 0;
    // The next GetData delivers the first band again.
    virtual void Restart() = 0;
    // Writes the next band into band, which holds at least the band size of the
    // element's output header (TiffHeader::BufferSize).
    virtual HRESULT GetData(BYTE* band) = 0;
    // GetData for a reader that only reads the band before the next call: *band points
    // at the band, in the element's own memory where it holds the band already (the
    // copy into scratch is saved), else in scratch, which GetData wrote.
    virtual HRESULT GetDataView(BYTE* scratch, const BYTE** band) {
        *band = scratch;
        return GetData(scratch);
    }
    // True when GetData leaves every byte of the band as it would be in a cleared band
    // (written, or zero where a failed read wrote nothing), so that callers need not
    // clear bands first.
    virtual bool WritesWholeBands() const { return false; }
};

// The handle belongs to the stream reader that opened the page; a loader only borrows it.
using TiffHandlePtr = std::shared_ptr<TIFF>;
TiffHandlePtr BorrowTiffHandle(TIFF* handle);

class TiffLoader : public ITiffSource {
public:
    enum : int { Untested = 0, Accepted = 1, Refused = 2 };

    const TiffHeader* GetHeader() const override { return &m_outputHeader; }
    // The acceptance test; a refusal appends its reason to text unless text is null.
    // Later calls give the same answer.
    virtual bool CanLoad(std::ostringstream* text) = 0;

    // Takes the header when it is valid, else fills it from the handle; keeps the
    // handle; the output header starts as a copy of the input header.
    HRESULT Initialize(const TiffHeader& header, TiffHandlePtr handle);

    const TiffHeader& InputHeader() const { return m_inputHeader; }
    int Acceptance() const { return m_acceptance; }

protected:
    TiffLoader() = default;

    TiffHeader m_inputHeader;
    TiffHeader m_outputHeader;
    TiffHandlePtr m_handle;
    int m_acceptance = Untested;
};

class TiffLoaderBase : public TiffLoader {
public:
    // SetSource2Original, then the loader's own counters.
    void Restart() override;
    // The common acceptance test: Photometric 0, 1, 2, 3, 5 or 6.
    bool CanLoad(std::ostringstream* text) override;
    // Re-applies the JPEG colour mode that the header's repair set, when libtiff has
    // lost it (a directory re-read resets it).
    void SetSource2Original();

protected:
    // Initialize; a failure leaves the loader refused.
    TiffLoaderBase(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);

    virtual void RestartCounters() = 0;

    struct Test {
        bool fails;
        const char* text;
    };
    // The loader's own tests after the common one, run on the first call only: the
    // first failing test refuses the loader and writes its name and text.
    bool CanLoadWith(std::ostringstream* text, std::initializer_list<Test> tests);

    // GetData's first step: no band left, or an earlier failure with stop-on-error.
    bool NoBandLeft(bool allDelivered) const { return allDelivered || (m_stopOnError && m_errorSeen); }
    // After a failed read (already logged): WINCODEC_ERR_INTERNALERROR with
    // stop-on-error (the loader does not advance), else S_OK (it goes on).
    HRESULT ReadFailed() {
        m_errorSeen = true;
        return m_stopOnError ? WINCODEC_ERR_INTERNALERROR : S_OK;
    }

    // One tile of one plane at the walk's position, or one strip, into band (the
    // output header's band size); a failure is logged under the caller's function
    // and file, then ReadFailed decides.
    HRESULT ReadTile(BYTE* band, const struct TiffTileWalk& walk, UINT sample, const char* function, const char* file);
    // ReadStrip reads strip index into buffer of size bytes; stripOfPlane, strips and
    // (for planar pages, else -1) sample and samples are for the log.
    HRESULT ReadStrip(BYTE* buffer, UINT64 size, UINT index, UINT stripOfPlane, UINT strips, int sample, int samples,
                      const char* function, const char* file);
    // Strips and tiles are read whole, each afresh: after a failed read the buffer is
    // cleared and the read done again (quietly) so that it holds what the read leaves
    // in a cleared buffer, and the bytes after a short read are cleared. Not for
    // old-style JPEG, whose strips depend on the ones read before them.
    bool RereadsFailedReads() const { return m_inputHeader.compression != COMPRESSION_OJPEG; }

    bool m_errorSeen = false;
    bool m_stopOnError;
};

// ceil(a / b) for band counts; 0 for b = 0 (the acceptance tests refuse such pages).
inline UINT TiffCeilDiv(UINT64 a, UINT64 b) { return b == 0 ? 0 : static_cast<UINT>((a + b - 1) / b); }

// The walk of the tile loaders over tile positions, left to right, top to bottom.
struct TiffTileWalk {
    UINT column = 0;
    UINT row = 0;
    UINT across = 0;
    UINT down = 0;

    void Restart(const TiffHeader& header) {
        column = 0;
        row = 0;
        across = TiffCeilDiv(header.imageWidth, header.tileWidth);
        down = TiffCeilDiv(header.imageLength, header.tileLength);
    }
    bool Done() const { return across == 0 || row >= down; }
    UINT X(const TiffHeader& header) const { return header.tileWidth * column; }
    UINT Y(const TiffHeader& header) const { return header.tileLength * row; }
    void Advance() {
        if (++column >= across) {
            column = 0;
            ++row;
        }
    }
};
