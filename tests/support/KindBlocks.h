#pragma once

#include "CardBlock.h"

namespace cv::test::kinds {

// The cards of the other kinds, laid out byte by byte as the readers return them. Offsets and
// widths count in bytes and characters as the card's layout gives them.
inline CardBlock permit(const QString& number = QStringLiteral("810000197810272327"))
{
    CardBlock b;
    b.set(0, 15, QStringLiteral("陈大文"))
        .set(30, 1, QStringLiteral("2"))
        .set(36, 8, QStringLiteral("19781027"))
        .set(52, 35, QStringLiteral("广东省深圳市福田区某路8号"))
        .set(122, 18, number)
        .set(158, 15, QStringLiteral("深圳市公安局"))
        .set(188, 8, QStringLiteral("20240101"))
        .set(204, 8, QStringLiteral("20290101"))
        .set(220, 9, QStringLiteral("H12345678"))
        .set(238, 2, QStringLiteral("01"))
        .set(248, 1, QStringLiteral("J"));
    return b;
}

inline CardBlock foreigner2017(const QString& chineseName = QStringLiteral("马丁"))
{
    CardBlock b;
    b.set(0, 60, QStringLiteral("MARTIN, JOHN PAUL"))
        .set(120, 1, QStringLiteral("1"))
        .set(122, 15, QStringLiteral("CAN310080010118"))
        .set(152, 3, QStringLiteral("CAN"))
        .set(158, 15, chineseName)
        .set(188, 8, QStringLiteral("20170601"))
        .set(204, 8, QStringLiteral("20270601"))
        .set(220, 8, QStringLiteral("19800101"))
        .set(236, 2, QStringLiteral("01"))
        .set(240, 4, QStringLiteral("3100"))
        .set(248, 1, QStringLiteral("I"));
    return b;
}

// 46 characters: the first 35 stand at byte 52, the other 11 at byte 220.
inline const QString kLongEnglishName = QStringLiteral("KHAN, MUHAMMAD ABDULLAH BIN RAHMAN SALEEM AHMD");

inline CardBlock foreigner2023(const QString& english = kLongEnglishName)
{
    CardBlock b;
    b.set(0, 15, QStringLiteral("汗穆罕"))
        .set(30, 1, QStringLiteral("2"))
        .set(32, 2, QStringLiteral("02"))
        .set(36, 8, QStringLiteral("19800101"))
        .set(52, 35, english.left(35))
        .set(122, 18, QStringLiteral("931586198001010028"))
        .set(188, 8, QStringLiteral("20231201"))
        .set(204, 8, QStringLiteral("20331201"))
        .set(220, 11, english.mid(35))
        .set(242, 3, QStringLiteral("PAK"))
        .set(248, 1, QStringLiteral("Y"))
        .set(250, 3, QStringLiteral("A7K"));
    return b;
}

} // namespace cv::test::kinds
