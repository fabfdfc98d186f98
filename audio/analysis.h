// Spectrum analysis: the picture follows the music through g_fSpectrum. On the audio thread
// SpectrumAnalyse sees every mixed chunk, averages it down by 16 and every 1024 frames
// stores a 64-point spectrum per channel, stamped with the stream position of the block, in
// a STRUC_FIFO. On the main thread SpectrumUpdate drops the spectra that the listener has
// already heard and moves g_fSpectrum toward the next one, rising slowly and falling slower.
// Only the FIFO is shared between the two threads, under the analysis lock.
#pragma once

#include "audio/audioposition.h"
#include "audio/fifo.h"
#include "osal/types.h"

// 128 smoothed magnitudes read by the overlay; SpectrumUpdate keeps the first 64. All zero
// while the analysis is not running.
extern f32 g_fSpectrum[128];

// One spectrum: 520 bytes, stored unaligned in the FIFO (read it with memcpy).
struct SPECTRUM_FRAME {
    u64 qwStamp;            // stream position of the block, frames x 256 (AUDIO_POSITION::qwFrames)
    f32 fMagnitude[128];    // [2k] left bin k, [2k + 1] right bin k, k = 0 .. 63
};

enum : u32 { SPECTRUM_FIFO_RECORDS = 100 };

// Before audio starts: the analysis lock, the FIFO of 100 records, both positions and the
// averaging state reset; pfnClock tells the position being heard (null: always 0). 0 on
// success (also when already running); 1 with nothing left allocated. Needs MemInit.
u32 SpectrumStart(AudioClockProc pfnClock);
// After audio stopped: frees the FIFO and the lock.
void SpectrumStop(void);
// The FIFO of stamped spectra, for tests and diagnostics; null while not running.
STRUC_FIFO* SpectrumFifo(void);

// The analysis procedure of the stream output: nFrames stereo accumulation frames at
// dwRate (Hz, 24.8). A full FIFO drops the new spectrum. Returns 0.
u32 SpectrumAnalyse(const i32* pFrames, u32 nFrames, u32 dwRate);
// Discrete Fourier transform X[k] = sum over j of x[j] e^(2 pi i j k / n) of nPoints (a power
// of two) samples x[j] = pIn[j x nStride] x 2^-24, into pRe[k x nStride] and pIm[k x nStride];
// no scaling after the butterflies. Returns 0.
u32 SpectrumFft(f32* pRe, f32* pIm, const i32* pIn, u32 nPoints, u32 nStride);
// Once per rendered frame: drops the spectra stamped before the position heard now and
// moves g_fSpectrum[0..63] toward the next. Not running: g_fSpectrum becomes all zero.
// Returns 0.
u32 SpectrumUpdate(void);
