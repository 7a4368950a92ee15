#pragma once

#include "WindowSystem.h"

#include <memory>

namespace cv {

// Linux: X11 tells which top window lies where, what it is called and where its client area is;
// AT-SPI 2 reaches the controls inside other applications' windows. Calls into another
// application wait about a second at most, the program's own windows are never asked (they would
// have to answer on the thread that is asking), and an accessibility bus that cannot be reached
// is found out before the accessibility library is used at all, since it ends the process then.
std::unique_ptr<WindowSystem> CreateX11WindowSystem();

} // namespace cv
