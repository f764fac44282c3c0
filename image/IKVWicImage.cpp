/*
 * Answers, from two raw option records, whether a load would alter the image;
 * KVPCXImageImpl::SaveImage copies bytes only when both answers are false.
 */
#include "image/IKVWicImage.h"

bool HasPostLoadOperations(const KviPostLoadOperation& operations) {
    for (int shift = 0; shift <= 4; shift += 2) {
        // With operations 0x24 the fields are 0, 1 and 2, so the pass at shift 2 returns true.
        const UINT field = (operations.operations >> shift) & 3;
        if (field == KviPostLoadOperation_Resize || field == KviPostLoadOperation_Crop) {
            return true;
        }
        if (field == KviPostLoadOperation_FlipRotate && operations.transform != 0) {
            return true;
        }
    }
    return false;
}

bool HasLoadOptionFlags(const KviLoadOption& option) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&option);
    for (size_t i = offsetof(KviLoadOption, useImageBitmap); i <= offsetof(KviLoadOption, reservedFlag); ++i) {
        if (bytes[i] != 0) {
            return true;
        }
    }
    return false;
}
