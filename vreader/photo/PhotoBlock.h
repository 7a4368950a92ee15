/* The virtual card's 1024-byte photo block: our own format, a small header followed by a WebP
 * picture of 102 x 126 pixels, padded with zero bytes.
 *
 *   offset  size  content
 *   0       4     magic "VRP1"
 *   4       2     payload length n (little-endian), at most 1010
 *   6       2     width 102 (little-endian)
 *   8       2     height 126 (little-endian)
 *   10      4     CRC-32 (IEEE) of the payload (little-endian)
 *   14      n     WebP file (RIFF)
 *   14 + n  ...   zero bytes up to 1024
 *
 * A block without this header is "wrong format"; a header whose payload does not check or does not
 * decode to a 102 x 126 picture is "bad picture data". Encoding (the vreader tool) and decoding
 * (libWltRS) both live here. Plain C, libwebp. */
#ifndef VREADER_PHOTO_BLOCK_H
#define VREADER_PHOTO_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VR_PHOTO_BLOCK_SIZE 1024
#define VR_PHOTO_WIDTH 102
#define VR_PHOTO_HEIGHT 126
#define VR_PHOTO_HEADER_SIZE 14
#define VR_PHOTO_MAX_PAYLOAD (VR_PHOTO_BLOCK_SIZE - VR_PHOTO_HEADER_SIZE)
#define VR_PHOTO_RGB_SIZE (VR_PHOTO_WIDTH * VR_PHOTO_HEIGHT * 3)

enum {
    VR_PHOTO_OK = 0,
    VR_PHOTO_BAD_FORMAT = 1, /* not our block: size, magic or header */
    VR_PHOTO_BAD_DATA = 2    /* our block, but the picture is damaged */
};

uint32_t vr_crc32(const uint8_t* data, size_t len);

/* Encodes a 102 x 126 RGB picture (rows of `stride` bytes) into a block, starting at quality 90
 * and lowering it until the picture fits. Returns 1 and the quality used, 0 if even the lowest
 * quality does not fit. */
int vr_photo_encode(const uint8_t* rgb, int stride, uint8_t block[VR_PHOTO_BLOCK_SIZE], int* quality);

/* Decodes `len` bytes (a whole block is expected) into 102 x 126 RGB, rows of 306 bytes. */
int vr_photo_decode(const uint8_t* block, size_t len, uint8_t rgb[VR_PHOTO_RGB_SIZE]);

/* Writes a 24-bit bottom-up Windows bitmap. Returns 1 on success. */
int vr_write_bmp24(const char* path, const uint8_t* rgb, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
