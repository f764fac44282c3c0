#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/wic/wic_test_util.h"
#include "tests/platform/test_threads.h"

namespace {

using wictest::NewPalette;

}  // namespace

// A copy taken while another thread re-initialises the source must pair the source's
// type with that same moment's colours.
TEST(PaletteCopy, TypeAndColoursComeFromOneMoment) {
    KvComPtr<IWICPalette> source = NewPalette();
    ASSERT_EQ(source->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE), S_OK);
    std::atomic<bool> stop{false};
    kvtest::TestThreads flipper;
    KV_START_THREAD_OR_SKIP(flipper, [&] {
        for (int i = 0; !stop.load(); ++i) {
            source->InitializePredefined(i % 2 ? WICBitmapPaletteTypeFixedBW : WICBitmapPaletteTypeFixedGray256, FALSE);
        }
    });
    KvComPtr<IWICPalette> copy = NewPalette();
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        if (copy->InitializeFromPalette(source) != S_OK) {
            ADD_FAILURE() << "copy " << i << " failed";
            break;  // the flipper is stopped below
        }
        WICBitmapPaletteType type{};
        UINT count = 0;
        copy->GetType(&type);
        copy->GetColorCount(&count);
        if ((type == WICBitmapPaletteTypeFixedBW) != (count == 2)) {
            ++mismatches;
        }
    }
    stop = true;
    flipper.Join();
    EXPECT_EQ(mismatches, 0);
}
