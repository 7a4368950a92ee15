#include "CompactLayout.h"

#include <array>

namespace cv {

namespace {

constexpr CardOffset same(const char* control, int left, int top)
{
    return {control, {left, top}, {left, top}};
}

// The offsets of the card's captions, fields, markers and photo from the card picture's corner.
// esBirth with its marker and Label26 sit one pixel apart between the modes.
constexpr std::array kOffsets = {
    same("Label1", 32, 34),
    same("S1", 88, 28),
    same("esName", 88, 28),
    same("Label14", 32, 66),
    same("S2", 88, 64),
    same("esSex", 88, 64),
    same("Label8", 132, 66),
    same("S3", 184, 64),
    same("esFolk", 184, 64),
    same("Label10", 32, 98),
    CardOffset{"S4", {88, 97}, {89, 97}},
    CardOffset{"esBirth", {88, 97}, {89, 97}},
    same("Label9", 32, 132),
    same("S5", 88, 129),
    same("esAddr", 88, 129),
    same("Label7", 32, 211),
    same("S6", 152, 204),
    same("esID", 152, 204),
    CardOffset{"Label26", {33, 230}, {32, 230}},
    same("Label25", 190, 230),
    same("Label3", 0, 266),
    same("S7", 52, 263),
    same("esIssue", 52, 261),
    same("Label5", 287, 266),
    same("S8", 342, 263),
    same("esBegin", 342, 261),
    same("Label2", 0, 287),
    same("S10", 52, 284),
    same("esNewAddr", 52, 282),
    same("Label13", 287, 287),
    same("S9", 342, 284),
    same("esEnd", 342, 282),
    same("Image1", 293, 45),
};

} // namespace

std::span<const CardOffset> CardOffsets()
{
    return kOffsets;
}

} // namespace cv
