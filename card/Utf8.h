#pragma once

namespace cv::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at p (p < end) and moves p past it. A byte that does not start a well-formed
// sequence (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) gives
// kInvalid and moves p by one byte only, so that decoding goes on with the next byte.
inline char32_t next(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char b = *p;
    if (b < 0x80) {
        ++p;
        return b;
    }
    int length;
    char32_t c;
    char32_t min;
    if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07, min = 0x10000;
    } else {
        ++p;
        return kInvalid;
    }
    if (end - p < length) {
        ++p;
        return kInvalid;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return kInvalid;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
        ++p;
        return kInvalid;
    }
    p += length;
    return c;
}

} // namespace cv::utf8
