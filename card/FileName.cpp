/*
 * Tests the whole name first and then each character, so "a..b" passes while ".." does not.
 */
#include "FileName.h"

namespace cv {

bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            return false;
    }
    return true;
}

} // namespace cv
