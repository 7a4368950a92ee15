#pragma once

#include <QFileDialog>
#include <QString>

namespace cv {

// Every file dialog of the program. It is Qt's own (not a desktop portal's, so the tray can find
// it by its title and bring it forward), and it knows the files it lists by their names and
// kinds alone: it never opens one to guess its type or draw its icon. The database's files
// (cardlog.mdb, its -wal and -shm) may lie in the folder it shows, and a file opened and closed
// anywhere in this process drops every lock the engine holds on it; another program could then
// reset the log under the running program.
class FileDialog : public QFileDialog
{
    Q_OBJECT

public:
    // Shows folder, or the working directory (the program's directory) when folder is empty or no
    // folder.
    explicit FileDialog(QWidget* parent, const QString& caption = {}, const QString& folder = {});
};

} // namespace cv
