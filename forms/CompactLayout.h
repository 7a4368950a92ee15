#pragma once

#include <QPoint>
#include <QSize>

#include <span>

namespace cv {

// The main window's two sizes. In compact mode the window is frameless, so outer and client size
// are the same; the normal client size is what an 800 x 600 framed window leaves inside.
inline constexpr QSize kNormalClientSize{792, 573};
inline constexpr QSize kCompactSize{415, 306};
// Where the card picture Image2 stands in normal mode; in compact mode it stands at 0, 0.
inline constexpr QPoint kCardPictureNormalPos{289, 160};

// A control that follows the card picture between the modes: its position is the card picture's
// plus an offset, which for a few controls differs between the modes by a pixel.
struct CardOffset
{
    const char* control;
    QPoint compact;
    QPoint normal;
};

std::span<const CardOffset> CardOffsets();

// The position of one entry in the given mode.
inline QPoint CardPosition(const CardOffset& entry, bool compact)
{
    return compact ? entry.compact : kCardPictureNormalPos + entry.normal;
}

} // namespace cv
