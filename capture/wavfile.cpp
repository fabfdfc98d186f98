#include "capture/wavfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The 44-byte header of a PCM WAV file, little-endian.
static void MakeWavHeader(u8 header[44], u32 nDataBytes, u32 nRate, u16 nChannels) {
    auto Put32 = [&](int nAt, u32 v) {
        for (int i = 0; i < 4; i++) header[nAt + i] = (u8)(v >> (8 * i));
    };
    auto Put16 = [&](int nAt, u16 v) {
        header[nAt] = (u8)v;
        header[nAt + 1] = (u8)(v >> 8);
    };
    std::memcpy(header, "RIFF", 4);
    Put32(4, 36 + nDataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(16, 16);                   // size of the format chunk
    Put16(20, 1);                    // PCM
    Put16(22, nChannels);
    Put32(24, nRate);
    Put32(28, nRate * nChannels * 2);  // bytes per second
    Put16(32, (u16)(nChannels * 2));   // bytes per frame
    Put16(34, 16);                     // bits per sample
    std::memcpy(header + 36, "data", 4);
    Put32(40, nDataBytes);
}

u32 WavOpen(WAV_FILE* pWav, const char* pszPath, u32 nRate, u16 nChannels, CAPTURE_ERROR* pError) {
    *pWav = {};
    FILE* pFile = std::fopen(pszPath, "wb");
    if (!pFile) {
        CaptureSetError(pError, "cannot create %s: %s", pszPath, std::strerror(errno));
        return 1;
    }
    u8 header[44];
    MakeWavHeader(header, 0, nRate, nChannels);
    if (std::fwrite(header, 1, sizeof header, pFile) != sizeof header) {
        CaptureSetError(pError, "cannot write %s: %s", pszPath, std::strerror(errno));
        std::fclose(pFile);
        return 1;
    }
    *pWav = {pFile, 0, nRate, nChannels};
    return 0;
}

u32 WavWrite(WAV_FILE* pWav, const void* pSamples, u32 nBytes, CAPTURE_ERROR* pError) {
    // Sizes stay within the header's 32 bits with room for the RIFF chunk's own 36 bytes.
    if (nBytes > 0xFFFFFFFFu - 36 - pWav->nDataBytes) {
        CaptureSetError(pError, "the sound is too long for a WAV file");
        return 1;
    }
    size_t nDone = std::fwrite(pSamples, 1, nBytes, pWav->pFile);
    pWav->nDataBytes += (u32)(nDone & ~(size_t)(pWav->nChannels * 2 - 1));  // whole frames only
    if (nDone != nBytes) {
        CaptureSetError(pError, "cannot write the sound: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

u32 WavTruncate(WAV_FILE* pWav, u32 nBytes, CAPTURE_ERROR* pError) {
    if (!pWav->pFile || nBytes >= pWav->nDataBytes) return 0;
    if (std::fflush(pWav->pFile) != 0 || ftruncate(fileno(pWav->pFile), 44 + (off_t)nBytes) != 0 ||
        std::fseek(pWav->pFile, 0, SEEK_END) != 0) {
        CaptureSetError(pError, "cannot write the sound: %s", std::strerror(errno));
        return 1;
    }
    pWav->nDataBytes = nBytes;
    return 0;
}

u32 WavClose(WAV_FILE* pWav, CAPTURE_ERROR* pError) {
    if (!pWav->pFile) return 0;
    u32 nResult = 0;
    if (std::fflush(pWav->pFile) != 0) {
        CaptureSetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    // After a failed write (a full disk) the file may hold fewer bytes than were handed to it,
    // or part of a frame: the header counts the whole frames that are really there.
    struct stat st;
    if (fstat(fileno(pWav->pFile), &st) == 0) {
        const u32 nFrameBytes = pWav->nChannels * 2u;
        const u64 nOnDisk = st.st_size > 44 ? (u64)st.st_size - 44 : 0;
        if (nOnDisk < pWav->nDataBytes) pWav->nDataBytes = (u32)(nOnDisk - nOnDisk % nFrameBytes);
        if ((u64)st.st_size != 44u + pWav->nDataBytes) {
            if (ftruncate(fileno(pWav->pFile), 44 + (off_t)pWav->nDataBytes) != 0) pWav->nDataBytes = 0;
        }
    }
    u8 header[44];
    MakeWavHeader(header, pWav->nDataBytes, pWav->nRate, pWav->nChannels);
    if (std::fseek(pWav->pFile, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, pWav->pFile) != sizeof header) {
        CaptureSetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    if (std::fclose(pWav->pFile) != 0 && nResult == 0) {
        CaptureSetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    *pWav = {};
    return nResult;
}
