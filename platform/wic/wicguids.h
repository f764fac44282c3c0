// Published identifiers of the imaging component: class ids of the factory and the
// codecs, vendors, container formats, metadata formats and every pixel format.
// Pixel formats are named GUID_WICPixelFormat<name>; the engine writes them by <name>.
#pragma once

#include "platform/com/guid.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;

// inline constexpr gives one constant across all including units, built at compile time. text has
// to stay a string literal for KV_WIC_PF, which joins two literals into one.
#define KV_WIC_GUID(name, text) inline constexpr GUID name = ::KvMakeGuid(text)

// Creatable classes.
KV_WIC_GUID(CLSID_WICImagingFactory, "cacaf262-9370-4615-a13b-9f5539da4c0a");
// The same value as CLSID_WICImagingFactory, so a comparison cannot tell which name a caller used.
// Handle the two as one case.
KV_WIC_GUID(CLSID_WICImagingFactory1, "cacaf262-9370-4615-a13b-9f5539da4c0a");
// A separate value: asking for this class can be told apart from asking for the first factory.
KV_WIC_GUID(CLSID_WICImagingFactory2, "317d06e8-5f24-433d-bdf7-79ce68d8abc2");

// Vendors.
KV_WIC_GUID(GUID_VendorMicrosoft, "f0e749ca-edef-4589-a73a-ee0e626a2a2b");
// Not equal to GUID_VendorMicrosoft, so a vendor test for one does not match the other.
KV_WIC_GUID(GUID_VendorMicrosoftBuiltIn, "257a30fd-06b6-462b-aea4-63f70b86e533");

// Decoders.
KV_WIC_GUID(CLSID_WICBmpDecoder, "6b462062-7cbf-400d-9fdb-813dd10f2778");
KV_WIC_GUID(CLSID_WICPngDecoder, "389ea17b-5078-4cde-b6ef-25c15175c751");
// Again an alias, here of CLSID_WICPngDecoder, while CLSID_WICPngDecoder2 has its own value. A
// lookup table needs two PNG decoder entries, not three.
KV_WIC_GUID(CLSID_WICPngDecoder1, "389ea17b-5078-4cde-b6ef-25c15175c751");
KV_WIC_GUID(CLSID_WICPngDecoder2, "e018945b-aa86-4008-9bd4-6777a1e40c11");
KV_WIC_GUID(CLSID_WICIcoDecoder, "c61bfcdf-2e0f-4aad-a8d7-e06bafebcdfe");
KV_WIC_GUID(CLSID_WICJpegDecoder, "9456a480-e88b-43ea-9e73-0b2d9b71b1ca");
KV_WIC_GUID(CLSID_WICGifDecoder, "381dda3c-9ce9-4834-a23e-1f98f8fc52be");
KV_WIC_GUID(CLSID_WICTiffDecoder, "b54e85d9-fe23-499f-8b88-6acea713752b");
KV_WIC_GUID(CLSID_WICWmpDecoder, "a26cec36-234c-4950-ae16-e34aace71d0d");
KV_WIC_GUID(CLSID_WICDdsDecoder, "9053699f-a341-429d-9e90-ee437cf80c73");

// Encoders.
KV_WIC_GUID(CLSID_WICBmpEncoder, "69be8bb4-d66d-47c8-865a-ed1589433782");
// Encoder, decoder and container ids of one format have nothing in common, so going from one to
// another takes a table.
KV_WIC_GUID(CLSID_WICPngEncoder, "27949969-876a-41d7-9447-568f6a35a4dc");
KV_WIC_GUID(CLSID_WICJpegEncoder, "1a34f5c1-4a5a-46dc-b644-1f4567e7a676");
KV_WIC_GUID(CLSID_WICGifEncoder, "114f5598-0b22-40a0-86a1-c83ea495adbd");
KV_WIC_GUID(CLSID_WICTiffEncoder, "0131be10-2001-4c5f-a9b0-cc88fab64ce8");
KV_WIC_GUID(CLSID_WICWmpEncoder, "ac4ce3cb-e1c1-44cd-8215-5a1665509ec2");
KV_WIC_GUID(CLSID_WICDdsEncoder, "a61dde94-66ce-4ac1-881b-71680588895e");

// Format converters.
KV_WIC_GUID(CLSID_WICDefaultFormatConverter, "1a3f11dc-b514-4b17-8c5f-2154513852f1");
KV_WIC_GUID(CLSID_WICFormatConverterHighColor, "ac75d454-9f37-48f8-b972-4e19bc856011");
KV_WIC_GUID(CLSID_WICFormatConverterNChannel, "c17cabb2-d4a3-47d7-a557-339b2efbd4f1");
KV_WIC_GUID(CLSID_WICFormatConverterWMPhoto, "9cb5172b-d600-46ba-ab77-77bb7e3a00d9");

// Container formats.
KV_WIC_GUID(GUID_ContainerFormatBmp, "0af1d87e-fcfe-4188-bdeb-a7906471cbe3");
// Names the file format and not a codec: it is the one PNG container id beside two different
// decoder values.
KV_WIC_GUID(GUID_ContainerFormatPng, "1b7cfaf4-713f-473c-bbcd-6137425faeaf");
KV_WIC_GUID(GUID_ContainerFormatIco, "a3a860c4-338f-4c17-919a-fba4b5628f21");
KV_WIC_GUID(GUID_ContainerFormatJpeg, "19e4a5aa-5662-4fc5-a0c0-1758028e1057");
KV_WIC_GUID(GUID_ContainerFormatTiff, "163bcc30-e2e9-4f0b-961d-a3e9fdb788a3");
KV_WIC_GUID(GUID_ContainerFormatGif, "1f8a5601-7d4d-4cbd-9c82-1bc8d4eeb9a5");
KV_WIC_GUID(GUID_ContainerFormatWmp, "57a37caa-367a-4540-916b-f183c5093a4b");
KV_WIC_GUID(GUID_ContainerFormatDds, "9967cb95-2e85-4ac8-8ca2-83d7ccd425c9");
// This and the three ids below have no decoder or encoder class id in this header, so knowing the
// container does not mean that a class can be named for it.
KV_WIC_GUID(GUID_ContainerFormatAdng, "f3ff6d0d-38c0-41c4-b1fe-1f3824f17b84");
KV_WIC_GUID(GUID_ContainerFormatHeif, "e1e62521-6787-405b-a339-500715b5763f");
KV_WIC_GUID(GUID_ContainerFormatWebp, "e094b0e2-67f2-45b3-b0ea-115337ca7cf3");
KV_WIC_GUID(GUID_ContainerFormatRaw, "fe99ce60-f19c-433c-a3ae-00acefa9ca21");

// Metadata formats.
KV_WIC_GUID(GUID_MetadataFormatUnknown, "a45e592f-9078-4a7c-adb5-4edc4fd61b1f");
// In a JPEG this block sits inside App1, with Exif and Gps inside it in turn; a TIFF has it at the
// top level. Code that looks for Exif therefore starts from different parents.
KV_WIC_GUID(GUID_MetadataFormatIfd, "537396c6-2d8a-4bb6-9bf8-2f0a8e2a3adf");
KV_WIC_GUID(GUID_MetadataFormatSubIfd, "58a2e128-2db9-4e57-bb14-5177891ed331");
KV_WIC_GUID(GUID_MetadataFormatExif, "1c3c4f9d-b84a-467d-9493-36cfbd59ea57");
KV_WIC_GUID(GUID_MetadataFormatGps, "7134ab8a-9351-44ad-af62-448db6b502ec");
KV_WIC_GUID(GUID_MetadataFormatInterop, "ed686f8e-681f-4c8b-bd41-a8addbf6b3fc");
KV_WIC_GUID(GUID_MetadataFormatApp0, "79007028-268d-45d6-a3c2-354e6a504bc9");
KV_WIC_GUID(GUID_MetadataFormatApp1, "8fd3dfc3-f951-492b-817f-69c2e6d9a5b0");
// For JPEG captions the blocks nest as App13, IRB, 8BIMIPTC, IPTC. 8BIMIPTC and IPTC are two
// levels with separate ids, not two names for one.
KV_WIC_GUID(GUID_MetadataFormatApp13, "326556a2-f502-4354-9cc0-8e3f48eaf6b5");
KV_WIC_GUID(GUID_MetadataFormatIPTC, "4fab0914-e129-4087-a1d1-bc812d45a7b5");
KV_WIC_GUID(GUID_MetadataFormatIRB, "16100d66-8570-4bb9-b92d-fda4b23ece67");
KV_WIC_GUID(GUID_MetadataFormat8BIMIPTC, "0010568c-0852-4e6a-b191-5c33ac5b0430");
KV_WIC_GUID(GUID_MetadataFormatXMP, "bb5acc38-f216-4cec-a6c5-5f6e739763a9");
KV_WIC_GUID(GUID_MetadataFormatChunktEXt, "568d8936-c0a9-4923-905d-df2b38238fbc");

// Pixel formats of the 6fddc324-4e03-4bfe-b185-3d77768dc9xx series.
#define KV_WIC_PF(name, last) KV_WIC_GUID(GUID_WICPixelFormat##name, "6fddc324-4e03-4bfe-b185-3d77768dc9" last)
// Equal to Undefined below, so a format table can hold only one entry for both.
KV_WIC_PF(DontCare, "00");
KV_WIC_PF(Undefined, "00");
// Expands to GUID_WICPixelFormat1bppIndexed with text ending in dc901. The pasting is what lets
// the argument start with a digit.
KV_WIC_PF(1bppIndexed, "01");
KV_WIC_PF(2bppIndexed, "02");
KV_WIC_PF(4bppIndexed, "03");
KV_WIC_PF(8bppIndexed, "04");
KV_WIC_PF(BlackWhite, "05");
KV_WIC_PF(2bppGray, "06");
KV_WIC_PF(4bppGray, "07");
KV_WIC_PF(8bppGray, "08");
// 5+5+5 uses 15 of the 16 bits and one is spare; BGR565 fills all 16, and BGRA5551 further down
// uses the last bit for alpha.
KV_WIC_PF(16bppBGR555, "09");
// The suffixes are hexadecimal: 0a follows 09.
KV_WIC_PF(16bppBGR565, "0a");
KV_WIC_PF(16bppGray, "0b");
KV_WIC_PF(24bppBGR, "0c");
// Same size as 24bppBGR but with red first in memory. Mixing the two up swaps red and blue without
// any size error.
KV_WIC_PF(24bppRGB, "0d");
KV_WIC_PF(32bppBGR, "0e");
KV_WIC_PF(32bppBGRA, "0f");
// Colour is premultiplied by alpha. White at alpha 128 is 255, 255, 255, 128 in 32bppBGRA and 128,
// 128, 128, 128 here, so the two cannot be relabelled as each other.
KV_WIC_PF(32bppPBGRA, "10");
KV_WIC_PF(32bppGrayFloat, "11");
// 16-bit fixed-point channels have 13 fraction bits, so 1.0 is stored as 8192; the 32-bit channels
// of 96bppRGBFixedPoint have 24.
KV_WIC_PF(48bppRGBFixedPoint, "12");
KV_WIC_PF(16bppGrayFixedPoint, "13");
KV_WIC_PF(32bppBGR101010, "14");
KV_WIC_PF(48bppRGB, "15");
KV_WIC_PF(64bppRGBA, "16");
KV_WIC_PF(64bppPRGBA, "17");
KV_WIC_PF(96bppRGBFixedPoint, "18");
KV_WIC_PF(128bppRGBAFloat, "19");
KV_WIC_PF(128bppPRGBAFloat, "1a");
// Three 32-bit floats take 96 bits and the remaining 32 are padding, not alpha. The tightly packed
// form is 96bppRGBFloat below.
KV_WIC_PF(128bppRGBFloat, "1b");
KV_WIC_PF(32bppCMYK, "1c");
KV_WIC_PF(64bppRGBAFixedPoint, "1d");
KV_WIC_PF(128bppRGBAFixedPoint, "1e");
KV_WIC_PF(64bppCMYK, "1f");
// Bits per channel follow from the name: 24 / 3 is 8 here, and 48 / 3 is 16 for 48bpp3Channels.
KV_WIC_PF(24bpp3Channels, "20");
KV_WIC_PF(32bpp4Channels, "21");
KV_WIC_PF(40bpp5Channels, "22");
KV_WIC_PF(48bpp6Channels, "23");
KV_WIC_PF(56bpp7Channels, "24");
KV_WIC_PF(64bpp8Channels, "25");
KV_WIC_PF(48bpp3Channels, "26");
KV_WIC_PF(64bpp4Channels, "27");
KV_WIC_PF(80bpp5Channels, "28");
KV_WIC_PF(96bpp6Channels, "29");
KV_WIC_PF(112bpp7Channels, "2a");
KV_WIC_PF(128bpp8Channels, "2b");
KV_WIC_PF(40bppCMYKAlpha, "2c");
KV_WIC_PF(80bppCMYKAlpha, "2d");
// Alpha comes on top of the stated channels: 32 / (3 + 1) is 8 bits each. For 144bpp8ChannelsAlpha
// it is 144 / 9, which is 16.
KV_WIC_PF(32bpp3ChannelsAlpha, "2e");
KV_WIC_PF(40bpp4ChannelsAlpha, "2f");
KV_WIC_PF(48bpp5ChannelsAlpha, "30");
KV_WIC_PF(56bpp6ChannelsAlpha, "31");
KV_WIC_PF(64bpp7ChannelsAlpha, "32");
KV_WIC_PF(72bpp8ChannelsAlpha, "33");
KV_WIC_PF(64bpp3ChannelsAlpha, "34");
KV_WIC_PF(80bpp4ChannelsAlpha, "35");
KV_WIC_PF(96bpp5ChannelsAlpha, "36");
KV_WIC_PF(112bpp6ChannelsAlpha, "37");
KV_WIC_PF(128bpp7ChannelsAlpha, "38");
KV_WIC_PF(144bpp8ChannelsAlpha, "39");
KV_WIC_PF(64bppRGBAHalf, "3a");
KV_WIC_PF(48bppRGBHalf, "3b");
// The suffixes jump from 3b to 3d, so do not work one out from its place in the list.
KV_WIC_PF(32bppRGBE, "3d");
KV_WIC_PF(16bppGrayHalf, "3e");
KV_WIC_PF(32bppGrayFixedPoint, "3f");
KV_WIC_PF(64bppRGBFixedPoint, "40");
KV_WIC_PF(128bppRGBFixedPoint, "41");
// Padded like the two above: three 16-bit halves take 48 of the 64 bits, whereas 48bppRGBHalf has
// no padding.
KV_WIC_PF(64bppRGBHalf, "42");
#undef KV_WIC_PF

// Pixel formats published with their own GUIDs.
KV_WIC_GUID(GUID_WICPixelFormat8bppAlpha, "e6cd0116-eeba-4161-aa85-27dd9fb3a895");
// From here on the ids do not share the series prefix, so comparing prefixes cannot decide whether
// a GUID is a pixel format.
KV_WIC_GUID(GUID_WICPixelFormat16bppBGRA5551, "05ec7c2b-f1e6-4961-ad46-e1cc810a87d2");
KV_WIC_GUID(GUID_WICPixelFormat32bppRGB, "d98c6b95-3efe-47d6-bb25-eb1748ab0cf1");
KV_WIC_GUID(GUID_WICPixelFormat32bppRGBA, "f5c7ad2d-6a8d-43dd-a7a8-a29935261ae9");
KV_WIC_GUID(GUID_WICPixelFormat32bppPRGBA, "3cc4a650-a527-4d37-a916-3142c7ebedba");
KV_WIC_GUID(GUID_WICPixelFormat32bppR10G10B10A2, "604e1bb5-8a3c-4b65-b11c-bc0b8dd75b7f");
// Has the same 10+10+10+2 bit layout as the format above but a different meaning of the values;
// code that cares only about layout must accept both ids.
KV_WIC_GUID(GUID_WICPixelFormat32bppR10G10B10A2HDR10, "9c215c5d-1acc-4f0e-a4bc-70fb3ae8fd28");
KV_WIC_GUID(GUID_WICPixelFormat48bppBGR, "e605a384-b468-46ce-bb2e-36f180e64313");
KV_WIC_GUID(GUID_WICPixelFormat48bppBGRFixedPoint, "49ca140e-cab6-493b-9ddf-60187c37532a");
KV_WIC_GUID(GUID_WICPixelFormat64bppRGB, "a1182111-186d-4d42-bc6a-9c8303a8dff9");
KV_WIC_GUID(GUID_WICPixelFormat64bppBGRA, "1562ff7c-d352-46f9-979e-42976b792246");
KV_WIC_GUID(GUID_WICPixelFormat64bppPBGRA, "8c518e8e-a4ec-468b-ae70-c9a35a9c5530");
KV_WIC_GUID(GUID_WICPixelFormat64bppBGRAFixedPoint, "356de33c-54d2-4a23-bb04-9b7bf9b1d42d");
KV_WIC_GUID(GUID_WICPixelFormat64bppPRGBAHalf, "58ad26c2-c623-4d9d-b320-387e49f8c442");
KV_WIC_GUID(GUID_WICPixelFormat96bppRGBFloat, "e3fed78f-e8db-4acf-84c1-e97f6136b327");
KV_WIC_GUID(GUID_WICPixelFormat8bppY, "91b4db54-2df9-42f0-b449-2909bb3df88e");
KV_WIC_GUID(GUID_WICPixelFormat8bppCb, "1339f224-6bfe-4c3e-9302-e4f3a6d0ca2a");
KV_WIC_GUID(GUID_WICPixelFormat8bppCr, "b8145053-2116-49f0-8835-ed844b205c51");
// Holds Cb and Cr interleaved, 8 bits each, in one plane, while the three formats above hold a
// single component per plane.
KV_WIC_GUID(GUID_WICPixelFormat16bppCbCr, "ff95ba6e-11e0-4263-bb45-01721f3460a4");
// These three carry 16-bit frequency coefficients, not samples; they need dequantising and an
// inverse transform before they can be treated as pixels.
KV_WIC_GUID(GUID_WICPixelFormat16bppYQuantizedDctCoefficients, "a355f433-48e8-4a42-84d8-e2aa26ca80a4");
KV_WIC_GUID(GUID_WICPixelFormat16bppCbQuantizedDctCoefficients, "d2c4ff61-56a5-49c2-8b5c-4c1925964837");
KV_WIC_GUID(GUID_WICPixelFormat16bppCrQuantizedDctCoefficients, "2fe354f0-1680-42d8-9231-e73c0565bfc1");

#undef KV_WIC_GUID
