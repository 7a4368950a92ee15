#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace cv {

// A row of the region table AllID: BM the division code, DQ its scrambled GBK name in hexadecimal.
struct AllIdRow
{
    QString BM;
    QString DQ;
};

// The region table held in memory, keyed by division code without regard to letter case.
class RegionTable
{
public:
    // A code already there keeps its first value.
    void insert(const QString& bm, const QString& dq);
    // The DQ value of the row whose BM equals code.
    std::optional<QString> find(const QString& code) const;
    qsizetype size() const { return m_rows.size(); }

private:
    QHash<QString, QString> m_rows;
};

quint8 HexPairValue(const QString& text, int position);              // position counts from 1
QByteArray DecodeRegionName(const QString& code, const QString& dq); // GBK bytes
QString EncodeRegionName(const QString& code, const QString& name);  // the DQ value of a name

// The region text for an identity number: province, city and county names joined.
QString LookupRegion(const RegionTable& table, const QString& number);

// The AllID rows for the division codes the program ships (GB/T 2260, 1981-2024).
QList<AllIdRow> ShippedAllIdRows();
// The same rows from a code/name table (tab-separated, header line "code name ...").
QList<AllIdRow> AllIdRowsFromTsv(const QByteArray& tsv);

} // namespace cv
