#pragma once

class QString;
class QWidget;

namespace cv {

// Keeps a top-level window above all others, or ends that. The window keeps its position and
// size, and a shown window stays shown.
void SetTopmost(QWidget* window, bool topmost);
bool IsTopmost(const QWidget* window);

// A shown top-level window of the program with exactly this caption, or null.
QWidget* FindTopLevelByCaption(const QString& caption);

// Brings a hidden or covered window to the front in its current size and position.
void BringForward(QWidget* window);

} // namespace cv
