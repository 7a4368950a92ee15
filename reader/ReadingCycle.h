#pragma once

#include "CardRecord.h"
#include "CycleHost.h"
#include "Region.h"
#include "WorkFiles.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>

namespace cv {

// The message for a photo decoder result other than 1 (success, empty).
QString PhotoDecoderMessage(int result);

// The reader connection and the timer-driven reading cycle of the main window: finding the reader,
// starting and stopping, and for every card the read attempt and, one tick later, the post-read
// step. Everything runs on the user-interface thread; the window reaches in through the named
// handlers and the cycle reaches out through CycleHost.
//
// The cycle owns Timer1. A tick stops it, does its work and starts it again with the interval the
// work chose, so a tick never overlaps another even when it waits or shows a message.
class ReadingCycle : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBufferSize = 2048;
    using Buffer = std::array<unsigned char, kBufferSize>;

    // Read attempt results.
    enum { CardRead = 1, NoCard = -1, NotSelected = -2, NotRead = -3, ReaderGone = -10 };
    // Reader commands.
    enum { FindCard = 0, SelectCard = 1, ReadTextAndPhoto = 2, ReadNewAddress = 3, ReadManagement = 4 };

    // Takes the run stamp from the clock. programDir holds the work files and Data/.
    ReadingCycle(CycleHost& host, const RegionTable& regions, const QString& programDir,
                 QObject* parent = nullptr);
    ~ReadingCycle() override;

    // The reader step of the main window's creation: the search without the manual ports, its
    // failure message, and the start of the cycle when a reader was found.
    void FormCreateConnect();
    // The start/stop button. Pressed during a tick (from a message box or a wait inside it), the
    // click is carried out when the tick has ended.
    void SpeedButton1Click();

    // The port search: USB 1001-1016, serial 1-16, and 21-24 when withManualPorts.
    bool DetectReader(bool withManualPorts);
    // The card search answered as if the reader were gone: is the security module still there?
    bool CheckAndResetSAM();

    void Timer1Timer();
    int ReadCard();
    int RunReaderCommand(int command, Buffer& buffer);

    QTimer& Timer1() { return m_timer1; }
    qint32 port() const { return m_port; }
    qint32 lastResult() const { return m_lastResult; }
    bool reading() const { return m_reading; }
    bool exiting() const { return m_exiting; }
    void setExiting(bool exiting) { m_exiting = exiting; }

    const strInfo& card() const { return m_card; }
    bool cardDataError() const { return m_cardDataError; }
    const WorkFiles& files() const { return m_files; }

    bool tickInProgress() const { return m_tickInProgress; }
    bool postReadPending() const { return m_postReadPending; }
    bool promptFlag() const { return m_promptFlag; }
    int deviceFailureCount() const { return m_deviceFailures; }

    // Time spent inside the reader library and the photo decoder since the last reset, so that a
    // measurement can tell the program's own share of a tick.
    qint64 libraryNanoseconds() const { return m_libraryNanos; }
    void resetLibraryNanoseconds() { m_libraryNanos = 0; }

private:
    void runPostReadStep();
    void postReadStep();
    // Empty for a card within its validity, else the warning put on the status line.
    QString validityTest();
    void photoStep();
    void addFailureNote(const QString& note);
    void deviceFailure();
    void failed(const QString& status);
    void commonEnding();
    bool tryPort(qint32 port);
    template <typename Call>
    int32_t timed(Call call);

    CycleHost& m_host;
    const RegionTable& m_regions;
    WorkFiles m_files;
    NationNames m_nations;
    QTimer m_timer1;

    // Connection
    qint32 m_port = 0;
    qint32 m_openMode = 1;
    qint32 m_lastResult = 0;
    bool m_reading = false;
    bool m_exiting = false;

    // Cycle
    bool m_tickInProgress = false;
    bool m_postReadPending = false;
    bool m_promptFlag = true;
    int m_deviceFailures = 0;
    bool m_inTick = false;
    bool m_clickWaiting = false;
    QString m_failureNote;        // shown instead of the success text when part of a read went wrong
    bool m_recordPending = false; // the card read is to be recorded by the post-read step

    // The card last read
    strInfo m_card;
    CardDisplay m_display;
    bool m_cardDataError = false;

    // The reader library writes into these; each holds more than any block it delivers.
    Buffer m_textBlock{};
    Buffer m_photoBlock{};
    Buffer m_newAddressBlock{};
    Buffer m_scratch{};

    qint64 m_libraryNanos = 0;
};

} // namespace cv
