#pragma once

#include "../records/RecordsFixture.h"
#include "../report/ReportFixture.h"
#include "ProgramDirectory.h"
#include "Rebuild.h"
#include "Ureport.h"

#include <QApplication>
#include <QTest>

#include <functional>

namespace cv::test {

// The browser's report tests: a program folder with a fresh database and both shipped templates.
inline bool MakeReportProgramFolder(const QTemporaryDir& templateDb, const QString& folder)
{
    if (!CopyTemplateDatabase(templateDb, folder))
        return false;
    for (const QString& name : {report::kStandardTemplate, report::kCardTemplate}) {
        if (!QFile::copy(ShippedTemplate(name), QDir(folder).filePath(name)))
            return false;
    }
    return true;
}

// Citizens from .. from + count - 1 of the sample list, in one transaction, each with the photo
// photoOf(i) (none where it is not given or gives no value) and, where checkTimeOf is given, a
// verification at checkTimeOf(i).
inline bool AddSampleCitizens(const QString& folder, int from, int count,
                              const std::function<QVariant(int)>& photoOf = {},
                              const std::function<QString(int)>& checkTimeOf = {})
{
    RawDb raw(QDir(folder).filePath(kDatabaseFileName));
    if (!raw.run(QStringLiteral("BEGIN")))
        return false;
    for (int i = from; i < from + count; ++i) {
        report::ReportRow row = SampleRow(i);
        // The sample numbers repeat after 10,000 rows.
        if (i >= 10000)
            row[2] = QStringLiteral("1101051980%1").arg(i, 8, 10, QLatin1Char('0'));
        QVariantList values;
        for (int c = 0; c < CitizenListModel::kResidentColumnCount; ++c)
            values << row[size_t(c)];
        values << (photoOf ? photoOf(i) : QVariant());
        if (!raw.run(QStringLiteral("INSERT INTO citizen (Name, sex, IDCardNum, Folk, BirthDay, Address, "
                                    "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) "
                                    "VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
                     values))
            return false;
        if (checkTimeOf &&
            !raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                     {row[2], checkTimeOf(i)}))
            return false;
    }
    return raw.run(QStringLiteral("COMMIT"));
}

// Shows the browser, active, once its list holds rows rows, with the first one current.
inline bool ShowActiveBrowser(TFreport& browser, int rows)
{
    browser.resize(1200, 800);
    browser.show();
    QApplication::setActiveWindow(&browser);
    if (!QTest::qWaitForWindowActive(&browser))
        return false;
    for (int waited = 0; browser.IDSet().rowCount() != rows && waited < 5000; waited += 10)
        QTest::qWait(10);
    if (browser.IDSet().rowCount() != rows)
        return false;
    browser.IDSet().setCurrentRow(0);
    return true;
}

} // namespace cv::test
