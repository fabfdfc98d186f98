// The five scenes of the demo, in the order they run. Each is a scene callback (SCENE_PROC,
// app/entry.h): bRelease false draws one frame and may hand over to the next scene; bRelease
// true frees what the scene holds. All return 0.
#pragma once

#include "osal/types.h"

// Two captions assemble from spinning blocks and fly away; then SceneCube.
u32 SceneIntro(bool bRelease);
// A cube slides through the view and is bevelled while it turns; then SceneCubePieces.
u32 SceneCube(bool bRelease);
// A rounded cube cut into coloured slices by turning planes; then SceneShapes.
u32 SceneCubePieces(bool bRelease);
// Two star prisms wiped in, bevelled in pulses and wiped out, with two captions; then SceneEnd.
u32 SceneShapes(bool bRelease);
// The closing caption; raises g_bQuit 12100 ms after it starts.
u32 SceneEnd(bool bRelease);
