// The per-format encoders over KvWicBaseEncoder.
#pragma once

#include "image/KvWicBaseEncoder.h"

class KvWicBmpEncoder : public KvWicBaseEncoder {
public:
    KvWicBmpEncoder();

protected:
    // Takes the frame's property bag, the place where codec options are written before the frame
    // is encoded.
    HRESULT SetFrameSetting(IPropertyBag2* options) override;
    HRESULT PrepareFrameImage() override;
};

class KvWicJpegEncoder : public KvWicBaseEncoder {
public:
    KvWicJpegEncoder();

protected:
    HRESULT SetFrameSetting(IPropertyBag2* options) override;
    HRESULT PrepareFrameImage() override;
    // Sets only the frame's pixel format, because a JPEG frame carries no palette.
    HRESULT WriteFramePalette() override;
};

// One class serves several TIFF variants: the file format given to the constructor later selects
// the compression. It declares no pixel preparation of its own.
class KvWicTiffEncoder : public KvWicBaseEncoder {
public:
    explicit KvWicTiffEncoder(KvWicFileFormat format);

protected:
    HRESULT SetFrameSetting(IPropertyBag2* options) override;
};

// Inherits the TIFF frame settings, whose switch on the file format selects the compression, and
// adds only a pixel preparation step.
class KvWicCcitt4Encoder : public KvWicTiffEncoder {
public:
    KvWicCcitt4Encoder();

protected:
    HRESULT PrepareFrameImage() override;
};

class KvWicPngEncoder : public KvWicBaseEncoder {
public:
    KvWicPngEncoder();

protected:
    HRESULT WriteFramePalette() override;
};

class KvWicGifEncoder : public KvWicBaseEncoder {
public:
    KvWicGifEncoder();

protected:
    HRESULT PrepareFrameImage() override;
    HRESULT WriteFramePalette() override;
};

// The "ImageQuality" value for a save option's quality: q clamped into 1 to 100, times
// 0.01 in double precision, then narrowed.
float KvJpegImageQuality(INT quality);
