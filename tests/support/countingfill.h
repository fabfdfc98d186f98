// A fill procedure for sound device tests: it writes a running count of 32-bit words (little-
// endian; at 16-bit stereo one word is one frame), so that any byte played tells which byte of
// the stream it is, and records the size of every call. It can be held: a held fill waits
// inside the call until released, as a late audio thread would.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audioformat.h"

struct CountingFill {
    static inline std::atomic<u32> nBytes;    // bytes written so far
    static inline std::atomic<bool> bHold;    // a call waits while set
    static inline std::atomic<u32> nEntered;  // calls begun
    static inline std::mutex mutex;
    static inline std::vector<u32> calls;     // bytes of each finished call

    static void Reset() {
        nBytes = 0;
        bHold = false;
        nEntered = 0;
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    static std::vector<u32> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Byte b of the stream: byte b % 4 of word b / 4.
    static u8 StreamByte(u32 b) { return (u8)((b / 4) >> (8 * (b % 4))); }

    static void Fill(void* pDest, u32 nCount, AUDIO_FORMAT) {
        nEntered++;
        while (bHold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        u8* p = (u8*)pDest;
        u32 b = nBytes;
        for (u32 i = 0; i < nCount; i++) p[i] = StreamByte(b + i);
        nBytes = b + nCount;
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(nCount);
    }
};
