// Creators of this layer's objects, behind the imaging factory's slots. Each gives a
// new object with one reference owned by the caller; a null out gives E_INVALIDARG.
#pragma once

#include "platform/wic/wincodec.h"

HRESULT KvWicCreateImagingFactory(REFIID riid, void** ppv);

HRESULT KvWicCreatePalette(IWICPalette** ppPalette);
HRESULT KvWicCreateFlipRotator(IWICBitmapFlipRotator** ppFlipRotator);
HRESULT KvWicCreateClipper(IWICBitmapClipper** ppClipper);
HRESULT KvWicCreateComponentInfo(REFCLSID clsid, IWICComponentInfo** ppInfo);
HRESULT KvWicCreateEncoderPropertyBag(const PROPBAG2* options, UINT count, IPropertyBag2** ppBag);

// System bitmaps (see WICBitmap.cpp for the stride rule).
HRESULT KvWicCreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption option,
                          IWICBitmap** ppBitmap);
HRESULT KvWicCreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                    IWICBitmap** ppBitmap);
HRESULT KvWicCreateBitmapFromSourceRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height,
                                        IWICBitmap** ppBitmap);
HRESULT KvWicCreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                    UINT bufferSize, const BYTE* buffer, IWICBitmap** ppBitmap);

// The system format converter's creator: a new, uninitialised converter with one
// reference. Defined by the format converter's source (WICFormatConverter.cpp).
HRESULT KvWicCreateFormatConverter(IWICFormatConverter** ppConverter);
