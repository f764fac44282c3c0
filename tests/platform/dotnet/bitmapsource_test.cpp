/*
 * Runs a minimal bitmap class through the behaviour it inherits: size in device-independent units,
 * four ways of copying, freezing, and lists of event handlers. A copy starts as a blank object
 * from CreateInstanceCore and is then filled by one of four hooks, which all end in CopyFrom.
 * CopyFrom writes the hook's name into the new object, and the tests read it back to see which
 * path was taken.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/dotnet/BitmapSource.h"

namespace {

using namespace System;
using namespace System::Windows;
using namespace System::Windows::Media;
using namespace System::Windows::Media::Imaging;

// A bitmap source that records which cloning hook copied it.
class TestBitmap : public BitmapSource {
public:
    // The default width lets CreateInstanceCore make a blank object; the real width arrives later
    // through CopyFrom.
    explicit TestBitmap(int width = 0) : m_width(width) {}

    PixelFormat Format() const override { return PixelFormats::Gray8; }
    int PixelWidth() const override { return m_width; }
    int PixelHeight() const override { return 10; }
    // The two resolutions differ, so mixing up the axes would change the sizes that the first test
    // expects.
    double DpiX() const override { return 192.0; }
    double DpiY() const override { return 48.0; }
    std::shared_ptr<BitmapPalette> Palette() const override { return nullptr; }
    void CopyPixels(std::span<uint8_t>, int, int) override {}
    void CopyPixels(const Int32Rect&, std::span<uint8_t>, int, int) override {}
    void CopyPixels(const Int32Rect&, void*, int, int) override {}

    // Reads the handler list inherited from the base class, so a test can see a removal without
    // raising the event.
    size_t DecodeFailedCount() const { return m_decodeFailed.Count(); }

    // Empty on an object built directly; on a copy, the name of the hook that filled it.
    std::string hook;

protected:
    std::shared_ptr<Freezable> CreateInstanceCore() const override { return std::make_shared<TestBitmap>(); }
    void CloneCore(const Freezable& source) override { CopyFrom(source, "CloneCore"); }
    void CloneCurrentValueCore(const Freezable& source) override { CopyFrom(source, "CloneCurrentValueCore"); }
    void GetAsFrozenCore(const Freezable& source) override { CopyFrom(source, "GetAsFrozenCore"); }
    void GetCurrentValueAsFrozenCore(const Freezable& source) override {
        CopyFrom(source, "GetCurrentValueAsFrozenCore");
    }

private:
    // All four hooks copy the base part in the same way and differ only in the name they record.
    // The cast to a reference throws std::bad_cast when the source is of another class.
    void CopyFrom(const Freezable& source, const char* name) {
        Freezable::CloneCore(source);
        m_width = dynamic_cast<const TestBitmap&>(source).m_width;
        hook = name;
    }

    int m_width;
};

// A device-independent unit is 1/96 inch, so the width is 96 * 96 / 192 = 48 and the height is 10
// * 96 / 48 = 20.
TEST(DotNetBitmapSource, WidthAndHeightAreDeviceIndependent) {
    const TestBitmap bitmap(96);
    EXPECT_DOUBLE_EQ(bitmap.Width(), 48.0);    // 96 pixels at 192 dpi
    EXPECT_DOUBLE_EQ(bitmap.Height(), 20.0);   // 10 pixels at 48 dpi
    EXPECT_FALSE(bitmap.IsDownloading());
}

TEST(DotNetFreezable, EachFormMakesANewObjectThroughItsHook) {
    const auto original = std::make_shared<TestBitmap>(7);
    const struct {
        const char* hook;
        // A pointer to a member of the base class, so that one loop can call the four forms. The
        // result is a Freezable and has to be cast back to reach the hook name.
        std::shared_ptr<Freezable> (Freezable::*form)() const;
        bool frozen;
    } cases[] = {
        {"CloneCore", &Freezable::Clone, false},
        {"CloneCurrentValueCore", &Freezable::CloneCurrentValue, false},
        {"GetAsFrozenCore", &Freezable::GetAsFrozen, true},
        {"GetCurrentValueAsFrozenCore", &Freezable::GetCurrentValueAsFrozen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        const auto copy = std::dynamic_pointer_cast<TestBitmap>(((*original).*c.form)());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, original);
        EXPECT_EQ(copy->hook, c.hook);
        // A blank instance has width 0, so 7 shows that the hook really copied from the original.
        EXPECT_EQ(copy->PixelWidth(), 7);
        EXPECT_EQ(copy->IsFrozen(), c.frozen);
    }
    // Taking frozen copies must leave the source itself unfrozen.
    EXPECT_FALSE(original->IsFrozen());

    // The typed form gives a BitmapSource of the same class.
    const std::shared_ptr<BitmapSource> typed = original->Clone();
    EXPECT_NE(std::dynamic_pointer_cast<TestBitmap>(typed), nullptr);
}

TEST(DotNetFreezable, AFrozenObjectIsItsOwnFrozenCopy) {
    const auto original = std::make_shared<TestBitmap>(3);
    original->Freeze();
    EXPECT_EQ(original->GetAsFrozen(), original);
    EXPECT_EQ(original->GetCurrentValueAsFrozen(), original);
    const auto clone = original->Clone();  // a clone is a new, unfrozen object
    EXPECT_NE(clone, original);
    EXPECT_FALSE(clone->IsFrozen());
}

TEST(DotNetBitmapSource, EventsAreListsWithTokens) {
    TestBitmap bitmap;
    int calls = 0;
    // The token is the handle for removing this handler later; 0 is what an empty handler gets, as
    // checked below.
    const EventToken first = bitmap.AddDecodeFailed([&](void*, const ExceptionEventArgs&) { ++calls; });
    const EventToken second = bitmap.AddDecodeFailed([&](void*, const ExceptionEventArgs&) { calls += 10; });
    EXPECT_NE(first, second);
    EXPECT_EQ(bitmap.AddDecodeFailed(nullptr), 0u);  // an empty handler is not added
    bitmap.RemoveDecodeFailed(first);
    bitmap.RemoveDecodeFailed(first);  // a second removal does nothing
    EXPECT_EQ(bitmap.DecodeFailedCount(), 1u);

    EventList<ExceptionEventArgs> list;
    // Adds 100 when the exception arrives and 1000 when it is null. A total of exactly 100 shows
    // that this handler ran once, with its exception, and that the bitmap's handlers did not run.
    list.Add([&](void*, const ExceptionEventArgs& e) { calls += e.ErrorException() ? 100 : 1000; });
    list.Raise(nullptr, ExceptionEventArgs(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
