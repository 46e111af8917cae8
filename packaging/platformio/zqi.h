/* SPDX-License-Identifier: MIT */
/* What PlatformIO puts on a project's include path when it takes this
 * repository as a library: the project's one zqi.h and nothing else of src/. */
#include "../../src/zqi.h"
