// The capture's run: plays the demo offline, one frame period at a time, and records it. The
// demo's own entry, scenes, music and overlay run unchanged; only the host clock
// (capture/captureclock.h) and the sound card (the virtual sound buffer, capture/capturesound.h)
// are replaced, so every run gives the same bytes. Frame n is drawn at demo time
// n x 1000 / fps ms and heard with the sound between its start and the next frame's
// (capture/frametime.h). The pictures go to PNG files or through ffmpeg into an MP4; the sound
// always goes to a WAV file, which ffmpeg puts into the MP4 at the end.
#pragma once

#include "capture/captureoptions.h"

// Records the demo as the options say, writing into options' folder (created when missing),
// and prints what was made on standard output and the progress and any failure on standard
// error. The exit status: 0 done, 1 failed (what was written stays), 2 when the OpenGL cannot
// render the frames' size (nothing is written).
int CaptureRun(CAPTURE_OPTIONS* pOptions);
