// The exception seam: whatever an engine operation throws becomes the entry's
// HRESULT and one log line at the entry's guard line; nothing leaves the function.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "api/kvi.h"
#include "platform/com/com_error.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/object.h"
#include "tests/imageutil/log_capture.h"

namespace {

// A bitmap source all of whose pixel methods throw what it is given.
class ThrowingSource : public KvComObject<IWICBitmapSource> {
public:
    explicit ThrowingSource(std::function<void()> raise) : m_raise(std::move(raise)) {}
    HRESULT GetSize(UINT*, UINT*) override { return Raise(); }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return Raise(); }
    HRESULT GetResolution(double*, double*) override { return Raise(); }
    HRESULT CopyPalette(IWICPalette*) override { return Raise(); }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return Raise(); }

private:
    // The return is reached only if the callback does not throw. No case expects E_UNEXPECTED, so
    // a callback that forgets to throw shows up as a wrong code.
    HRESULT Raise() {
        m_raise();
        return E_UNEXPECTED;
    }
    std::function<void()> m_raise;
};

// 150 two-byte characters: 300 bytes of UTF-8.
std::string LongUtf8() {
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += "\xC3\xA9";
    }
    return text;
}

// Bit 31 is set, so the unsigned literal needs the cast to become a negative, failing HRESULT. The
// case that uses it expects nothing between "Error: " and the bracket.
const HRESULT kItfError = static_cast<HRESULT>(0x80040300);

TEST(ExceptionSeam, EachKindBecomesItsCodeAndOneLineAtTheGuardLine) {
    // The system's own text is asked for at run time, so the expected line does not depend on its
    // wording.
    const std::string pointerText = _com_error(E_POINTER).ErrorMessage();
    // Each character takes two bytes, so 254 of the 300 bytes end exactly after character 127; a
    // cut at 255 would split one.
    const std::string cut = LongUtf8().substr(0, 254);  // 127 characters
    struct Case {
        const char* name;
        std::function<void()> raise;
        HRESULT expected;
        std::string line;  // the log line up to the function name
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "Error: Bad allocation (HRESULT 0x8007000E)."},
        {"com_error", [] { throw _com_error(E_POINTER); }, E_POINTER,
         "Error: " + pointerText + " (HRESULT 0x80004003)."},
        {"itf without description", [] { throw _com_error(kItfError); }, kItfError,
         "Error:  (HRESULT 0x80040300)."},
        {"long runtime_error", [] { throw std::runtime_error(LongUtf8()); }, E_FAIL,
         "Error: " + cut + " (HRESULT 0x80004005)."},
        {"int", [] { throw 7; }, E_FAIL, "Error: HRESULT 0x80004005."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the thread's COM error object, so a description left by earlier code cannot turn
        // up in this case's line.
        SetErrorInfo(0, nullptr);
        optest::LogCapture log;
        KvComPtr<ThrowingSource> source(new ThrowingSource(c.raise));
        // A non-null marker that is only compared. Finding nullptr afterwards proves that the
        // entry cleared its output although it failed.
        IWICBitmap* copy = reinterpret_cast<IWICBitmap*>(static_cast<uintptr_t>(0x10));
        EXPECT_EQ(Kvi_CopyImage(source, &copy), c.expected);
        EXPECT_EQ(copy, nullptr);
        // Only this prefix is compared below; whatever the logger adds after it is free to vary.
        // The line number is part of the contract, so it must match the guard line the entry
        // reports.
        const std::string full = c.line + " Function: Kvi_CopyImage (File: KvWicUtil; Line: 900).";
        size_t matching = 0;
        for (const std::string& line : log.Lines()) {
            // Lines without this file tag are ignored, so other logging does not disturb the
            // count; the tagged line must appear exactly once.
            if (line.find("(File: KvWicUtil;") != std::string::npos) {
                EXPECT_EQ(line.substr(0, full.size()), full);
                ++matching;
            }
        }
        EXPECT_EQ(matching, 1u);
    }
}

TEST(ExceptionSeam, InPlaceAndDriverEntriesAreGuardedToo) {
    optest::LogCapture log;
    KvComPtr<ThrowingSource> source(new ThrowingSource([] { throw std::bad_alloc(); }));
    KviImageInfo info;
    EXPECT_EQ(Kvi_GetImageInfo(source.get(), &info), E_OUTOFMEMORY);
    EXPECT_TRUE(log.Has({"Bad allocation", "Function: Kvi_GetImageInfo (File: KvWicUtil; Line: 459)."}));

    // Saving a throwing source through the driver: the guard line, not the open's.
    char path[64];
    // The process id keeps test processes running at the same time from sharing one output path.
    std::snprintf(path, sizeof path, "/tmp/kvapi_throw_%d.png", static_cast<int>(getpid()));
    KviSaveOption save;
    EXPECT_EQ(Kvi_SaveImage(source, path, KvWicFileFormat_PNG, &save), E_OUTOFMEMORY);
    // The result is ignored, so it does not matter whether the failed save left a file behind.
    std::remove(path);
    EXPECT_TRUE(log.Has({"Bad allocation", "Function: Kvi_SaveImage (File: KvWicUtil; Line: 654)."}));
}

}  // namespace
