// "修 改": the page editor over the page of the preview in view.
#include "BrowserReport.h"

#include "Captions.h"
#include "MessageBox.h"
#include "ReportEditor.h"
#include "Ureport.h"
#include "Usee.h" // Ureport.h holds a QPointer to the search dialog

namespace cv {

void BrowserReport::ToolButton6Click()
{
    const std::shared_ptr<const report::PreparedReport> prepared = frPreview1->report();
    if (!prepared || prepared->pageCount() == 0) {
        ShowMessageBox(&m_browser, QStringLiteral("预览中没有报表页，无可修改的内容。"), kNoticeCaption,
                       QMessageBox::Information);
        return;
    }
    const int index = frPreview1->view()->currentPage();
    bool superseded = false;
    runPreviewCommand(EditCommand, [&] {
        ReportEditor editor(prepared->page(index), &m_browser);
        setCommandDialog(&editor);
        if (editor.exec() != QDialog::Accepted || !editor.edited())
            return;
        // Cards recorded meanwhile may have rebuilt the report: the edits belong to the old one.
        if (frPreview1->report() != prepared) {
            superseded = true;
            return;
        }
        // Shown until the next rebuild lays the page out from the template again; coming back to
        // the browser from the editor alone does not rebuild over it.
        frPreview1->setReport(prepared->withPage(index, editor.page()));
        holdPreview();
    });
    if (superseded)
        ShowMessageBox(&m_browser, QStringLiteral("修改期间报表已重新生成，本页的修改未放入预览。"),
                       kNoticeCaption, QMessageBox::Information);
}

} // namespace cv
