/*
 * Checks the image size caps at their exact edges and the parser for byte counts; the pixel cap is
 * shared state that outlives a call, so the test sets it back to the default before it ends.
 */
#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/win32/mapping.h"
#include "platform/wic/WICImageLimits.h"

TEST(WicImageLimits, DecodeCapRefusesAboveItWithoutOverflow) {
    KvSetMaxImagePixels(0);
    EXPECT_EQ(KvGetMaxImagePixels(), KV_DEFAULT_MAX_IMAGE_PIXELS);
    EXPECT_EQ(KvCheckImagePixels(32768, 32768), S_OK);  // exactly 2^30
    EXPECT_EQ(KvCheckImagePixels(32768, 32769), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // The true product does not fit in 64 bits: it wraps to 1, which a plain multiplication would
    // accept.
    EXPECT_EQ(KvCheckImagePixels(UINT64_MAX, UINT64_MAX), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // No pixels at all is within any cap, however long the other side is.
    EXPECT_EQ(KvCheckImagePixels(0, UINT64_MAX), S_OK);

    KvSetMaxImagePixels(100);
    EXPECT_EQ(KvCheckImagePixels(10, 10), S_OK);
    EXPECT_EQ(KvCheckImagePixels(10, 11), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(0);
    EXPECT_EQ(KvGetMaxImagePixels(), KV_DEFAULT_MAX_IMAGE_PIXELS);

    EXPECT_EQ(KvCheckDecodeBufferBytes(UINT64{1} << 30), S_OK);
    EXPECT_EQ(KvCheckDecodeBufferBytes((UINT64{1} << 30) + 1), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
}

TEST(WicImageLimits, ByteCountsParseLikeTheCommitLimit) {
    struct Case { const char* text; UINT64 value; };
    // Malformed, negative and too large texts all give 0, so a caller cannot tell them from a
    // literal "0".
    const Case cases[] = {{"256M", UINT64{1} << 28}, {"1k", 1024}, {"3G", UINT64{3} << 30}, {"12345", 12345},
                          {"unchecked", KV_SECTION_COMMIT_UNCHECKED}, {"", 0}, {nullptr, 0}, {"0", 0},
                          {"12T", 0}, {"-5", 0}, {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(KvParseByteCount(c.text), c.value) << (c.text ? c.text : "(null)");
    }
}
