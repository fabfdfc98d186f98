/*
 * Passes each handed-over frame to the write procedure on a second thread while the main thread
 * reads the next frame into the other of two buffers. Each pWork set by HandOver or Stop is
 * answered by exactly one pDone, which Finish or Stop waits for before the next pWork. Buffer and
 * HandOver need a successful Start.
 */
#include "capture/framewriter.h"

#include "osal/event.h"
#include "osal/lock.h"
#include "osal/memory.h"

static void FrameWriterThread(void* pArgument) {
    FRAME_WRITER* pWriter = (FRAME_WRITER*)pArgument;
    for (;;) {
        OsalEventWait(pWriter->pWork);
        // Checked before writing, so Stop's wake-up writes nothing.
        if (pWriter->bQuit) break;
        // After a failure the remaining jobs are dropped: the main thread stops at the next handover.
        if (pWriter->nResult == 0) {
            pWriter->nResult = pWriter->pfnWrite(pWriter->pContext, pWriter->pJobPixels, pWriter->nJobFrame, &pWriter->error);
            if (pWriter->nResult == 0) pWriter->nWritten++;
        }
        OsalEventSet(pWriter->pDone);
    }
    // Answers Stop's wake-up; Stop destroys the events only after this.
    OsalEventSet(pWriter->pDone);
}

// Frees what Start made and clears the record but for the count of frames written.
static void FrameWriterFree(FRAME_WRITER* pWriter) {
    MemFree(pWriter->pPixels[0]);
    MemFree(pWriter->pPixels[1]);
    OsalEventDestroy(pWriter->pWork);
    OsalEventDestroy(pWriter->pDone);
    const u64 nWritten = pWriter->nWritten;
    *pWriter = {};
    // Keeps the count so callers can read it after Stop.
    pWriter->nWritten = nWritten;
}

u32 FrameWriterStart(FRAME_WRITER* pWriter, u32 nFrameBytes, FRAME_WRITE_PROC pfnWrite, void* pContext) {
    *pWriter = {};
    pWriter->pfnWrite = pfnWrite;
    pWriter->pContext = pContext;
    pWriter->pPixels[0] = (u8*)MemAlloc(nFrameBytes, "capture/frame");
    pWriter->pPixels[1] = (u8*)MemAlloc(nFrameBytes, "capture/frame");
    pWriter->pWork = OsalEventCreate();
    pWriter->pDone = OsalEventCreate();
    if (pWriter->pPixels[0] && pWriter->pPixels[1] && pWriter->pWork && pWriter->pDone &&
        !OsalThreadCreate(FrameWriterThread, 0, pWriter))
        return 0;
    FrameWriterFree(pWriter);
    return 1;
}

u8* FrameWriterBuffer(FRAME_WRITER* pWriter) { return pWriter->pPixels[pWriter->nNext]; }

u32 FrameWriterFinish(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError) {
    // With no job outstanding no pDone is coming, so waiting would never return.
    if (pWriter->bBusy) OsalEventWait(pWriter->pDone);
    pWriter->bBusy = false;
    if (pWriter->nResult != 0) *pError = pWriter->error;
    return pWriter->nResult;
}

u32 FrameWriterHandOver(FRAME_WRITER* pWriter, u64 nFrame, CAPTURE_ERROR* pError) {
    if (FrameWriterFinish(pWriter, pError) != 0) return 1;
    pWriter->pJobPixels = pWriter->pPixels[pWriter->nNext];
    pWriter->nJobFrame = nFrame;
    pWriter->bBusy = true;
    OsalEventSet(pWriter->pWork);
    // Flipped only after the job is set. For example, with nNext 0 the writer takes buffer 0 and
    // the next frame goes into buffer 1.
    pWriter->nNext ^= 1;
    return 0;
}

u32 FrameWriterStop(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError) {
    // A writer that was never started, or whose Start failed and cleared it, has no events or
    // thread to end.
    if (!pWriter->pWork) return 0;
    u32 nResult = FrameWriterFinish(pWriter, pError);
    pWriter->bQuit = true;
    OsalEventSet(pWriter->pWork);
    OsalEventWait(pWriter->pDone);  // the thread touches nothing of ours after this
    FrameWriterFree(pWriter);
    return nResult;
}
