// Forwards to the GL test fixture's place among the test helpers; kept only while the scene
// harness still includes it by this path.
#pragma once

#include "support/gltest.h"
