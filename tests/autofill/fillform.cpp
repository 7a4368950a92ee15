// A small Qt form that other programs type into: the Qt target of the desktop tests. Its window
// caption is the first argument, and one line edit is made for each further argument (its label).
// Once shown it prints "field <n> <x> <y> <width> <height>" for each edit (screen pixels), and
// "text <n> <text>" whenever an edit's text changes.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: fillform CAPTION LABEL...\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(args.at(1));
    auto* layout = new QFormLayout(&window);
    QList<QLineEdit*> edits;
    for (int i = 2; i < args.size(); ++i) {
        auto* edit = new QLineEdit(&window);
        edit->setMinimumWidth(240);
        layout->addRow(args.at(i), edit);
        const int n = i - 1;
        QObject::connect(edit, &QLineEdit::textChanged, [n](const QString& text) {
            std::printf("text %d %s\n", n, qPrintable(text));
            std::fflush(stdout);
        });
        edits << edit;
    }
    window.show();
    QTimer::singleShot(300, [&] {
        for (int i = 0; i < edits.size(); ++i) {
            const QPoint p = edits[i]->mapToGlobal(QPoint(0, 0));
            std::printf("field %d %d %d %d %d\n", i + 1, p.x(), p.y(), edits[i]->width(), edits[i]->height());
        }
        std::fflush(stdout);
    });
    return app.exec();
}
