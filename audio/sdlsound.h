// The sound card through SDL audio: the device is an SDL audio device opened with only its
// rate free to change (SDL converts sample format and channels), and its audio callback plays
// the one looping buffer at the play cursor, or silence while none plays.
#pragma once

#include "audio/soundbuffer.h"

extern const SOUND_DRIVER g_SdlSoundDriver;
