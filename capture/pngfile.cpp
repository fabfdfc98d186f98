#include "capture/pngfile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// libpng reports errors by calling this, which must not return: the message is kept and the
// call jumps back to the setjmp of the operation.
struct PNG_JUMP {
    jmp_buf jump;
    char szMessage[128];
    int nErrno;  // errno when the error was raised (a failed write leaves it set)
};

static void PngError(png_structp pPng, png_const_charp pszMessage) {
    PNG_JUMP* pJump = (PNG_JUMP*)png_get_error_ptr(pPng);
    pJump->nErrno = errno;
    std::snprintf(pJump->szMessage, sizeof pJump->szMessage, "%s", pszMessage);
    longjmp(pJump->jump, 1);
}

static void PngWarning(png_structp, png_const_charp) {}

// The frames are large and change every frame: the fastest zlib level with the "up" filter
// (rows of the demo's smooth backgrounds repeat their neighbours) keeps encoding cheap at a
// size close to level 6.
static const int PNG_COMPRESSION_LEVEL = 1;

u32 WritePng(const char* pszPath, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError) {
    FILE* pFile = std::fopen(pszPath, "wb");
    if (!pFile) {
        CaptureSetError(pError, "cannot create %s: %s", pszPath, std::strerror(errno));
        return 1;
    }
    static PNG_JUMP s_Jump;  // static: setjmp must not share its frame with changing locals
    s_Jump.szMessage[0] = 0;
    s_Jump.nErrno = 0;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s_Jump, PngError, PngWarning);
    png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
    if (!pInfo) {
        png_destroy_write_struct(&pPng, nullptr);
        std::fclose(pFile);
        std::remove(pszPath);
        CaptureSetError(pError, "cannot write %s: out of memory", pszPath);
        return 1;
    }
    if (setjmp(s_Jump.jump)) {
        png_destroy_write_struct(&pPng, &pInfo);
        std::fclose(pFile);
        std::remove(pszPath);
        CaptureSetError(pError, "cannot write %s: %s", pszPath,
                 s_Jump.nErrno ? std::strerror(s_Jump.nErrno) : s_Jump.szMessage);
        return 1;
    }
    png_init_io(pPng, pFile);
    png_set_IHDR(pPng, pInfo, nWidth, nHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(pPng, PNG_COMPRESSION_LEVEL);
    png_set_filter(pPng, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(pPng, pInfo);
    for (u32 y = nHeight; y-- > 0;) png_write_row(pPng, pPixels + (size_t)y * nWidth * 3);
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    // The last bytes reach the disk only now: a full disk shows here.
    errno = 0;
    if (std::fflush(pFile) != 0 || std::ferror(pFile)) {
        int nErrno = errno;
        std::fclose(pFile);
        std::remove(pszPath);
        CaptureSetError(pError, "cannot write %s: %s", pszPath, std::strerror(nErrno ? nErrno : EIO));
        return 1;
    }
    if (std::fclose(pFile) != 0) {
        CaptureSetError(pError, "cannot write %s: %s", pszPath, std::strerror(errno));
        std::remove(pszPath);
        return 1;
    }
    return 0;
}

u32 ReadPng(const char* pszPath, u8* pPixels, u32 nWidth, u32 nHeight) {
    FILE* pFile = std::fopen(pszPath, "rb");
    if (!pFile) return 1;
    static PNG_JUMP s_Jump;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_Jump, PngError, PngWarning);
    png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
    if (!pInfo || setjmp(s_Jump.jump)) {
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        std::fclose(pFile);
        return 1;
    }
    png_init_io(pPng, pFile);
    png_read_info(pPng, pInfo);
    u32 nResult = 1;
    if (png_get_image_width(pPng, pInfo) == nWidth && png_get_image_height(pPng, pInfo) == nHeight &&
        png_get_bit_depth(pPng, pInfo) == 8 && png_get_color_type(pPng, pInfo) == PNG_COLOR_TYPE_RGB &&
        png_get_interlace_type(pPng, pInfo) == PNG_INTERLACE_NONE) {
        for (u32 y = 0; y < nHeight; y++) png_read_row(pPng, pPixels + (size_t)y * nWidth * 3, nullptr);
        png_read_end(pPng, nullptr);
        nResult = 0;
    }
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    std::fclose(pFile);
    return nResult;
}
