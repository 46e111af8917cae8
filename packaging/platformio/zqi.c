/* SPDX-License-Identifier: MIT */
/* zqi.h's code, compiled once by PlatformIO, which builds this folder's
 * sources for the library; a project then only includes <zqi.h>. */
#define ZQI_IMPLEMENTATION
#include "zqi.h"
