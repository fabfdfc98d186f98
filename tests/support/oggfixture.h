// Ogg Vorbis test files made in memory with the soundtrack's encoder (soundtrack/oggencode.h):
// links of 1 to 3 channels at any rate, chained one after another; damaged copies of them; and
// a reference decoding of a file by vorbisfile, link by link, for comparing what a player
// delivers.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "osal/types.h"
#include "soundtrack/oggencode.h"

// One logical stream of a chained file: a few tones, different on every channel and link.
struct OGG_FIXTURE_LINK {
    u32 nChannels;
    u32 nRate;    // Hz
    u32 nFrames;  // PCM frames
};

// Encodes the links one after another into one file (each link a logical stream of its own
// serial number), in audio pages of about nPageBytes (small by default, so that even a short
// link spans several; 0: libogg's usual pages of about 4 KiB). Empty on an encoder failure.
inline std::vector<u8> MakeOgg(const std::vector<OGG_FIXTURE_LINK>& links, float fQuality = 0.2f,
                               int nPageBytes = 256) {
    std::vector<u8> file;
    auto put = [](void* pFile, const u8* pHeader, u32 nHeader, const u8* pBody, u32 nBody) -> u32 {
        std::vector<u8>* p = (std::vector<u8>*)pFile;
        p->insert(p->end(), pHeader, pHeader + nHeader);
        p->insert(p->end(), pBody, pBody + nBody);
        return 0;
    };
    for (size_t nLink = 0; nLink < links.size(); nLink++) {
        const OGG_FIXTURE_LINK& link = links[nLink];
        std::vector<f32> frames((size_t)link.nFrames * link.nChannels);
        for (u32 c = 0; c < link.nChannels; c++) {
            double fHz = 110.0 * (1 + c) * (1 + nLink % 3) + 37.0 * c;
            for (u32 k = 0; k < link.nFrames; k++) {
                double t = (double)k / link.nRate;
                frames[(size_t)k * link.nChannels + c] =
                    (float)(0.4 * sin(2 * M_PI * fHz * t) + 0.2 * sin(2 * M_PI * 3.7 * fHz * t));
            }
        }
        const OGG_ENCODE_SETTINGS settings = {link.nChannels, link.nRate, fQuality, (u32)(0x5EED + nLink), nullptr,
                                              (u32)nPageBytes};
        if (OggEncode(&settings, frames.data(), link.nFrames, put, &file) != 0) return {};
    }
    return file;
}

// The first nBytes of a file.
inline std::vector<u8> Truncated(const std::vector<u8>& file, size_t nBytes) {
    return std::vector<u8>(file.begin(), file.begin() + (nBytes < file.size() ? nBytes : file.size()));
}

// A copy with nFlips bytes changed at random places after the first nSkip bytes.
inline std::vector<u8> Corrupted(const std::vector<u8>& file, u32 nFlips, u32 nSeed, size_t nSkip = 0) {
    std::vector<u8> copy = file;
    std::mt19937 rng(nSeed);
    if (copy.size() <= nSkip) return copy;
    for (u32 k = 0; k < nFlips; k++) copy[nSkip + rng() % (copy.size() - nSkip)] ^= (u8)(1 + rng() % 255);
    return copy;
}

// Data that is no Ogg at all.
inline std::vector<u8> NotOgg(size_t nBytes, u32 nSeed) {
    std::vector<u8> data(nBytes);
    std::mt19937 rng(nSeed);
    for (u8& b : data) b = (u8)rng();
    return data;
}

// A link as vorbisfile decodes it: 16-bit signed samples, interleaved.
struct OGG_DECODED_LINK {
    int nChannels;
    long nRate;
    std::vector<i16> samples;
    size_t Frames() const { return samples.size() / (size_t)nChannels; }
};

// Decodes the whole file with vorbisfile over its own memory reader, straight through; one
// entry per link, in order (links that deliver nothing are still listed). Empty when
// vorbisfile cannot open it.
inline std::vector<OGG_DECODED_LINK> DecodeOgg(const std::vector<u8>& file) {
    struct Reader {
        const std::vector<u8>* p;
        size_t nPos;
    } reader{&file, 0};
    ov_callbacks cb;
    cb.read_func = [](void* pDest, size_t nSize, size_t nCount, void* pSource) -> size_t {
        Reader* r = (Reader*)pSource;
        size_t n = nSize * nCount, nLeft = r->p->size() > r->nPos ? r->p->size() - r->nPos : 0;
        if (n > nLeft) n = nLeft;
        if (n) memcpy(pDest, r->p->data() + r->nPos, n);
        r->nPos += n;
        return nSize ? n / nSize : 0;
    };
    cb.seek_func = [](void* pSource, ogg_int64_t nOffset, int nWhence) -> int {
        Reader* r = (Reader*)pSource;
        ogg_int64_t nBase = nWhence == SEEK_CUR ? (ogg_int64_t)r->nPos : nWhence == SEEK_END ? (ogg_int64_t)r->p->size() : 0;
        if (nBase + nOffset < 0) return -1;
        r->nPos = (size_t)(nBase + nOffset);
        return 0;
    };
    cb.close_func = nullptr;
    cb.tell_func = [](void* pSource) -> long { return (long)((Reader*)pSource)->nPos; };
    OggVorbis_File vf;
    std::vector<OGG_DECODED_LINK> links;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, cb) != 0) return links;
    for (int i = 0; i < ov_streams(&vf); i++) {
        vorbis_info* pInfo = ov_info(&vf, i);
        links.push_back({pInfo->channels, pInfo->rate, {}});
    }
    char buffer[8192];
    for (;;) {
        int nLink = 0;
        long r = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &nLink);
        if (r == OV_HOLE) continue;
        if (r <= 0) break;
        if (nLink >= 0 && nLink < (int)links.size()) {
            const i16* p = (const i16*)buffer;
            links[nLink].samples.insert(links[nLink].samples.end(), p, p + r / 2);
        }
    }
    ov_clear(&vf);
    return links;
}

// Writes the bytes to a file; true on success.
inline bool WriteFileBytes(const std::string& path, const std::vector<u8>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool bOk = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && bOk;
}
