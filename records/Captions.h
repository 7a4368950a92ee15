#pragma once

#include <QString>

namespace cv {

// The caption of the program's notices, shared by the backup and the export.
inline const QString kNoticeCaption = QStringLiteral("提示信息");

} // namespace cv
