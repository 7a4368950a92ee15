#pragma once

#include "Export.h"

#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace cv {

// Runs one export on a thread of its own, so that the thread that starts it (the user-interface
// thread, with the reading cycle) goes on while rows are written. The export's questions are asked
// on the starting thread, whose event loop must keep running (a progress dialog does); the export
// waits for the answer.
class ExportTask : public QObject
{
    Q_OBJECT

public:
    using Work = std::function<ExportResult(const ExportControl&)>;
    using Asker = std::function<ExportAnswer(const ExportQuestion&)>;

    explicit ExportTask(QObject* parent = nullptr);
    // Stops a running export (its file is not written) and waits for its thread.
    ~ExportTask() override;

    // False when an export is running already.
    bool start(Work work, Asker asker);
    bool isRunning() const { return m_thread != nullptr; }

public slots:
    void cancel();

signals:
    void progress(qint64 done, qint64 total);
    void finished(const cv::ExportResult& result);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
};

} // namespace cv
