#pragma once

#include <QEventLoop>
#include <QProgressDialog>
#include <QString>
#include <QThread>
#include <QTimer>

#include <type_traits>

namespace cv {

// Runs work on a worker thread and waits for it with an indeterminate progress dialog over owner.
// The event loop keeps running meanwhile, so the reading cycle goes on recording cards; the dialog
// is application-modal, so no other command starts. Returns what work returned.
template <typename Work>
std::invoke_result_t<Work> RunWithProgress(QWidget* owner, const QString& caption, const QString& text,
                                           Work work)
{
    std::invoke_result_t<Work> result{};
    QProgressDialog progress(text, QString(), 0, 0, owner);
    progress.setObjectName(QStringLiteral("WorkerProgress"));
    progress.setWindowTitle(caption);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setCancelButton(nullptr);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // Shown after a moment: a short copy flashes no dialog.
    QTimer::singleShot(300, &progress, &QWidget::show);

    QEventLoop loop;
    QThread* thread = QThread::create([&result, &work] { result = work(); });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The dialog cannot stop the work: closing it (Esc) only hides it.
    loop.exec();
    thread->wait();
    delete thread;
    return result;
}

} // namespace cv
