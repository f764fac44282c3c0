/* kvconvert: what an image file holds, and one page of it converted into a new file,
 * through the engine's C interface alone.
 *
 *   kvconvert info FILE
 *   kvconvert convert [--page N] [--format F] [--quality Q] [--overwrite|--append] IN OUT
 *
 * Pages count from 1. Without --format the target's extension decides (.tif and
 * .tiff: TIFF with LZW). Exit status: 0 done, 1 wrong arguments, 2 the engine failed. */
#define _POSIX_C_SOURCE 200809L
#include <kvi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Returns the exit status for wrong arguments, so callers can print and leave with a single return
   Usage(). */
static int Usage(void) {
    fputs("usage: kvconvert info FILE\n"
          "       kvconvert convert [--page N] [--format tiff-g4|tiff-lzw|tiff-jpeg|tiff-deflate|tiff-none|png|jpeg|bmp|gif]\n"
          "                         [--quality Q] [--overwrite|--append] IN OUT\n",
          stderr);
    return 1;
}

/* Returns the exit status for engine failures. The code is printed as eight hex digits, so
   E_INVALIDARG shows as 0x80070057. */
static int Failed(const char* name, HRESULT hr) {
    fprintf(stderr, "kvconvert: %s: 0x%08X\n", name, (unsigned)hr);
    return 2;
}

/* One row type serves three tables: FileFormatNames is searched by code, the other two by name. */
typedef struct NamedFormat {
    const char* name;
    KvWicFileFormat code;
} NamedFormat;

/* The codes a file can report, by the names used in kvi.h. */
static const NamedFormat FileFormatNames[] = {
    {"BMP", KvWicFileFormat_BMP},
    {"DIB", KvWicFileFormat_DIB},
    {"GIF", KvWicFileFormat_GIF},
    {"ICO", KvWicFileFormat_ICO},
    {"PCX", KvWicFileFormat_PCX},
    {"TIFF", KvWicFileFormat_TIFF},
    {"TIFF_LZW", KvWicFileFormat_TIFF_LZW},
    {"TIFF_CCITT3", KvWicFileFormat_TIFF_CCITT3},
    {"TIFF_CCITT4", KvWicFileFormat_TIFF_CCITT4},
    {"TIFF_OJPEG", KvWicFileFormat_TIFF_OJPEG},
    {"TIFF_JPEG", KvWicFileFormat_TIFF_JPEG},
    {"TIFF_PackBits", KvWicFileFormat_TIFF_PackBits},
    {"TIFF_Deflate", KvWicFileFormat_TIFF_Deflate},
    {"PNG", KvWicFileFormat_PNG},
    {"JPEG", KvWicFileFormat_JPEG},
    {"JPEG2000", KvWicFileFormat_JPEG2000},
    {"JPEGXR", KvWicFileFormat_JPEGXR},
    {"TIFF_Multi", KvWicFileFormat_TIFF_Multi},
    {"TIFF_Other", KvWicFileFormat_TIFF_Other},
};

/* The targets of --format. */
static const NamedFormat TargetNames[] = {
    {"tiff-g4", KvWicFileFormat_TIFF_CCITT4},
    {"tiff-lzw", KvWicFileFormat_TIFF_LZW},
    {"tiff-jpeg", KvWicFileFormat_TIFF_JPEG},
    {"tiff-deflate", KvWicFileFormat_TIFF_Deflate},
    {"tiff-none", KvWicFileFormat_TIFF},
    {"png", KvWicFileFormat_PNG},
    {"jpeg", KvWicFileFormat_JPEG},
    {"bmp", KvWicFileFormat_BMP},
    {"gif", KvWicFileFormat_GIF},
};

/* Target extensions, without the dot. */
static const NamedFormat Extensions[] = {
    {"tif", KvWicFileFormat_TIFF_LZW},
    {"tiff", KvWicFileFormat_TIFF_LZW},
    {"png", KvWicFileFormat_PNG},
    {"jpg", KvWicFileFormat_JPEG},
    {"jpeg", KvWicFileFormat_JPEG},
    {"bmp", KvWicFileFormat_BMP},
    {"gif", KvWicFileFormat_GIF},
};

/* Works on real arrays only. Inside a function that receives a table as a pointer it would divide
   the pointer's size instead, which is why FindFormat takes the count as an argument. */
#define COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Linear search by code. A code without a row gives "unknown", and Info prints the number beside
   the name so that it can still be identified. */
static const char* FileFormatName(KvWicFileFormat code) {
    size_t i;
    for (i = 0; i < COUNT(FileFormatNames); ++i) {
        if (FileFormatNames[i].code == code) {
            return FileFormatNames[i].name;
        }
    }
    return "unknown";
}

/* Ignores case, so "PNG" finds "png". Returns 1 on a match and 0 otherwise; code is written only
   on a match, so a failed search leaves the caller's value alone. */
static int FindFormat(const NamedFormat* table, size_t count, const char* name, KvWicFileFormat* code) {
    size_t i;
    for (i = 0; i < count; ++i) {
        if (strcasecmp(table[i].name, name) == 0) {
            *code = table[i].code;
            return 1;
        }
    }
    return 0;
}

/* Holds an address because a static initializer in C may take the address of a GUID object but not
   copy its value. */
typedef struct NamedPixelFormat {
    const char* name;
    const GUID* guid;
} NamedPixelFormat;

static const NamedPixelFormat PixelFormatNames[] = {
    {"1bppIndexed", &GUID_WICPixelFormat1bppIndexed},
    {"2bppIndexed", &GUID_WICPixelFormat2bppIndexed},
    {"4bppIndexed", &GUID_WICPixelFormat4bppIndexed},
    {"8bppIndexed", &GUID_WICPixelFormat8bppIndexed},
    {"BlackWhite", &GUID_WICPixelFormatBlackWhite},
    {"2bppGray", &GUID_WICPixelFormat2bppGray},
    {"4bppGray", &GUID_WICPixelFormat4bppGray},
    {"8bppGray", &GUID_WICPixelFormat8bppGray},
    {"16bppBGR555", &GUID_WICPixelFormat16bppBGR555},
    {"16bppBGR565", &GUID_WICPixelFormat16bppBGR565},
    {"16bppGray", &GUID_WICPixelFormat16bppGray},
    {"24bppBGR", &GUID_WICPixelFormat24bppBGR},
    {"24bppRGB", &GUID_WICPixelFormat24bppRGB},
    {"32bppBGR", &GUID_WICPixelFormat32bppBGR},
    {"32bppBGRA", &GUID_WICPixelFormat32bppBGRA},
    {"32bppPBGRA", &GUID_WICPixelFormat32bppPBGRA},
    {"32bppRGB", &GUID_WICPixelFormat32bppRGB},
    {"32bppRGBA", &GUID_WICPixelFormat32bppRGBA},
    {"32bppPRGBA", &GUID_WICPixelFormat32bppPRGBA},
    {"48bppRGB", &GUID_WICPixelFormat48bppRGB},
    {"64bppRGBA", &GUID_WICPixelFormat64bppRGBA},
    {"64bppPRGBA", &GUID_WICPixelFormat64bppPRGBA},
    {"32bppCMYK", &GUID_WICPixelFormat32bppCMYK},
    {"64bppCMYK", &GUID_WICPixelFormat64bppCMYK},
};

/* Compares all bytes of the GUID. The result is a string literal, "other" when the table has no
   match, so the caller has nothing to free. */
static const char* PixelFormatName(const GUID* guid) {
    size_t i;
    for (i = 0; i < COUNT(PixelFormatNames); ++i) {
        if (memcmp(PixelFormatNames[i].guid, guid, sizeof(GUID)) == 0) {
            return PixelFormatNames[i].name;
        }
    }
    return "other";
}

/* Prints the file's summary, then a line for each page. A page that fails ends the listing with
   status 2, after the lines before it have already been printed. */
static int Info(const char* path) {
    KviFileInfo file;
    UINT page;
    HRESULT hr;
    memset(&file, 0, sizeof file);
    /* The structure is zeroed first and then told its own size; the same two steps come before
       each engine call here that takes an option or info structure. */
    file.cbSize = sizeof file;
    hr = Kvi_GetFileInfo(path, &file);
    if (FAILED(hr)) {
        return Failed(path, hr);
    }
    printf("file: %s\n", path);
    printf("format: %s (%d)\n", FileFormatName(file.fileFormat), (int)file.fileFormat);
    printf("size: %llu bytes\n", (unsigned long long)file.sourceSize);
    printf("pages: %u\n", (unsigned)file.frameCount);
    for (page = 0; page < file.frameCount; ++page) {
        KviImageInfo info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        /* The engine counts pages from 0 while the printed number is page + 1, so index 0 appears
           as "page 1". */
        hr = Kvi_GetImageInfoFile(path, page, &info);
        if (FAILED(hr)) {
            return Failed(path, hr);
        }
        printf("page %u: %u x %u, %s, %u bpp, %g x %g dpi\n", (unsigned)page + 1, (unsigned)info.width,
               (unsigned)info.height, PixelFormatName(&info.pixelFormat), (unsigned)info.bitsPerPixel, info.dpiX,
               info.dpiY);
    }
    return 0;
}

/* A whole decimal number from first to last, or -1. */
static long Number(const char* text, long first, long last) {
    char* end = NULL;
    long value;
    /* An empty string must be caught here: strtol would return 0 with end at the terminator, and
       "--quality" with an empty value would pass as 0. */
    if (text == NULL || *text == '\0') {
        return -1;
    }
    value = strtol(text, &end, 10);
    /* Text left after the digits is refused, so "12x" fails. A number too large for long comes
       back as LONG_MAX and fails the range test. The -1 result is unambiguous only while first is
       not negative. */
    if (*end != '\0' || value < first || value > last) {
        return -1;
    }
    return value;
}

/* Options and paths may come in any order; the first two arguments that are not options become IN
   and OUT. When an option is repeated, the last value wins. */
static int Convert(int argc, char** argv) {
    long page = 1;
    long quality = 90;
    int haveFormat = 0;
    int overwrite = 0;
    int append = 0;
    KvWicFileFormat format = KvWicFileFormat_Unknown;
    const char* in = NULL;
    const char* out = NULL;
    KviLoadOption load;
    KviSaveOption save;
    HRESULT hr;
    int i;
    for (i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        /* The i + 1 < argc test keeps the ++i below inside argv. An option given last without its
           value falls through to the unknown-option branch and ends in the usage text. */
        if (strcmp(arg, "--page") == 0 && i + 1 < argc) {
            page = Number(argv[++i], 1, 65536L);
            if (page < 0) {
                return Usage();
            }
        } else if (strcmp(arg, "--format") == 0 && i + 1 < argc) {
            if (!FindFormat(TargetNames, COUNT(TargetNames), argv[++i], &format)) {
                return Usage();
            }
            haveFormat = 1;
        } else if (strcmp(arg, "--quality") == 0 && i + 1 < argc) {
            quality = Number(argv[++i], 0, 100);
            if (quality < 0) {
                return Usage();
            }
        } else if (strcmp(arg, "--overwrite") == 0) {
            overwrite = 1;
        } else if (strcmp(arg, "--append") == 0) {
            append = 1;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            /* A lone "-" does not get here; it is taken as a path like any other name. */
            return Usage();
        } else if (in == NULL) {
            in = arg;
        } else if (out == NULL) {
            out = arg;
        } else {
            return Usage();
        }
    }
    /* The options that replace and extend an existing file exclude each other. With neither given,
       both fields reach the engine as 0. */
    if (in == NULL || out == NULL || (overwrite && append)) {
        return Usage();
    }
    if (!haveFormat) {
        /* The last dot counts, so "scan.tif.png" is written as PNG. A dot before the last slash
           belongs to a directory: in "out.d/page" the dot is at 3 and the slash at 5, so there is
           no extension and the usage text appears. */
        const char* dot = strrchr(out, '.');
        const char* slash = strrchr(out, '/');
        if (dot == NULL || (slash != NULL && dot < slash) ||
            !FindFormat(Extensions, COUNT(Extensions), dot + 1, &format)) {
            return Usage();
        }
    }

    /* Stop at the first error: a damaged page is not converted half. */
    memset(&load, 0, sizeof load);
    load.cbSize = sizeof load;
    memset(&save, 0, sizeof save);
    save.cbSize = sizeof save;
    /* The parser has limited quality to 0..100 and the page to 1..65536, so this cast and the ones
       below lose nothing. */
    save.quality = (INT)quality;
    save.overwrite = (BYTE)overwrite;
    save.append = (BYTE)append;
    /* The command line's page 1 is the engine's page 0. */
    hr = Kvi_ConvertFile(in, (UINT)(page - 1), &load, out, format, &save);
    if (FAILED(hr)) {
        return Failed(in, hr);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "info") == 0) {
        return Info(argv[2]);
    }
    /* Four arguments are the least that can hold the program name, "convert", IN and OUT. Convert
       receives the list without the first two, so its index 0 is the first option or path. */
    if (argc >= 4 && strcmp(argv[1], "convert") == 0) {
        return Convert(argc - 2, argv + 2);
    }
    return Usage();
}
