/* SPDX-License-Identifier: MIT */
/* zqi.h's code, compiled once: Arduino and PlatformIO build every source
 * file under src/, and a sketch then only includes <zqi.h>. */
#define ZQI_IMPLEMENTATION
#include "zqi.h"
