#include "ExportTask.h"

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <future>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace cv {

struct ExportTask::Shared
{
    std::atomic_bool cancel{false};
    std::atomic_bool abandoned{false}; // the task is going away: nobody will answer
    ExportResult result;
};

ExportTask::ExportTask(QObject* parent) : QObject(parent) {}

ExportTask::~ExportTask()
{
    if (!m_thread)
        return;
    m_shared->abandoned = true;
    m_shared->cancel = true;
    m_thread->wait();
    delete m_thread;
}

void ExportTask::cancel()
{
    if (m_shared)
        m_shared->cancel = true;
}

bool ExportTask::start(Work work, Asker asker)
{
    if (m_thread)
        return false;
    auto shared = std::make_shared<Shared>();
    m_shared = shared;

    ExportControl control;
    control.cancel = &shared->cancel;
    control.progress = [this](qint64 done, qint64 total) { emit progress(done, total); };
    control.ask = [this, shared, asker](const ExportQuestion& question) {
        auto answer = std::make_shared<std::promise<ExportAnswer>>();
        std::future<ExportAnswer> future = answer->get_future();
        // Queued to this object: if it is gone before the call runs, the call is dropped.
        QMetaObject::invokeMethod(
            this,
            [asker, question, answer] { answer->set_value(asker ? asker(question) : ExportAnswer::Cancel); },
            Qt::QueuedConnection);
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (shared->abandoned)
                return ExportAnswer::Cancel;
        }
        return future.get();
    };

    m_thread = QThread::create([work = std::move(work), control, shared] {
#ifdef Q_OS_LINUX
        // The export yields to the user-interface thread, so the reading cycle's ticks come first on
        // a busy machine (Linux keeps a nice value per thread).
        const id_t self = id_t(gettid());
        setpriority(PRIO_PROCESS, self, std::min(19, getpriority(PRIO_PROCESS, self) + 5));
#endif
        shared->result = work(control);
    });
    connect(m_thread, &QThread::finished, this, [this, shared] {
        if (shared != m_shared)
            return;
        m_thread->deleteLater();
        m_thread = nullptr;
        emit finished(shared->result);
    });
    m_thread->start();
    return true;
}

} // namespace cv
