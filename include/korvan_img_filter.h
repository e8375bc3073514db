/*
 * korvan_img_filter.h - host interface of the korvan image-filter module.
 *
 * The module exports one function, korvan_img_filter_get_function_address.
 * Asked for "get_func_list" it returns a function that fills a func_list:
 * a table of selectors, one per slot. A selector is given a destination and
 * a source img_type and answers with the transform function that performs
 * the conversion, or null when the pair is not supported. The transform
 * function is then called once per frame or stripe with the image buffers.
 *
 * Destinations whose plane-0 address and pitch are multiples of 16 may be
 * written with streaming (non-temporal) stores, and no transform issues a
 * store fence after them: a host that hands the frame to another thread
 * orders those stores with a store fence of its own (the host library's
 * runner does).
 *
 * Every record below has its natural C layout. On 32-bit targets that is
 * the module's binary interface: img_type 16 bytes, img_plane 8, img_buffer
 * 52, func_list 60, color_params 68, fast_demosaic_params 20. On 64-bit
 * targets address fields are 64 bits wide and naturally aligned.
 *
 * This header is valid C89/C99 and C++.
 */
#ifndef KORVAN_IMG_FILTER_H
#define KORVAN_IMG_FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KORVAN_CDECL __cdecl
#else
#define KORVAN_CDECL
#endif

/* ---- FourCC codes ------------------------------------------------------ */

/* A FourCC is a little-endian 32-bit integer: the first character is the
 * least significant byte. Codes are compared as whole values. */
#define KORVAN_FOURCC(a, b, c, d)                                            \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |                \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* 8-bit Bayer raw, one byte per sample; the name gives the colour order of
 * the first row (see bayer_phase below). */
#define KORVAN_FOURCC_BA81 KORVAN_FOURCC('B', 'A', '8', '1') /* B G / G R */
#define KORVAN_FOURCC_GBRG KORVAN_FOURCC('G', 'B', 'R', 'G') /* G B / R G */
#define KORVAN_FOURCC_GRBG KORVAN_FOURCC('G', 'R', 'B', 'G') /* G R / B G */
#define KORVAN_FOURCC_RGGB KORVAN_FOURCC('R', 'G', 'G', 'B') /* R G / G B */
/* 16-bit Bayer raw, unsigned little-endian samples 0..65535. */
#define KORVAN_FOURCC_BG16 KORVAN_FOURCC('B', 'G', '1', '6') /* B G / G R */
#define KORVAN_FOURCC_GB16 KORVAN_FOURCC('G', 'B', '1', '6') /* G B / R G */
#define KORVAN_FOURCC_BA16 KORVAN_FOURCC('B', 'A', '1', '6') /* G R / B G */
#define KORVAN_FOURCC_RG16 KORVAN_FOURCC('R', 'G', '1', '6') /* R G / G B */
/* Monochrome. */
#define KORVAN_FOURCC_Y800 KORVAN_FOURCC('Y', '8', '0', '0')
#define KORVAN_FOURCC_Y16 KORVAN_FOURCC('Y', '1', '6', ' ')
/* Planar YUV, all three planes full size: 0 = Y, 1 = U, 2 = V. */
#define KORVAN_FOURCC_YU8P KORVAN_FOURCC('Y', 'U', '8', 'p') /* 8-bit, chroma centred on 128 */
#define KORVAN_FOURCC_YUGP KORVAN_FOURCC('Y', 'U', 'G', 'p') /* 16-bit, chroma centred on 32768 */
/* Packed colour. */
#define KORVAN_FOURCC_BGR3 KORVAN_FOURCC('B', 'G', 'R', '3') /* bytes B, G, R */
#define KORVAN_FOURCC_BGR4 KORVAN_FOURCC('B', 'G', 'R', '4') /* bytes B, G, R, pad */
#define KORVAN_FOURCC_RGB6 KORVAN_FOURCC('R', 'G', 'B', '6') /* 16-bit words B, G, R, 65535 */

/* ---- Image descriptors -------------------------------------------------- */

/* Format and size of an image. size_bytes is informational; the library
 * never reads it. Sizes are signed. */
typedef struct img_type {
    uint32_t fourcc;
    int32_t width;
    int32_t height;
    uint32_t size_bytes;
} img_type;

/* One plane: row r starts at data + r * pitch (pitch in bytes, signed, so
 * bottom-up images use a negative pitch). No alignment is required. */
typedef struct img_plane {
    uint8_t *data;
    int32_t pitch;
} img_plane;

/* Stripe flags of a source buffer: may rows outside the buffer be read? */
enum korvan_stripe_flag {
    rows_above_readable = 1, /* rows above row 0 belong to the same frame */
    rows_below_readable = 2  /* rows below the last row belong to the same frame */
};

typedef struct img_buffer {
    img_type type;
    uint32_t flags;
    img_plane planes[4];
} img_buffer;

/* Colour order of a Bayer buffer's row 0: 0 = B,G  1 = G,B  2 = G,R  3 = R,G.
 * Row 1 holds the other two colours of the 2x2 pattern. */
typedef enum bayer_phase {
    bayer_phase_bg = 0,
    bayer_phase_gb = 1,
    bayer_phase_gr = 2,
    bayer_phase_rg = 3
} bayer_phase;

/* ---- Parameter records -------------------------------------------------- */

/* Slot 1: colour pipeline of the high-quality demosaic. */
typedef struct color_params {
    float color_matrix[3][3];     /* row-major; used when color_matrix_enabled != 0 */
    uint8_t color_matrix_enabled; /* 0 = no colour matrix */
    uint8_t reserved[3];
    float contrast;   /* clamped to [-2, 2]; 0 = unchanged */
    float brightness; /* clamped to [-1, 1]; in units of full scale */
    float saturation; /* chroma gain; 1 = unchanged */
    float hue;        /* chroma mixing angle in half-turns */
    float gain_r;
    float gain_g;
    float gain_b;
} color_params;

/* Slot 2: fast demosaic options. Only these 20 bytes are read. */
typedef struct fast_demosaic_params {
    int16_t matrix[9];    /* rows give output R, G, B from input R, G, B; 64 = 1.0 */
    uint8_t apply_matrix; /* nonzero: multiply every pixel by matrix */
    uint8_t smooth_green; /* nonzero: smooth green samples in flat areas */
} fast_demosaic_params;

/* ---- Function list ------------------------------------------------------ */

/* Generic address of a transform function; cast it to the calling form of
 * the slot whose selector returned it. */
typedef void (KORVAN_CDECL *transform_fn)(void);

/* Selector: destination type first, both by value. Returns null when the
 * pair is not supported. */
typedef transform_fn (KORVAN_CDECL *transform_selector)(img_type dst, img_type src);

/* Calling forms of the transform functions, by slot. */
typedef void (KORVAN_CDECL *demosaic_hq_fn)(const img_buffer *dst, const img_buffer *src,
                                            const color_params *params);
typedef void (KORVAN_CDECL *demosaic_fast_fn)(img_buffer dst, img_buffer src,
                                              const fast_demosaic_params *params);
typedef void (KORVAN_CDECL *plane_filter_fn)(img_buffer dst, img_buffer src,
                                             int32_t sharpen_level, int32_t denoise_strength);
typedef void (KORVAN_CDECL *yuv_to_rgb_fn)(img_buffer dst, img_buffer src);

/* Slot numbers: func_list.slot[n - 1] holds the selector of slot n. */
enum korvan_slot {
    korvan_slot_demosaic_hq = 1,   /* Bayer 8/16-bit -> YUV or RGB, 5x5, colour pipeline */
    korvan_slot_demosaic_fast = 2, /* Bayer 8-bit -> BGR3/BGR4, 3 rows */
    korvan_slot_plane_filter = 3,  /* noise reduction and sharpening of Y800/Y16 /YU8p/YUGp */
    korvan_slot_yuv_to_rgb = 6,    /* planar YUV -> packed RGB */
    korvan_slot_count = 14
};

/* 15 pointer-sized words: the value 16, then slots 1 to 14 (null = empty). */
typedef struct func_list {
    uintptr_t header;
    transform_selector slot[korvan_slot_count];
} func_list;

#define KORVAN_FUNC_LIST_HEADER 16u
#define KORVAN_SELECTOR(list, n) ((list)->slot[(n) - 1])

/* get_func_list fills *list and returns list. */
typedef func_list *(KORVAN_CDECL *get_func_list_fn)(func_list *list);

/* The module's single export. Returns the address of get_func_list for the
 * exact name "get_func_list", null for any other name. */
#define KORVAN_EXPORT_NAME "korvan_img_filter_get_function_address"
typedef void *(KORVAN_CDECL *korvan_get_function_address_fn)(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KORVAN_IMG_FILTER_H */
