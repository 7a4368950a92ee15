/*
 * Lets tests drive the card-reading cycle without a window, by recording every display call,
 * message, wait and request it makes. A test sets the answers first, runs the cycle, then inspects
 * the ordered call log and the last values shown. The action overrides pass through note(), which
 * logs the call and can throw on demand before the override stores anything.
 */
#pragma once

#include "CycleHost.h"

#include <QFile>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace cv::test {

// Stands in for the main window: remembers what the cycle showed and asked for.
class FakeHost : public CycleHost
{
public:
    struct Message
    {
        QString text, caption;
        MessageIcon icon;
    };
    struct Recording
    {
        strInfo card;
        QString jpegPath;
        QByteArray jpeg; // the photo file's bytes at the moment of recording, empty when absent
    };

    // What the window would do at the moment the cycle asks it.
    CycleSettings settings;
    // Returned by managementFieldsShown(); like cycleSettings(), that query is not logged and
    // cannot be made to throw.
    bool managementShown = false;
    // Handed back to the cycle as the result of recordVerification().
    QString recordingStatus;
    // Compared as a prefix of the logged text: "status" fails at the first status call, while
    // "status " plus a text fails only for statuses beginning with it.
    QString throwFrom; // a call name: that call throws
    // Runs inside ShowMessageBox(), after the message is stored, so a test can act while the cycle
    // is still waiting for the box to return.
    std::function<void()> onMessage;

    // What the cycle did.
    QStringList calls; // in order: a name per call, with its argument where it tells something
    QStringList statuses;
    QString caption;
    // Has no value until the cycle first sets the buttons, which tells "never touched" from
    // "disabled".
    std::optional<bool> buttonsEnabled;
    QList<Message> messages;
    QList<int> waits;
    int beeps = 0;
    CardDisplay card;
    QString management, elapsed, region, newAddress;
    QImage photo;
    QList<Recording> recordings;
    QList<std::pair<int, QString>> filledTargets;

    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    void setStatusText(const QString& text) override
    {
        note(QStringLiteral("status ") + text);
        statuses << text;
    }
    void setStartButtonCaption(const QString& text) override
    {
        note(QStringLiteral("caption ") + text);
        caption = text;
    }
    void setReaderButtonsEnabled(bool enabled) override
    {
        note(QStringLiteral("buttons %1").arg(enabled));
        buttonsEnabled = enabled;
    }
    // Resets the card-related values only; the elapsed text, the statuses and the call log stay.
    void clearCardDisplay() override
    {
        note(QStringLiteral("clear"));
        card = {};
        management.clear();
        region.clear();
        newAddress.clear();
        photo = {};
    }
    void showCard(const CardDisplay& shown) override
    {
        note(QStringLiteral("showCard"));
        card = shown;
    }
    void showManagement(const QString& iin, const QString& sn, const QString& dn) override
    {
        note(QStringLiteral("management"));
        management = iin + u' ' + sn + u' ' + dn;
    }
    void setElapsedText(const QString& text) override
    {
        note(QStringLiteral("elapsed"));
        elapsed = text;
    }
    void setRegionText(const QString& text) override
    {
        note(QStringLiteral("region"));
        region = text;
    }
    void showNewAddress(const QString& text) override
    {
        note(QStringLiteral("newAddress"));
        newAddress = text;
    }
    void showPhoto(const QImage& picture) override
    {
        note(QStringLiteral("photo"));
        photo = picture;
    }
    void ShowMessageBox(const QString& text, const QString& caption_, MessageIcon icon) override
    {
        note(QStringLiteral("message ") + text);
        messages << Message{text, caption_, icon};
        if (onMessage)
            onMessage();
    }
    void beep() override
    {
        note(QStringLiteral("beep"));
        ++beeps;
    }
    // Returns at once and only notes the length, so tests do not spend the real time.
    void wait(int ms) override
    {
        note(QStringLiteral("wait %1").arg(ms));
        waits << ms;
    }
    void CheckHideAndClear() override { note(QStringLiteral("CheckHideAndClear")); }
    void ArmAfterCard() override { note(QStringLiteral("ArmAfterCard")); }
    void FillAllTargets() override { note(QStringLiteral("FillAllTargets")); }
    void FillTarget(int target, const QString& text) override
    {
        note(QStringLiteral("FillTarget %1").arg(target));
        filledTargets.append({target, text});
    }
    bool managementFieldsShown() const override { return managementShown; }
    CycleSettings cycleSettings() const override { return settings; }
    // The photo is read here because the path alone would not show what the file held if it
    // changes or disappears later.
    QString recordVerification(const strInfo& shown, const QString& photoJpeg) override
    {
        note(QStringLiteral("record"));
        QFile file(photoJpeg);
        recordings << Recording{shown, photoJpeg,
                                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
        return recordingStatus;
    }
    void closeMainWindow() override { note(QStringLiteral("closeMainWindow")); }

private:
    void note(const QString& call)
    {
        // Logged before the throw, so the failing call is still the last entry in the log. The
        // empty check is needed because every string starts with an empty one.
        calls << call;
        if (!throwFrom.isEmpty() && call.startsWith(throwFrom))
            throw std::runtime_error("injected failure");
    }
};

} // namespace cv::test
