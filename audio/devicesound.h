// The sound card of the platform the build is for, behind the looping sound buffer contract:
// SDL audio natively (audio/sdlsound.cpp), Web Audio in the browser (audio/websound.cpp).
#pragma once

#include "audio/soundbuffer.h"

extern const SOUND_DRIVER g_DeviceSoundDriver;
