// soundmatch SOUNDTRACK.ogg RECORDING [--min-seconds S]: checks a recording of the demo's sound
// (raw 16-bit little-endian stereo at the soundtrack's rate, as parec writes it) against the
// soundtrack decoded as the demo decodes it. After the leading silence the recording must
// hold the soundtrack sample for sample; every place where it does not is reported with the
// frames skipped, repeated or replaced there. Status 0 when the recording matches over at least
// S seconds of the soundtrack (default 0) with no discontinuity, 1 when it does not or a file
// cannot be read, 2 for bad usage.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osal/types.h"

static const size_t REALIGN_FRAMES = 2 * 44100;  // how far a discontinuity is looked for
static const size_t PROBE = 64;                  // frames that must agree to realign
static const size_t MAX_REPORTED = 20;

static bool ReadFile(const char* pszPath, std::vector<u8>* pData) {
    FILE* pFile = fopen(pszPath, "rb");
    if (!pFile) return false;
    u8 Buffer[65536];
    for (size_t n; (n = fread(Buffer, 1, sizeof(Buffer), pFile)) > 0;) pData->insert(pData->end(), Buffer, Buffer + n);
    fclose(pFile);
    return true;
}

// Decodes the whole file to interleaved 16-bit stereo frames. false unless it is stereo.
static bool Decode(const char* pszPath, std::vector<u32>* pFrames, long* pnRate) {
    OggVorbis_File vf;
    if (ov_fopen(pszPath, &vf) != 0) return false;
    vorbis_info* pInfo = ov_info(&vf, -1);
    bool bStereo = pInfo && pInfo->channels == 2;
    *pnRate = pInfo ? pInfo->rate : 0;
    char Buffer[16384];
    int nLink = 0;
    for (long n; bStereo && (n = ov_read(&vf, Buffer, sizeof(Buffer), 0, 2, 1, &nLink)) > 0;) {
        size_t nOld = pFrames->size();
        pFrames->resize(nOld + n / 4);
        memcpy(pFrames->data() + nOld, Buffer, (size_t)n / 4 * 4);
    }
    ov_clear(&vf);
    return bStereo;
}

static size_t FirstSound(const u32* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == 0) i++;
    return i;
}

int main(int argc, char** argv) {
    double fMinSeconds = 0;
    std::vector<const char*> Files;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--min-seconds") && i + 1 < argc) fMinSeconds = atof(argv[++i]);
        else if (argv[i][0] != '-') Files.push_back(argv[i]);
        else Files.clear(), i = argc;
    }
    if (Files.size() != 2) {
        fputs("usage: soundmatch SOUNDTRACK.ogg RECORDING [--min-seconds S]\n", stderr);
        return 2;
    }
    std::vector<u32> Track;
    long nRate = 0;
    std::vector<u8> Raw;
    if (!Decode(Files[0], &Track, &nRate)) return fprintf(stderr, "soundmatch: cannot decode %s\n", Files[0]), 1;
    if (!ReadFile(Files[1], &Raw)) return fprintf(stderr, "soundmatch: cannot read %s\n", Files[1]), 1;
    std::vector<u32> Rec(Raw.size() / 4);
    memcpy(Rec.data(), Raw.data(), Rec.size() * 4);

    size_t t0 = FirstSound(Track.data(), Track.size()), r0 = FirstSound(Rec.data(), Rec.size());
    if (r0 == Rec.size()) return printf("soundmatch: the recording is silent (%.3f s)\n", (double)Rec.size() / nRate), 1;
    printf("soundmatch: recording %.3f s, its sound starting at %.3f s; soundtrack %.3f s, its sound starting at frame %zu\n",
           (double)Rec.size() / nRate, (double)r0 / nRate, (double)Track.size() / nRate, t0);

    // Walk both side by side; at each disagreement look for the nearest shift that makes the
    // recording agree with the soundtrack again.
    size_t t = t0, r = r0, nDiscontinuities = 0, nLastTrack = t0;
    while (t < Track.size() && r < Rec.size()) {
        if (Rec[r] == Track[t]) {
            nLastTrack = t;
            t++, r++;
            continue;
        }
        // The recording ending in silence is the end of the sound, not a discontinuity.
        size_t nQuiet = r;
        while (nQuiet < Rec.size() && Rec[nQuiet] == 0) nQuiet++;
        if (nQuiet == Rec.size()) {
            printf("  at %.3f s of the soundtrack: the recording goes silent to its end (%.3f s)\n", (double)t / nRate,
                   (double)(Rec.size() - r) / nRate);
            break;
        }
        nDiscontinuities++;
        auto Agrees = [&](size_t tt, size_t rr) {
            for (size_t k = 0; k < PROBE; k++) {
                if (tt + k >= Track.size() || rr + k >= Rec.size()) return tt + k >= Track.size() || rr + k >= Rec.size();
                if (Track[tt + k] != Rec[rr + k]) return false;
            }
            return true;
        };
        // Shifts by distance: the soundtrack jumping ahead (frames skipped) or back (repeated),
        // and silence or other sound in the recording before it goes on (frames replaced).
        long nFound = 0;
        bool bFound = false;
        size_t nSilence = 0;
        while (r + nSilence < Rec.size() && Rec[r + nSilence] == 0 && Track[t] != 0) nSilence++;
        for (size_t d = 0; d <= REALIGN_FRAMES && !bFound; d++) {
            for (int sign = 1; sign >= -1 && !bFound; sign -= 2) {
                long shift = sign * (long)d;
                if (shift < 0 && (size_t)-shift > t) continue;
                if (Agrees(t + shift, r)) bFound = true, nFound = shift;
                else if (nSilence && Agrees(t + shift, r + nSilence)) bFound = true, nFound = shift;
            }
        }
        double fAt = (double)t / nRate;
        if (!bFound) {
            printf("  at %.3f s of the soundtrack: the recording no longer follows it\n", fAt);
            break;
        }
        if (nDiscontinuities <= MAX_REPORTED) {
            if (nFound > 0) printf("  at %.3f s: %ld frames skipped", fAt, nFound);
            else if (nFound < 0) printf("  at %.3f s: %ld frames repeated", fAt, -nFound);
            else printf("  at %.3f s: frames replaced", fAt);
            if (nSilence) printf(" (%zu frames of silence in the recording)", nSilence);
            printf("\n");
        }
        if (Agrees(t + nFound, r)) t += nFound;
        else t += nFound, r += nSilence;
        if ((long)t < 0) t = 0;
    }
    double fMatched = (double)(nLastTrack - t0 + 1) / nRate;
    printf("soundmatch: %zu discontinuities; the soundtrack followed from %.3f s to %.3f s (%.3f s)\n", nDiscontinuities,
           (double)t0 / nRate, (double)nLastTrack / nRate, fMatched);
    return nDiscontinuities == 0 && fMatched >= fMinSeconds ? 0 : 1;
}
