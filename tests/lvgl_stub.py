# SPDX-License-Identifier: MIT
"""LVGL v9's image descriptor as its documentation gives it (lv_image_dsc.h),
enough to compile lvgl-c's source without LVGL itself, as lvgl.h."""

LVGL_STUB = """#ifndef LVGL_H
#define LVGL_H
#include <stdint.h>
#define LV_IMAGE_HEADER_MAGIC 0x19
#define LV_COLOR_FORMAT_I2 0x08
typedef struct {
    uint32_t magic : 8; uint32_t cf : 8; uint32_t flags : 16;
    uint32_t w : 16; uint32_t h : 16; uint32_t stride : 16; uint32_t reserved_2 : 16;
} lv_image_header_t;
typedef struct {
    lv_image_header_t header; uint32_t data_size; const uint8_t* data; const void* reserved;
} lv_image_dsc_t;
#endif
"""
