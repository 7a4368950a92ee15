#include "PhotoBlock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <webp/decode.h>
#include <webp/encode.h>

static const uint8_t kMagic[4] = {'V', 'R', 'P', '1'};

static void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

static uint32_t get16(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

static uint32_t get32(const uint8_t* p)
{
    return get16(p) | (get16(p + 2) << 16);
}

uint32_t vr_crc32(const uint8_t* data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* One encoding at a given quality; the size of the WebP data, or 0 on failure. */
static size_t encodeAt(const uint8_t* rgb, int stride, int quality, uint8_t* out, size_t cap)
{
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_PICTURE, (float)quality))
        return 0;
    config.method = 6; /* slowest, smallest: a card holds only 1 KiB */
    if (!WebPValidateConfig(&config))
        return 0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return 0;
    picture.width = VR_PHOTO_WIDTH;
    picture.height = VR_PHOTO_HEIGHT;
    if (!WebPPictureImportRGB(&picture, rgb, stride)) {
        WebPPictureFree(&picture);
        return 0;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    int ok = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    size_t size = 0;
    if (ok && writer.size <= cap) {
        memcpy(out, writer.mem, writer.size);
        size = writer.size;
    } else if (ok) {
        size = writer.size; /* too large: tell the caller how large */
    }
    WebPMemoryWriterClear(&writer);
    return size;
}

int vr_photo_encode(const uint8_t* rgb, int stride, uint8_t block[VR_PHOTO_BLOCK_SIZE], int* quality)
{
    uint8_t payload[VR_PHOTO_MAX_PAYLOAD];
    for (int q = 90; q >= 0; q -= 5) {
        size_t n = encodeAt(rgb, stride, q, payload, sizeof payload);
        if (n == 0)
            return 0;
        if (n > sizeof payload)
            continue;
        memset(block, 0, VR_PHOTO_BLOCK_SIZE);
        memcpy(block, kMagic, 4);
        put16(block + 4, (uint32_t)n);
        put16(block + 6, VR_PHOTO_WIDTH);
        put16(block + 8, VR_PHOTO_HEIGHT);
        put32(block + 10, vr_crc32(payload, n));
        memcpy(block + VR_PHOTO_HEADER_SIZE, payload, n);
        if (quality)
            *quality = q;
        return 1;
    }
    return 0;
}

int vr_photo_decode(const uint8_t* block, size_t len, uint8_t rgb[VR_PHOTO_RGB_SIZE])
{
    if (len != VR_PHOTO_BLOCK_SIZE || memcmp(block, kMagic, 4) != 0)
        return VR_PHOTO_BAD_FORMAT;
    uint32_t n = get16(block + 4);
    if (n == 0 || n > VR_PHOTO_MAX_PAYLOAD || get16(block + 6) != VR_PHOTO_WIDTH ||
        get16(block + 8) != VR_PHOTO_HEIGHT)
        return VR_PHOTO_BAD_FORMAT;
    const uint8_t* payload = block + VR_PHOTO_HEADER_SIZE;
    if (vr_crc32(payload, n) != get32(block + 10))
        return VR_PHOTO_BAD_DATA;
    int width = 0, height = 0;
    if (!WebPGetInfo(payload, n, &width, &height) || width != VR_PHOTO_WIDTH || height != VR_PHOTO_HEIGHT)
        return VR_PHOTO_BAD_DATA;
    if (!WebPDecodeRGBInto(payload, n, rgb, VR_PHOTO_RGB_SIZE, VR_PHOTO_WIDTH * 3))
        return VR_PHOTO_BAD_DATA;
    return VR_PHOTO_OK;
}

int vr_write_bmp24(const char* path, const uint8_t* rgb, int width, int height)
{
    const uint32_t rowSize = ((uint32_t)width * 3 + 3) & ~3u;
    const uint32_t imageSize = rowSize * (uint32_t)height;
    uint8_t header[54] = {0};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, 54 + imageSize);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, (uint32_t)width);
    put32(header + 22, (uint32_t)height); /* positive: bottom-up rows */
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, imageSize);
    put32(header + 38, 2835); /* 72 dpi */
    put32(header + 42, 2835);

    uint8_t* data = calloc(1, imageSize);
    if (!data)
        return 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb + (size_t)y * (size_t)width * 3;
        uint8_t* dst = data + (size_t)(height - 1 - y) * rowSize;
        for (int x = 0; x < width; ++x) {
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    FILE* f = fopen(path, "wb");
    int ok = 0;
    if (f) {
        ok = fwrite(header, 1, sizeof header, f) == sizeof header &&
             fwrite(data, 1, imageSize, f) == imageSize;
        if (fclose(f) != 0)
            ok = 0;
    }
    free(data);
    return ok;
}
