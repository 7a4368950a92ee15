#pragma once

class QDialog;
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

// The same without taking the focus: the operator may be typing in another program.
void BringUpQuietly(QWidget* window);

// Runs a dialog modally over the window it serves (a window other than the one it is placed on):
// it stays over that window, no other of the program's windows comes between, and the window has
// the focus back when the dialog closes. The dialog's result.
int ExecOver(QDialog* dialog, QWidget* window);

} // namespace cv
