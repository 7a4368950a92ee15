#pragma once

#include <QString>

namespace cv {

// The fixed captions of the program's message boxes.
inline const QString kNoticeCaption = QStringLiteral("提示信息");
inline const QString kWarningCaption = QStringLiteral("警告信息");
inline const QString kQuestionCaption = QStringLiteral("确认信息");

} // namespace cv
