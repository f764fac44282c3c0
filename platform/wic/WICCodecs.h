// Decoders, encoders and metadata readers behind the imaging factory's slots.
// Every creator gives a new object with one reference owned by the caller and sets a
// non-null out to null on failure.
#pragma once

#include "platform/wic/wincodec.h"

// Chooses the decoder by the signature at the stream's position (the position is
// restored before the decoder reads): "BM" BMP; 89 50 4E 47 0D 0A 1A 0A PNG;
// "GIF87a"/"GIF89a" GIF; 00 00 01 00 with a count of at least 1 ICO; 49 49 BC 01
// JPEG XR; anything else (JPEG and TIFF included) WINCODEC_ERR_COMPONENTNOTFOUND.
HRESULT KvWicCreateDecoderFromStream(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);

// Per-format decoders over a stream positioned at the file's first byte.
HRESULT KvWicCreateBmpDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);
HRESULT KvWicCreateIcoDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);
HRESULT KvWicCreatePngDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);
HRESULT KvWicCreateGifDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);
HRESULT KvWicCreateJxrDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** ppDecoder);

// Encoders by container: PNG, GIF and JPEG; any other WINCODEC_ERR_COMPONENTNOTFOUND.
HRESULT KvWicCreateEncoder(REFGUID container, IWICBitmapEncoder** ppEncoder);
HRESULT KvWicCreatePngEncoder(IWICBitmapEncoder** ppEncoder);
HRESULT KvWicCreateGifEncoder(IWICBitmapEncoder** ppEncoder);
HRESULT KvWicCreateJpegEncoder(IWICBitmapEncoder** ppEncoder);

// Metadata readers: GUID_MetadataFormatIfd only; any other WINCODEC_ERR_COMPONENTNOTFOUND.
HRESULT KvWicCreateMetadataReader(REFGUID format, DWORD options, IStream* stream,
                                  IWICMetadataReader** ppReader);
