/* SPDX-License-Identifier: MIT */
/*
 * zqi.h: a decoder for .zqi pictures (four grey levels, two bits a pixel) that
 * fits on the devices that show them. The file format is described in
 * docs/FORMAT.md.
 *
 * One file: include it anywhere for the declarations, and in exactly one C or
 * C++ file write
 *
 *     #define ZQI_IMPLEMENTATION
 *     #include "zqi.h"
 *
 * for the code. With ZQI_STATIC defined as well, every function is static to
 * that file. It is C99 that also compiles as C++, needs only <stddef.h> and
 * <stdint.h>, never allocates or recurses and has no globals: all state lives
 * in structs that the caller owns.
 *
 * One-shot, from a whole file in memory:
 *
 *     zqi_info info;
 *     size_t at;
 *     int code = zqi_decode(file, size, &info, frame, sizeof frame, &at);
 *     if (code < 0) report(zqi_error_text(code), at);
 *
 * Streaming, from chunks of any size down to one byte; the frame bytes reach
 * the sink in order, and no frame buffer is needed. Reading may stop at the
 * first fault: zqi_stream_end then reports that fault.
 *
 *     zqi_stream s;
 *     zqi_stream_init(&s, sink, user);
 *     while ((n = read_chunk(chunk)) > 0 && zqi_stream_push(&s, chunk, n) == 0) {}
 *     code = zqi_stream_end(&s, &info, &at);
 *
 * Rows for a display: a zqi_rows turns frame bytes (from a stream, or a frame
 * decoded in one shot) into whole rows in a row buffer the caller owns.
 * Packed rows of a picture whose width is a multiple of 4, with no level map,
 * are copied a byte at a time; defining ZQI_NO_ROW_COPY leaves that path out
 * (every row then goes pixel by pixel) to save about 100 bytes of code.
 *
 * Every refusal comes with the byte offset in the file where the fault lies.
 * Whichever way a file is cut into chunks, the stream gives the same frame
 * bytes and the same code at the same offset as zqi_decode, with one
 * exception: a stream that ends before the payload does (a file cut short, or
 * a reader that stopped at a fault) reports the first fault in the bytes it
 * was given, and only without one that the file is short (ZQI_E_SIZE), which
 * zqi_decode reports first.
 */
#ifndef ZQI_H
#define ZQI_H

#include <stddef.h>
#include <stdint.h>

#ifdef ZQI_STATIC
#if defined(__GNUC__)
#define ZQIDEF static __attribute__((unused))
#else
#define ZQIDEF static
#endif
#else
#define ZQIDEF extern
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZQI_HEADER_SIZE 20
#define ZQI_MAX_PIXELS 76800
/* The longest entry of each kind: a run (RLE, Delta 1) or a Delta 2 literal
 * of 126 bytes, a Delta 1 skip of 126 bytes and a Delta 2 skip of 127. */
#define ZQI_LONGEST_RUN 126
#define ZQI_LONGEST_DELTA1_SKIP 126
#define ZQI_LONGEST_DELTA2_SKIP 127

/* Coding methods, as stored in the header. */
enum { ZQI_RAW = 0, ZQI_RLE = 1, ZQI_DELTA1 = 2, ZQI_DELTA2 = 3 };

/* Results: 0, or one of these with the offset of the fault. */
enum {
    ZQI_OK = 0,
    ZQI_E_SHORT = -1,      /* the file ends inside the header (offset: its length) */
    ZQI_E_MAGIC = -2,      /* offset 0 is not "zqim" */
    ZQI_E_TAG = -3,        /* offset 8 is not "zqd1" */
    ZQI_E_METHOD = -4,     /* the method at offset 12 is not 0 to 3 */
    ZQI_E_SIZE = -5,       /* the size at offset 18 is not the number of bytes after the header */
    ZQI_E_PIXELS = -6,     /* width x height (offset 4) is above ZQI_MAX_PIXELS */
    ZQI_E_COUNT = -7,      /* a count byte that the method's coding never writes */
    ZQI_E_CUT = -8,        /* an entry runs past the end of the file */
    ZQI_E_OVERRUN = -9,    /* a run goes past the end of the frame */
    ZQI_E_UNCOVERED = -10, /* the payload ends before the frame is covered (offset: its end) */
    ZQI_E_RAW = -11,       /* a RAW payload (offset 20) that is not as long as the frame */
    ZQI_E_CAPACITY = -12   /* zqi_decode: the frame buffer is smaller than the frame */
};

typedef struct zqi_info {
    unsigned width, height;
    int method;
    uint8_t fill;        /* every byte of the previous frame that delta codings refer to */
    size_t payload_size; /* the bytes after the header */
    size_t frame_size;   /* (width x height) / 4: the packed frame, 4 pixels a byte */
} zqi_info;

typedef void (*zqi_sink)(void* user, const uint8_t* bytes, size_t count);

/* A decoder's whole state; the fields are its own. */
typedef struct zqi_stream {
    zqi_sink sink;
    void* user;
    uint32_t pos, filled, frame_size, error_offset;
    uint8_t header[ZQI_HEADER_SIZE];
    int8_t error;
    uint8_t final, mode, run, direct;
} zqi_stream;

/* Decodes a whole file into `frame` (the packed frame, frame_size bytes). With
 * `frame` NULL only the header is read and checked. `info` and `error_offset`
 * may be NULL; `info` is filled when the file is accepted. */
ZQIDEF int zqi_decode(const uint8_t* file, size_t size, zqi_info* info, uint8_t* frame,
                      size_t capacity, size_t* error_offset);

/* Rebuilds a frame from a payload alone, for pictures that follow each other:
 * `frame` holds the previous frame on entry and skipped bytes keep it. Error
 * offsets count from the payload's start. */
ZQIDEF int zqi_decode_payload(int method, const uint8_t* payload, size_t size, uint8_t* frame,
                              size_t frame_size, size_t* error_offset);

/* `sink` may be NULL to check a file without its bytes. A picture of fewer
 * than 4 pixels has no frame bytes: its sink is called once with a count of
 * 0 after the header, so that zqi_rows_sink can give its rows. */
ZQIDEF void zqi_stream_init(zqi_stream* s, zqi_sink sink, void* user);
/* Returns 0 while the file may still be good, else the fault known so far
 * (the file's length can still turn it into ZQI_E_SIZE). Bytes after a fault
 * are only counted. */
ZQIDEF int zqi_stream_push(zqi_stream* s, const uint8_t* data, size_t size);
/* The verdict on the whole file, as zqi_decode gives it; a stream that
 * stopped before the payload's end keeps the fault it found (see above). */
ZQIDEF int zqi_stream_end(zqi_stream* s, zqi_info* info, size_t* error_offset);

ZQIDEF const char* zqi_error_text(int code);

/* Row layouts. PACKED: 2 bits a pixel, leftmost in the top bits, from the
 * buffer's first byte. PLANES: the pixels' high bits, then their low bits, as
 * two 1-bit planes of (width + 7) / 8 bytes each, leftmost pixel in bit 7. */
enum { ZQI_PACKED = 0, ZQI_PLANES = 1 };

/* Row y (top row 0) of a picture `width` pixels wide: `size` bytes at `row`. */
typedef void (*zqi_row_fn)(void* user, unsigned y, unsigned width, const uint8_t* row, size_t size);

typedef struct zqi_rows {
    zqi_row_fn row;
    void* user;
    uint8_t* buffer;
    size_t capacity;
    const zqi_stream* stream;
    uint32_t width, height, frame_size, received, x, y, stride;
    uint8_t map[4], layout;
} zqi_rows;

/* The row buffer size that a picture's rows need. */
ZQIDEF size_t zqi_row_size(unsigned width, int layout);

/* `map` (4 entries, or NULL for 0 1 2 3) gives each level's output level, e.g.
 * 3 2 1 0 for an inverted panel. A row longer than `capacity` is cut to it
 * (each plane to half of it), as for a panel narrower than the picture.
 * `stream` is where zqi_rows_sink learns the picture's size; the pixels past
 * the frame's last byte (fewer than 4) come as level 0 once it arrives. */
ZQIDEF void zqi_rows_init(zqi_rows* r, const zqi_stream* stream, int layout, const uint8_t* map,
                          uint8_t* buffer, size_t capacity, zqi_row_fn row, void* user);
/* A zqi_sink: pass it to zqi_stream_init with the zqi_rows as `user`. */
ZQIDEF void zqi_rows_sink(void* rows, const uint8_t* bytes, size_t count);
/* All rows of a frame decoded in one shot. */
ZQIDEF void zqi_rows_frame(zqi_rows* r, const zqi_info* info, const uint8_t* frame);

#ifdef __cplusplus
}
#endif
#endif /* ZQI_H */

#ifdef ZQI_IMPLEMENTATION
#ifndef ZQI_IMPLEMENTED
#define ZQI_IMPLEMENTED

#ifdef __cplusplus
extern "C" {
#endif

/* The fields go nowhere near a small device's budget. */
typedef char zqi__stream_fits[sizeof(zqi_stream) <= 64 ? 1 : -1];

/* Where frame bytes go: to the sink, or into a frame buffer whose skipped
 * bytes are the fill byte or must be kept. */
enum { ZQI__SINK, ZQI__FILL, ZQI__KEEP };

/* What the decoder expects next. */
enum { ZQI__COUNT, ZQI__VALUE, ZQI__LITERAL, ZQI__COPY };

/* Read in a dozen places: a size-optimised build keeps one copy of it. */
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__)
__attribute__((noinline))
#endif
static uint32_t
zqi__u16(const uint8_t* p) {
    return (uint32_t)p[0] << 8 | p[1];
}

static uint32_t zqi__end(const zqi_stream* s) {
    return ZQI_HEADER_SIZE + zqi__u16(s->header + 18);
}

/* A fault at the header's tags, method or size stands whatever follows; any
 * later one gives way to a size that the file's length contradicts. */
static void zqi__fail(zqi_stream* s, int code, uint32_t at) {
    const uint8_t final = code >= ZQI_E_SIZE || code == ZQI_E_CAPACITY;
    if (s->error == 0 || (final && !s->final)) {
        s->error = (int8_t)code;
        s->error_offset = at;
        s->final = final;
    }
}

static void zqi__check_end(zqi_stream* s) {
    if (s->error == 0 && s->pos == zqi__end(s) && s->filled != s->frame_size) {
        zqi__fail(s, ZQI_E_UNCOVERED, s->pos);
    }
}

/* After the header: method and payload size are in s->header, the frame size
 * is known. */
static void zqi__start(zqi_stream* s) {
    s->mode = ZQI__COUNT;
    if (s->header[13] == ZQI_RAW) {
        if (zqi__u16(s->header + 18) != s->frame_size) {
            zqi__fail(s, ZQI_E_RAW, ZQI_HEADER_SIZE);
        }
        s->mode = ZQI__COPY;
    }
    zqi__check_end(s);
    if (s->sink && !(s->frame_size | (uint8_t)s->error)) s->sink(s->user, s->header, 0);
}

static void zqi__header(zqi_stream* s) {
    const uint8_t* h = s->header;
    const uint32_t pixels = zqi__u16(h + 4) * zqi__u16(h + 6);
    s->frame_size = pixels / 4;
    if (h[0] != 'z' || h[1] != 'q' || h[2] != 'i' || h[3] != 'm') {
        zqi__fail(s, ZQI_E_MAGIC, 0);
    } else if (h[8] != 'z' || h[9] != 'q' || h[10] != 'd' || h[11] != '1') {
        zqi__fail(s, ZQI_E_TAG, 8);
    } else if (h[12] != 0 || h[13] > ZQI_DELTA2) {
        zqi__fail(s, ZQI_E_METHOD, 12);
    } else if (pixels > ZQI_MAX_PIXELS) {
        zqi__fail(s, ZQI_E_PIXELS, 4);
    } else {
        zqi__start(s);
    }
}

/* Without a frame buffer, frame bytes reach the sink in batches of this many. */
#define ZQI__BATCH 256

static uint8_t* zqi__flush(zqi_stream* s, uint8_t* batch, uint8_t* out) {
    if (s->sink && out > batch) s->sink(s->user, batch, (size_t)(out - batch));
    return batch;
}

#if !defined(__OPTIMIZE_SIZE__)
/* Writes `n` (at least 1) copies of `value` eight bytes a step: up to 7 bytes
 * past `n` are overwritten too, so the caller leaves room for them. */
static void zqi__fill8(uint8_t* out, uint8_t value, uint32_t n) {
    uint32_t k = 0;
    do {
        out[k] = out[k + 1] = out[k + 2] = out[k + 3] = value;
        out[k + 4] = out[k + 5] = out[k + 6] = out[k + 7] = value;
        k += 8;
    } while (k < n);
}
#endif

/* Decodes payload bytes that start at file offset s->pos and lie within the
 * payload. The state lives in locals meanwhile: stores to the frame could
 * alias *s. */
static void zqi__feed(zqi_stream* s, const uint8_t* p, size_t size) {
    uint8_t batch[ZQI__BATCH + 8];
    const uint8_t *const start = p, *const stop = p + size;
    const uint32_t end = zqi__end(s), first = s->pos, frame_size = s->frame_size;
    const unsigned method = s->header[13], direct = s->direct;
    const unsigned longest_skip = method == ZQI_DELTA2   ? ZQI_LONGEST_DELTA2_SKIP
                                  : method == ZQI_DELTA1 ? ZQI_LONGEST_DELTA1_SKIP
                                                         : 0;
    const uint8_t fill = s->header[14];
    uint8_t* out = direct ? (uint8_t*)s->user + s->filled : batch;
    uint32_t filled = s->filled, n, k;
    unsigned mode = s->mode, run = s->run;
#if !defined(__OPTIMIZE_SIZE__)
    /* RLE and Delta 1 entries whole in the chunk, with room for any run and
     * its excess: a skip writes fill bytes here, so it differs from a run
     * only in its value and length, and both take one short path. Anything
     * else, faults included, is left to the loop below. */
    if (direct != ZQI__KEEP && method != ZQI_DELTA2 && mode == ZQI__COUNT) {
        const unsigned lowest_skip = method == ZQI_DELTA1 ? 0x82 : 0x100;
        while (stop - p >= 2 && frame_size - filled >= ZQI_LONGEST_RUN + 8) {
            const unsigned count = p[0], is_skip = count >= lowest_skip;
            uint8_t value;
            if (count - 1 >= ZQI_LONGEST_RUN && !is_skip) break;
            if (!direct && (uint32_t)(batch + ZQI__BATCH - out) < ZQI_LONGEST_RUN) {
                out = zqi__flush(s, batch, out);
            }
            n = is_skip ? 256 - count : count;
            value = is_skip ? fill : p[1];
            zqi__fill8(out, value, n);
            p += 2 - is_skip;
            out += n;
            filled += n;
        }
    }
#endif
    while (p < stop) {
        const uint8_t* bytes = 0; /* the bytes to write, or n copies of value */
        uint8_t value = fill;
        unsigned skip = 0;
        if (mode == ZQI__COUNT) {
            /* 01..7E: a run of that length; in the delta codings 82..FF (and
             * 81 in Delta 2) skip 256 - count bytes of the previous frame. */
            const unsigned count = *p;
            const uint32_t at = first + (uint32_t)(p - start);
            unsigned extra = method == ZQI_DELTA2 ? count : 1;
            n = count;
            if (count - 1 >= ZQI_LONGEST_RUN) {
                n = 256 - count;
                extra = 0;
                skip = 1;
                if (n > longest_skip) {
                    zqi__fail(s, ZQI_E_COUNT, at);
                    break;
                }
            }
            if (end - at - 1 < extra) {
                zqi__fail(s, ZQI_E_CUT, at);
                break;
            }
            if (frame_size - filled < n) {
                zqi__fail(s, ZQI_E_OVERRUN, at);
                break;
            }
            ++p;
            if (extra == 1 && p < stop) {
                value = *p++;
            } else if (extra > 1 && (size_t)(stop - p) >= extra) {
                bytes = p;
                p += n;
            } else if (extra > 0) {
                /* The rest of the entry comes with the next chunk. */
                mode = extra == 1 ? ZQI__VALUE : ZQI__LITERAL;
                run = n;
                continue;
            }
        } else if (mode == ZQI__VALUE) {
            value = *p++;
            n = run;
            mode = ZQI__COUNT;
        } else {
            n = (uint32_t)(stop - p);
            if (mode == ZQI__LITERAL) {
                if (n >= run) {
                    n = run;
                    mode = ZQI__COUNT;
                }
                run -= n;
            }
            bytes = p;
            p += n;
        }
        if (!direct && (uint32_t)(batch + ZQI__BATCH - out) < n) {
            out = zqi__flush(s, batch, out);
            if (n > ZQI__BATCH) {
                /* Only RAW payloads: straight from the chunk. */
                if (s->sink) s->sink(s->user, bytes, n);
                filled += n;
                continue;
            }
        }
        if (bytes) {
            for (k = 0; k < n; ++k) out[k] = bytes[k];
        } else if (!skip || direct != ZQI__KEEP) {
#if !defined(__OPTIMIZE_SIZE__)
            /* Short runs are most runs: eight bytes a step, the excess
             * overwritten by what follows (the batch has room for it). */
            if (direct != ZQI__KEEP && frame_size - filled - n >= 8) {
                zqi__fill8(out, value, n);
            } else
#endif
                for (k = 0; k < n; ++k) out[k] = value;
        }
        out += n;
        filled += n;
    }
    if (!direct) zqi__flush(s, batch, out);
    s->filled = filled;
    s->mode = (uint8_t)mode;
    s->run = (uint8_t)run;
    s->pos = first + (uint32_t)size;
    zqi__check_end(s);
}

ZQIDEF void zqi_stream_init(zqi_stream* s, zqi_sink sink, void* user) {
    uint8_t* bytes = (uint8_t*)s;
    size_t i;
    for (i = 0; i < sizeof *s; ++i) bytes[i] = 0;
    s->sink = sink;
    s->user = user;
}

ZQIDEF int zqi_stream_push(zqi_stream* s, const uint8_t* data, size_t size) {
    for (; size > 0 && s->pos < ZQI_HEADER_SIZE; --size) {
        s->header[s->pos++] = *data++;
        if (s->pos == ZQI_HEADER_SIZE) zqi__header(s);
    }
    if (size > 0 && !s->final) {
        const uint32_t left = zqi__end(s) - s->pos;
        const size_t n = size < left ? size : left;
        if (s->error) {
            s->pos += (uint32_t)n;
        } else {
            zqi__feed(s, data, n);
        }
        if (size > left) zqi__fail(s, ZQI_E_SIZE, 18);
    }
    return s->error;
}

static int zqi__finish(zqi_stream* s, zqi_info* info, size_t* error_offset) {
    if (s->pos < ZQI_HEADER_SIZE) {
        zqi__fail(s, ZQI_E_SHORT, s->pos);
    } else if (s->pos != zqi__end(s) && s->error == 0) {
        zqi__fail(s, ZQI_E_SIZE, 18);
    }
    if (info && s->error == 0) {
        info->width = (unsigned)zqi__u16(s->header + 4);
        info->height = (unsigned)zqi__u16(s->header + 6);
        info->method = s->header[13];
        info->fill = s->header[14];
        info->payload_size = zqi__u16(s->header + 18);
        info->frame_size = s->frame_size;
    }
    if (error_offset) *error_offset = s->error ? s->error_offset : 0;
    return s->error;
}

ZQIDEF int zqi_stream_end(zqi_stream* s, zqi_info* info, size_t* error_offset) {
    return zqi__finish(s, info, error_offset);
}

ZQIDEF int zqi_decode(const uint8_t* file, size_t size, zqi_info* info, uint8_t* frame,
                      size_t capacity, size_t* error_offset) {
    zqi_stream s;
    size_t i;
    zqi_stream_init(&s, 0, 0);
    if (size >= ZQI_HEADER_SIZE) {
        for (i = 0; i < ZQI_HEADER_SIZE; ++i) s.header[i] = file[i];
        s.pos = ZQI_HEADER_SIZE;
        zqi__header(&s);
        if (size - ZQI_HEADER_SIZE != zqi__u16(s.header + 18)) {
            zqi__fail(&s, ZQI_E_SIZE, 18);
        } else if (s.error == 0 && frame && capacity < s.frame_size) {
            zqi__fail(&s, ZQI_E_CAPACITY, 4);
        } else if (s.error == 0 && frame) {
            s.direct = ZQI__FILL;
            s.user = frame;
            zqi__feed(&s, file + ZQI_HEADER_SIZE, size - ZQI_HEADER_SIZE);
        }
        s.pos = zqi__end(&s);
    } else {
        s.pos = (uint32_t)size;
    }
    return zqi__finish(&s, info, error_offset);
}

ZQIDEF int zqi_decode_payload(int method, const uint8_t* payload, size_t size, uint8_t* frame,
                              size_t frame_size, size_t* error_offset) {
    zqi_stream s;
    zqi_stream_init(&s, 0, frame);
    s.direct = ZQI__KEEP;
    s.pos = ZQI_HEADER_SIZE;
    s.header[13] = (uint8_t)method;
    s.header[18] = (uint8_t)(size >> 8);
    s.header[19] = (uint8_t)size;
    /* No payload of 65535 bytes covers 2^24 frame bytes: a larger frame is
     * left uncovered all the same. */
    s.frame_size = (uint32_t)(frame_size >> 12 >> 12 ? 0x1000000 : frame_size);
    if (method < ZQI_RAW || method > ZQI_DELTA2) {
        zqi__fail(&s, ZQI_E_METHOD, ZQI_HEADER_SIZE);
    } else if (size >> 8 >> 8) { /* more than 0xFFFF, said so where size_t has 16 bits */
        zqi__fail(&s, ZQI_E_SIZE, ZQI_HEADER_SIZE);
    } else {
        /* A RAW payload of the wrong length is refused before a byte of it
         * lands in the caller's frame: nothing is fed after a fault. */
        zqi__start(&s);
        zqi__feed(&s, payload, s.error ? 0 : size);
    }
    if (error_offset) *error_offset = s.error ? s.error_offset - ZQI_HEADER_SIZE : 0;
    return s.error;
}

ZQIDEF const char* zqi_error_text(int code) {
    static const char* const texts[] = {"no error",
                                        "file ends inside the 20-byte header",
                                        "tag is not \"zqim\"",
                                        "tag is not \"zqd1\"",
                                        "method is not 0 to 3",
                                        "size does not match the bytes after the header",
                                        "width x height is above the limit of 76800 pixels",
                                        "count byte never occurs in this coding",
                                        "entry is cut off by the end of the file",
                                        "run overruns the frame",
                                        "payload ends before the frame is covered",
                                        "raw payload is not as long as the frame",
                                        "frame buffer is smaller than the frame"};
    const unsigned index = (unsigned)-code;
    return index < sizeof texts / sizeof *texts ? texts[index] : "unknown error";
}

ZQIDEF size_t zqi_row_size(unsigned width, int layout) {
    return layout == ZQI_PLANES ? ((size_t)width + 7) / 8 * 2 : ((size_t)width + 3) / 4;
}

ZQIDEF void zqi_rows_init(zqi_rows* r, const zqi_stream* stream, int layout, const uint8_t* map,
                          uint8_t* buffer, size_t capacity, zqi_row_fn row, void* user) {
    unsigned i;
    r->row = row;
    r->user = user;
    r->buffer = buffer;
    r->capacity = capacity;
    r->stream = stream;
    r->width = r->height = r->frame_size = r->received = r->x = r->y = 0;
    for (i = 0; i < 4; ++i) r->map[i] = (uint8_t)(map ? map[i] & 3 : i);
    r->layout = (uint8_t)layout;
}

static void zqi__pixel(zqi_rows* r, unsigned level) {
    const uint32_t x = r->x, stride = r->stride;
    const size_t room = r->layout == ZQI_PLANES ? 2 * (size_t)stride : stride;
    size_t at;
    if (x == 0) {
        for (at = 0; at < room; ++at) r->buffer[at] = 0;
    }
    if (r->layout == ZQI_PLANES) {
        const unsigned bit = 0x80u >> (x % 8);
        at = x / 8;
        if (at < stride) {
            if (level & 2) r->buffer[at] = (uint8_t)(r->buffer[at] | bit);
            if (level & 1) r->buffer[stride + at] = (uint8_t)(r->buffer[stride + at] | bit);
        }
    } else {
        at = x / 4;
        if (at < stride) r->buffer[at] = (uint8_t)(r->buffer[at] | level << (6 - 2 * (x % 4)));
    }
    if (++r->x == r->width) {
        r->x = 0;
        r->row(r->user, r->y++, r->width, r->buffer, room);
    }
}

static void zqi__rows_put(zqi_rows* r, const uint8_t* bytes, size_t count) {
    const unsigned planes = r->layout == ZQI_PLANES;
    const size_t size = ((size_t)r->width + 3 + 4 * planes) >> (2 + planes);
    const size_t room = r->capacity >> planes;
    size_t i;
    unsigned k;
    r->stride = (uint32_t)(size < room ? size : room);
#ifndef ZQI_NO_ROW_COPY
    /* Packed rows of whole bytes with the levels unmapped are the frame's own
     * bytes: copied a byte at a time, with no per-pixel work. Every byte of
     * such a row is written, so the buffer needs no clearing. */
    if (!planes && (r->width & 3) == 0 && r->map[1] == 1 && r->map[2] == 2 && r->map[3] == 3 &&
        r->map[0] == 0) {
        /* Held in locals: stores through the byte buffer could alias r. */
        uint8_t* const buffer = r->buffer;
        const uint32_t stride = r->stride, last = r->width / 4;
        uint32_t at = r->x / 4;
        for (i = 0; i < count; ++i) {
            if (at < stride) buffer[at] = bytes[i];
            if (++at == last) {
                at = 0;
                r->row(r->user, r->y++, r->width, buffer, stride);
            }
        }
        r->x = at * 4;
    } else
#endif
    {
        for (i = 0; i < count; ++i) {
            for (k = 0; k < 4; ++k) zqi__pixel(r, r->map[bytes[i] >> (6 - 2 * k) & 3]);
        }
    }
    r->received += (uint32_t)count;
    /* The frame has whole bytes only: the last (width x height) mod 4 pixels
     * are not in the file. */
    if (r->received == r->frame_size && r->width > 0) {
        while (r->y < r->height) zqi__pixel(r, r->map[0]);
    }
}

ZQIDEF void zqi_rows_sink(void* rows, const uint8_t* bytes, size_t count) {
    zqi_rows* r = (zqi_rows*)rows;
    const zqi_stream* s = r->stream;
    r->width = zqi__u16(s->header + 4);
    r->height = zqi__u16(s->header + 6);
    r->frame_size = s->frame_size;
    zqi__rows_put(r, bytes, count);
}

ZQIDEF void zqi_rows_frame(zqi_rows* r, const zqi_info* info, const uint8_t* frame) {
    r->width = info->width;
    r->height = info->height;
    r->frame_size = (uint32_t)info->frame_size;
    r->received = r->x = r->y = 0;
    zqi__rows_put(r, frame, info->frame_size);
}

#ifdef __cplusplus
}
#endif
#endif /* ZQI_IMPLEMENTED */
#endif /* ZQI_IMPLEMENTATION */
