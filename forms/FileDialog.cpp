#include "FileDialog.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>

namespace cv {

namespace {

// Icons and type names from what a directory listing says about a file. Qt's own provider asks
// the desktop theme and the MIME database, which read the first bytes of a file whose name
// matches no known pattern (cardlog.mdb-shm, cardlog.mdb-wal).
class ListingIconProvider : public QFileIconProvider
{
public:
    ListingIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

    // The style's pictures for a drive, a folder and a file.
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }

    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QStringLiteral("驱动器");
        if (info.isDir())
            return QStringLiteral("文件夹");
        if (info.isSymLink() && !info.exists())
            return QStringLiteral("链接");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("文件") : suffix.toUpper() + QStringLiteral(" 文件");
    }
};

ListingIconProvider& listingIconProvider()
{
    static ListingIconProvider provider;
    return provider;
}

} // namespace

// The dialog starts on the root folder: Qt lists the folder it is built on at once, with its own
// provider, before any other can be set. The folder wanted follows once the provider is in place.
FileDialog::FileDialog(QWidget* parent, const QString& caption, const QString& folder)
    : QFileDialog(parent, caption, QDir::rootPath())
{
    setOption(QFileDialog::DontUseNativeDialog);
    setIconProvider(&listingIconProvider());
    setDirectory(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath());
}

} // namespace cv
