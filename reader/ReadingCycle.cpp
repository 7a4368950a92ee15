#include "ReadingCycle.h"

#include "Clock.h"
#include "IdNumber.h"
#include "ReaderLibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <exception>

namespace cv {

namespace {

const QString kWarningCaption = QStringLiteral("警告信息");
const QString kReadOkText = QStringLiteral("读卡成功！请放下一张！");
const QString kNotRecordedText = QStringLiteral("卡数据有错，本卡未记录！");
const QString kConnectionFailed = QStringLiteral("澜棱KQ905--第二代居民身份证验证终端连接失败！");

constexpr int kUsbPortBase = READER_USB_PORT_BASE;
constexpr int kUsbFailureLimit = 15;
constexpr int kSerialFailureLimit = 3;

constexpr int kSearchInterval = 50;
constexpr int kCardReadInterval = 10;
constexpr int kAfterPostReadInterval = 300;

// Bytes 10 to 13 of the command buffer carry the two lengths of a text read, high byte first.
int lengthAt(const ReadingCycle::Buffer& buffer, int offset)
{
    return (buffer[offset] << 8) | buffer[offset + 1];
}

void putLength(ReadingCycle::Buffer& buffer, int offset, int length)
{
    buffer[offset] = static_cast<unsigned char>((length >> 8) & 0xFF);
    buffer[offset + 1] = static_cast<unsigned char>(length & 0xFF);
}

QByteArray bytesOf(const ReadingCycle::Buffer& buffer, int offset, int length)
{
    return QByteArray(reinterpret_cast<const char*>(buffer.data()) + offset, length);
}

} // namespace

QString PhotoDecoderMessage(int result)
{
    if (result == 1)
        return {};
    switch (result) {
    case 0:
        return QStringLiteral("调用sdtapi.dll错误");
    case -1:
        return QStringLiteral("相片解码错误");
    case -2:
        return QStringLiteral("wlt文件后缀错误");
    case -3:
        return QStringLiteral("wlt文件打开错误");
    case -4:
        return QStringLiteral("wlt文件格式错误");
    case -6:
        return QStringLiteral("设备连接错误");
    default:
        // A decoder may answer with a code of its own; the photo is missing all the same.
        return QStringLiteral("相片解码错误（返回值%1）").arg(result);
    }
}

ReadingCycle::ReadingCycle(CycleHost& host, const RegionTable& regions, const QString& programDir,
                           QObject* parent)
    : QObject(parent), m_host(host), m_regions(regions), m_files(programDir, RunStampFrom(Clock::now()))
{
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(100);
    connect(&m_timer1, &QTimer::timeout, this, &ReadingCycle::Timer1Timer);
    // Photos of earlier runs' last cards, left by an exit that could not tidy up.
    RemoveStaleWorkFiles(m_files);
}

ReadingCycle::~ReadingCycle()
{
    m_timer1.stop();
    if (m_reading)
        SDT_ClosePort(m_port);
    RemoveRunFiles(m_files);
}

template <typename Call>
int32_t ReadingCycle::timed(Call call)
{
    QElapsedTimer clock;
    clock.start();
    const int32_t result = call();
    m_libraryNanos += clock.nsecsElapsed();
    return result;
}

// ---- Connection ----

void ReadingCycle::FormCreateConnect()
{
    if (DetectReader(false)) {
        m_host.setStartButtonCaption(QStringLiteral("停止读卡"));
    } else {
        m_port = 0;
        m_reading = false;
        m_host.ShowMessageBox(kConnectionFailed + QStringLiteral("\n\r请检查原因后手动连接！"),
                              kWarningCaption, MessageIcon::Warning);
    }
    commonEnding();
}

void ReadingCycle::SpeedButton1Click()
{
    if (m_inTick) {
        m_clickWaiting = true;
        return;
    }
    if (!m_reading) {
        if (DetectReader(true)) {
            m_host.setStartButtonCaption(QStringLiteral("停止读卡"));
            m_host.setStatusText(QStringLiteral("连接澜棱验证机具正确！请放卡"));
            m_promptFlag = true;
        } else {
            m_reading = false;
            m_host.ShowMessageBox(kConnectionFailed + QStringLiteral("\n\r请检查原因后重试！"),
                                  QStringLiteral("通讯出错"), MessageIcon::Warning);
        }
    } else {
        if (m_timer1.isActive())
            m_timer1.stop();
        // The card read just before the click is finished (new address, validity, recording) while
        // the port is still open; it would otherwise be lost or carried over to the next start.
        if (m_postReadPending)
            runPostReadStep();
        m_lastResult = timed([&] { return SDT_ClosePort(m_port); });
        if (m_lastResult == READER_OK) {
            m_reading = false;
            m_host.setStartButtonCaption(QStringLiteral("开始读卡"));
            m_host.setStatusText(QStringLiteral("请连接澜棱二代身份证验证机具后点击“开始读卡”！"));
        }
    }
    commonEnding();
}

void ReadingCycle::commonEnding()
{
    if (m_reading) {
        m_host.setReaderButtonsEnabled(true);
        if (m_timer1.isActive()) {
            m_timer1.stop();
        } else {
            m_tickInProgress = false;
            m_timer1.start();
        }
    } else {
        m_host.setReaderButtonsEnabled(false);
    }
}

bool ReadingCycle::DetectReader(bool withManualPorts)
{
    m_reading = true;
    m_openMode = READER_OPEN_MODE;
    bool found = false;
    for (int n = 1; n <= 16 && !found; ++n)
        found = tryPort(kUsbPortBase + n);
    for (int n = 1; n <= 16 && !found; ++n)
        found = tryPort(n);
    for (int n = 21; n <= 24 && withManualPorts && !found; ++n)
        found = tryPort(n);
    // A new connection starts counting lost-reader answers afresh; otherwise the count left by the
    // failure that ended the last connection would end this one at its first hiccup.
    if (found)
        m_deviceFailures = 0;
    return found;
}

bool ReadingCycle::tryPort(qint32 port)
{
    m_port = port;
    m_lastResult = timed([&] { return SDT_OpenPort(port); });
    if (m_lastResult != READER_OK)
        return false;
    const int32_t first = timed([&] { return SDT_GetSAMStatus(port, m_openMode); });
    m_lastResult = timed([&] { return SDT_GetSAMStatus(port, m_openMode); });
    if (first == READER_OK || m_lastResult == READER_OK)
        return true;
    timed([&] { return SDT_ClosePort(port); });
    return false;
}

bool ReadingCycle::CheckAndResetSAM()
{
    m_lastResult = timed([&] { return SDT_GetSAMStatus(m_port, m_openMode); });
    if (m_lastResult == READER_OK)
        return true;
    m_lastResult = timed([&] { return SDT_ResetSAM(m_port, m_openMode); });
    if (m_lastResult == READER_OK) {
        m_host.wait(1000);
        return true;
    }
    return m_lastResult != READER_PORT_FAILED && m_lastResult != READER_TIMEOUT;
}

void ReadingCycle::deviceFailure()
{
    m_timer1.setInterval(kSearchInterval);
    if (m_exiting)
        m_host.closeMainWindow();
    m_host.setStatusText(QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！"));
    m_host.beep();
    m_host.wait(200);
    m_host.beep();
    m_host.wait(200);
    m_host.beep();
    m_timer1.stop();
    m_host.wait(200);
    m_lastResult = timed([&] { return SDT_ClosePort(m_port); });
    m_reading = false;
    m_host.setStartButtonCaption(QStringLiteral("建立连接"));
}

// ---- The cycle ----

int ReadingCycle::RunReaderCommand(int command, Buffer& buffer)
{
    switch (command) {
    case FindCard:
        m_lastResult = timed([&] { return SDT_StartFindIDCard(m_port, m_scratch.data(), m_openMode); });
        if (m_lastResult == READER_CARD_FOUND)
            return 1;
        if (m_lastResult == READER_PORT_FAILED || m_lastResult == READER_TIMEOUT)
            return CheckAndResetSAM() ? 1 : ReaderGone;
        return 0;
    case SelectCard:
        m_lastResult = timed([&] { return SDT_SelectIDCard(m_port, m_scratch.data(), m_openMode); });
        return m_lastResult == READER_OK ? 1 : 0;
    case ReadTextAndPhoto: {
        uint32_t textLength = 0;
        uint32_t photoLength = 0;
        m_lastResult = timed([&] {
            return SDT_ReadBaseMsg(m_port, m_textBlock.data(), &textLength, m_photoBlock.data(), &photoLength,
                                   m_openMode);
        });
        if (m_lastResult != READER_OK)
            return 0;
        if (textLength == kTextBlockSize) {
            putLength(buffer, 10, kTextBlockSize);
            putLength(buffer, 12, static_cast<int>(std::min<uint32_t>(photoLength, kBufferSize)));
            std::memcpy(buffer.data() + 14, m_textBlock.data(), kTextBlockSize);
        }
        return 1;
    }
    case ReadNewAddress: {
        uint32_t length = 0;
        m_lastResult =
            timed([&] { return SDT_ReadNewAppMsg(m_port, m_newAddressBlock.data(), &length, m_openMode); });
        if (m_lastResult == READER_OK) {
            const auto copied = static_cast<int>(std::min<uint32_t>(length, kBufferSize));
            std::memcpy(buffer.data(), m_newAddressBlock.data(), copied);
            return copied;
        }
        return m_lastResult == READER_NO_NEW_ADDRESS ? 1 : 0;
    }
    case ReadManagement:
        m_lastResult = timed([&] { return SDT_ReadMngInfo(m_port, m_scratch.data(), m_openMode); });
        if (m_lastResult != READER_OK)
            return 0;
        std::memcpy(buffer.data() + 10, m_scratch.data(), kManagementSize);
        return 1;
    default:
        return 0;
    }
}

void ReadingCycle::Timer1Timer()
{
    m_host.CheckHideAndClear();
    if (m_tickInProgress)
        return;
    m_tickInProgress = true;
    m_inTick = true;
    m_timer1.stop();
    m_timer1.setInterval(kAfterPostReadInterval);

    bool readerLost = false;
    try {
        if (m_postReadPending) {
            runPostReadStep();
            m_timer1.setInterval(kAfterPostReadInterval);
        } else {
            switch (ReadCard()) {
            case CardRead:
                m_timer1.setInterval(kCardReadInterval);
                // A card that goes to the database is called read when its verification is stored.
                if (!m_recordPending)
                    m_host.setStatusText(m_failureNote.isEmpty() ? kReadOkText : m_failureNote);
                m_promptFlag = false;
                m_postReadPending = true;
                break;
            case NoCard:
                m_timer1.setInterval(kSearchInterval);
                if (m_promptFlag)
                    m_host.setStatusText(QStringLiteral("请放卡！"));
                break;
            case NotSelected:
                m_timer1.setInterval(kSearchInterval);
                m_host.setStatusText(QStringLiteral("选卡失败，请重新放卡！"));
                m_promptFlag = true;
                break;
            case NotRead:
                m_timer1.setInterval(kSearchInterval);
                m_host.setStatusText(QStringLiteral("读固定信息失败，请重新放卡！"));
                m_promptFlag = true;
                break;
            case ReaderGone:
                deviceFailure();
                readerLost = true;
                break;
            default:
                m_timer1.setInterval(kSearchInterval);
                break;
            }
        }
    } catch (const std::exception& e) {
        failed(QStringLiteral("读卡出错：") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failed(QStringLiteral("读卡出错！"));
    }
    m_inTick = false;

    // A lost reader leaves the cycle stopped, flag set, until the operator connects again.
    if (!readerLost) {
        m_tickInProgress = false;
        if (m_reading)
            m_timer1.start();
    }
    if (m_clickWaiting) {
        m_clickWaiting = false;
        SpeedButton1Click();
    }
}

// Nothing that goes wrong with one card may stop the reading. The text stays on the status line
// until the next card, and that card is not recorded: its data may be incomplete.
void ReadingCycle::failed(const QString& status)
{
    m_timer1.setInterval(kSearchInterval);
    m_postReadPending = false;
    m_recordPending = false;
    m_failureNote.clear();
    m_promptFlag = false;
    m_host.setStatusText(status);
}

int ReadingCycle::ReadCard()
{
    QElapsedTimer t0;
    t0.start();
    m_failureNote.clear();
    m_recordPending = false;
    Buffer command{};

    const int found = RunReaderCommand(FindCard, command);
    if (found == ReaderGone) {
        ++m_deviceFailures;
        const int limit = m_port > kUsbPortBase ? kUsbFailureLimit : kSerialFailureLimit;
        if (m_deviceFailures >= limit) {
            m_timer1.stop();
            return ReaderGone;
        }
        return NoCard;
    }
    if (found != 1)
        return NoCard;

    m_deviceFailures = 0;
    m_host.setStatusText(QStringLiteral("正在读卡..."));
    m_host.clearCardDisplay();
    // Management numbers belong to one card: never show or fill in those of the card before.
    m_card.CardIIN.clear();
    m_card.CardSN.clear();
    m_card.CardDN.clear();

    if (RunReaderCommand(SelectCard, command) != 1)
        return NotSelected;

    if (m_host.managementFieldsShown() && RunReaderCommand(ReadManagement, command) == 1) {
        DecodeManagement(bytesOf(command, 10, kManagementSize), m_card);
        m_host.showManagement(m_card.CardIIN, m_card.CardSN, m_card.CardDN);
    }

    const int read = RunReaderCommand(ReadTextAndPhoto, command);
    m_host.setElapsedText(
        QTime(0, 0).addMSecs(static_cast<int>(t0.elapsed())).toString(QStringLiteral("ss:zzz")));
    if (read != 1)
        return NotRead;

    m_host.beep();
    const int textLength = lengthAt(command, 10);
    const int photoLength = lengthAt(command, 12);
    const QByteArray text = bytesOf(command, 14, textLength);

    if (!WriteWorkFile(m_files.wlt(), bytesOf(m_photoBlock, 0, photoLength)))
        m_host.ShowMessageBox(QStringLiteral("Wlt文件创建错误，请检查是否被占用！"), kWarningCaption,
                              MessageIcon::Warning);

    m_cardDataError = DecodeCardText(text, m_card);
    // The newest address is read for each card afresh, one tick later.
    m_card.NewAddress.clear();

    const CycleSettings settings = m_host.cycleSettings();
    if (settings.bSaveSrv) {
        const QByteArray raw =
            bytesOf(m_textBlock, 0, kTextBlockSize) + bytesOf(m_photoBlock, 0, kPhotoBlockSize);
        switch (SaveRawCardFile(m_files, m_card.IDNumber, raw)) {
        case RawFileResult::NoDirectory:
            addFailureNote(QStringLiteral("无法创建目录 %1，原始卡数据未保存！").arg(m_files.dataDir()));
            break;
        case RawFileResult::WriteFailed:
            addFailureNote(
                QStringLiteral("写入 %1 失败，原始卡数据未保存！").arg(m_files.rawCardFile(m_card.IDNumber)));
            break;
        default:
            break;
        }
    }

    m_display = ShowDecodedCard(m_card, m_nations, m_cardDataError);
    m_host.showCard(m_display);
    if (m_cardDataError) {
        m_host.ShowMessageBox(CardDataErrorMessage(m_card, m_nations), kWarningCaption,
                              MessageIcon::Critical);
        // The status line must not call a card read that the database never got.
        addFailureNote(kNotRecordedText);
    }
    m_recordPending = settings.AutoPushDatabase && !m_cardDataError;

    const QString remark = CheckCardNumber(m_card.Kind, m_card.IDNumber, m_regions);
    if (!m_card.IDNumber.isEmpty())
        m_host.setRegionText(CardRegionText(m_card.Kind, m_card.IDNumber, m_regions) + remark);

    if (settings.AutoFill && !m_cardDataError)
        m_host.FillAllTargets();

    photoStep();
    return CardRead;
}

void ReadingCycle::photoStep()
{
    QFile::remove(m_files.bmp());
    // A photo file of an earlier card must never be taken for this one.
    QFile::remove(m_files.jpg());
    CopyReplacing(m_files.wlt(), m_files.aWlt());

    QByteArray wltPath = QFile::encodeName(m_files.wlt());
    const int32_t readerInterface = m_port > kUsbPortBase ? 2 : 1;
    m_lastResult = timed([&] { return GetBmp(wltPath.data(), readerInterface); });
    if (m_lastResult != 1) {
        // What a failing decoder left behind is no photo of this card.
        QFile::remove(m_files.bmp());
        const QString message = PhotoDecoderMessage(m_lastResult);
        addFailureNote(QStringLiteral("相片未能解码：") + message);
        m_host.ShowMessageBox(message, kWarningCaption, MessageIcon::Warning);
        return;
    }

    const QImage photo(m_files.bmp(), "BMP");
    if (photo.isNull() || !ConvertBmpToJpeg(m_files.bmp(), m_files.jpg())) {
        // A decoded photo cut short (a full disk) is no photo: nothing of it is kept or stored.
        QFile::remove(m_files.bmp());
        QFile::remove(m_files.jpg());
        const QString message = QStringLiteral("相片文件写入失败，请检查磁盘空间！");
        addFailureNote(message);
        m_host.ShowMessageBox(message, kWarningCaption, MessageIcon::Warning);
        return;
    }
    CopyReplacing(m_files.bmp(), m_files.bBmp());
    m_host.showPhoto(WithTransparentColour(photo));
    QFile::remove(m_files.bmp());
    m_host.ArmAfterCard();
}

void ReadingCycle::addFailureNote(const QString& note)
{
    m_failureNote = m_failureNote.isEmpty() ? note : m_failureNote + u' ' + note;
}

void ReadingCycle::runPostReadStep()
{
    m_postReadPending = false;
    postReadStep();
    m_failureNote.clear();
}

void ReadingCycle::postReadStep()
{
    const CycleSettings settings = m_host.cycleSettings();
    // What the status line says once the card is stored: the first warning of this step, else the
    // read attempt's note, else success.
    QString notice;
    if (settings.bReadNewAddr) {
        m_host.setStatusText(QStringLiteral("正在读最新地址..."));
        Buffer command{};
        const int r = RunReaderCommand(ReadNewAddress, command);
        if (r == 1) {
            m_host.setStatusText(QStringLiteral("无最新地址！"));
        } else if (r >= 2) {
            // The block is a count byte followed by the address, 35 UCS-2 characters. The command
            // buffer is zero beyond the block, so a shorter block gives a shorter address, never
            // the rest of the card before.
            m_card.NewAddress = NewAddressText(bytesOf(command, 1, kNewAddressSize));
            m_host.showNewAddress(m_card.NewAddress);
            if (settings.AutoFill)
                m_host.FillTarget(10, m_card.NewAddress);
            m_host.setStatusText(QStringLiteral("读最新地址成功！"));
        } else {
            m_promptFlag = true;
            notice = QStringLiteral("读最新地址失败！");
            m_host.setStatusText(notice);
        }
    }

    if (!m_cardDataError) {
        const QString warning = validityTest();
        if (notice.isEmpty())
            notice = warning;
    }

    if (m_recordPending) {
        m_recordPending = false;
        const QString status = m_host.recordVerification(m_card, m_files.jpg());
        QFile::remove(m_files.jpg());
        if (!status.isEmpty())
            m_host.setStatusText(status);
        else if (!notice.isEmpty())
            m_host.setStatusText(notice);
        else
            m_host.setStatusText(m_failureNote.isEmpty() ? kReadOkText : m_failureNote);
    } else if (m_cardDataError && settings.bReadNewAddr) {
        // The new address's texts do not have the last word on a card that was not recorded.
        m_host.setStatusText(notice.isEmpty() ? m_failureNote : notice + u' ' + m_failureNote);
    }
}

QString ReadingCycle::validityTest()
{
    const QString format = QStringLiteral("yyyy-MM-dd");
    const QDate today = Clock::today();
    const QDate first = QDate::fromString(m_display.esBegin, format);
    const bool longTerm = m_display.esEnd == kLongTerm;
    const QDate last = longTerm ? QDate() : QDate::fromString(m_display.esEnd, format);
    if (!first.isValid() || (!longTerm && !last.isValid())) {
        // A date the card should not hold: say so rather than guess.
        const QString text = QStringLiteral("有效期日期有误，无法判断是否过期！");
        m_host.setStatusText(text);
        return text;
    }
    const bool expired = today < first || (!longTerm && today > last);
    if (!expired)
        return {};
    const QString text = QStringLiteral("身份证已过期！");
    m_host.beep();
    m_host.setStatusText(text);
    return text;
}

} // namespace cv
