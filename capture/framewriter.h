// The frame writer: encoding a frame costs about as much as drawing it, so a thread of its own
// writes frame n while the main thread draws frame n + 1. The main thread reads each frame into
// one of two buffers while the writer works on the other, and hands it over once the writer is
// done with the frame before. All calls but the write procedure are the main thread's.
#pragma once

#include "capture/captureerror.h"
#include "osal/types.h"

struct OsalEvent;

// Writes one frame of the buffer's size, on the writer thread. 0, or 1 with the reason.
typedef u32 (*FRAME_WRITE_PROC)(void* pContext, const u8* pPixels, u64 nFrame, CAPTURE_ERROR* pError);

struct FRAME_WRITER {
    FRAME_WRITE_PROC pfnWrite;
    void* pContext;
    u8* pPixels[2];          // the buffers ("capture/frame"), one being written
    u32 nNext;               // the buffer the next frame is read into
    OsalEvent* pWork;        // main -> writer: a job is set (or the writer is to leave)
    OsalEvent* pDone;        // writer -> main: the job is done (or the writer left)
    bool bBusy;              // a job was handed over and is not known to be done (main only)
    bool bQuit;              // set before the last pWork: the writer leaves
    const u8* pJobPixels;    // the job: a frame read back, and its number
    u64 nJobFrame;
    u64 nWritten;            // frames written; read it after FrameWriterFinish or FrameWriterStop
    u32 nResult;             // the writer's first failure (1) sticks, with its reason; later
    CAPTURE_ERROR error;     // jobs are then dropped
};

// Two buffers of nFrameBytes, the events and the thread, which calls pfnWrite(pContext, ...)
// for every frame handed over. 0, or 1 with nothing left.
u32 FrameWriterStart(FRAME_WRITER* pWriter, u32 nFrameBytes, FRAME_WRITE_PROC pfnWrite, void* pContext);
// The buffer to read the next frame into: never the one the writer may be working on.
u8* FrameWriterBuffer(FRAME_WRITER* pWriter);
// Waits for the job handed over last, then hands over the buffer of FrameWriterBuffer as frame
// nFrame. 0; or 1 with the writer's reason when a frame failed (nothing is handed over).
u32 FrameWriterHandOver(FRAME_WRITER* pWriter, u64 nFrame, CAPTURE_ERROR* pError);
// Waits for the job handed over last. 0, or 1 with the writer's reason.
u32 FrameWriterFinish(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError);
// Finishes the last job, ends the thread and frees the buffers; nWritten stays. 0, or 1 with
// the writer's reason. A writer never started (all zero) returns 0.
u32 FrameWriterStop(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError);
