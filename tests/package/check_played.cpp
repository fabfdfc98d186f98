// check_played PLAYED.raw SOUNDTRACK.ogg MIN_SECONDS
// Checks that the sound a program wrote through SDL's disk audio driver (16-bit signed
// little-endian stereo at 44100 Hz) is the soundtrack as vorbisfile decodes it: after the
// leading silence, every sample up to the end of what was written, bar the last two device
// buffers (a stop can cut the sound anywhere in them), equals the decoded one, and at least
// MIN_SECONDS of the soundtrack were heard. Prints what it found; exits 0 when it matches,
// 1 when it does not, 2 for bad arguments or unreadable files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/oggfixture.h"

static const u32 RATE = 44100, CHANNELS = 2;
static const size_t TAIL_FRAMES = 2 * 8820;  // two of the device's 200 ms buffers

static bool ReadFile(const char* pszPath, std::vector<u8>* pBytes) {
    FILE* f = std::fopen(pszPath, "rb");
    if (!f) return false;
    u8 buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) pBytes->insert(pBytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: check_played PLAYED.raw SOUNDTRACK.ogg MIN_SECONDS\n");
        return 2;
    }
    std::vector<u8> played, soundtrack;
    if (!ReadFile(argv[1], &played) || !ReadFile(argv[2], &soundtrack)) {
        std::fprintf(stderr, "check_played: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const double fMinSeconds = std::atof(argv[3]);
    std::vector<OGG_DECODED_LINK> links = DecodeOgg(soundtrack);
    if (links.size() != 1 || links[0].nChannels != (int)CHANNELS || links[0].nRate != (long)RATE) {
        std::fprintf(stderr, "check_played: %s is not one link of 44100 Hz stereo\n", argv[2]);
        return 2;
    }
    const std::vector<i16>& reference = links[0].samples;
    std::vector<i16> heard(played.size() / 2);
    std::copy(played.begin(), played.begin() + heard.size() * 2, (u8*)heard.data());  // little-endian host

    auto NonZero = [](i16 s) { return s != 0; };
    size_t nHeard = std::find_if(heard.begin(), heard.end(), NonZero) - heard.begin();
    size_t nFirst = std::find_if(reference.begin(), reference.end(), NonZero) - reference.begin();
    if (nHeard == heard.size()) {
        std::printf("check_played: only silence was written (%.1f s)\n", heard.size() / 2.0 / RATE);
        return 1;
    }
    if (nHeard < nFirst || (nHeard - nFirst) % CHANNELS != 0) {
        std::printf("check_played: the sound starts %zu samples in, before or between the soundtrack's frames\n", nHeard);
        return 1;
    }
    const size_t nLead = nHeard - nFirst;  // samples of silence before the soundtrack's first one
    size_t nCompare = std::min(reference.size(), heard.size() - nLead);
    nCompare = nCompare > TAIL_FRAMES * CHANNELS ? nCompare - TAIL_FRAMES * CHANNELS : 0;
    auto mismatch = std::mismatch(reference.begin(), reference.begin() + nCompare, heard.begin() + nLead);
    size_t nSame = mismatch.first - reference.begin();
    std::printf("check_played: %.2f s of silence, then %.2f s of the soundtrack compared: %s\n",
                nLead / 2.0 / RATE, nCompare / 2.0 / RATE,
                nSame == nCompare ? "identical" : "DIFFERENT");
    if (nSame != nCompare) {
        std::printf("check_played: first difference at %.3f s of the soundtrack: %d written, %d decoded\n",
                    nSame / 2.0 / RATE, *mismatch.second, *mismatch.first);
        return 1;
    }
    if (nCompare / 2.0 / RATE < fMinSeconds) {
        std::printf("check_played: fewer than %.1f s of the soundtrack were heard\n", fMinSeconds);
        return 1;
    }
    return 0;
}
