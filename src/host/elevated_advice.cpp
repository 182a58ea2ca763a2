/*
 * Picks the question text for one of four languages, each saying that the window could not be
 * opened and offering a start without administrator rights.
 */
#include "host/elevated_advice.h"

namespace tolvaskern::host {

std::string elevated_without_edge_question(AdviceLanguage language)
{
    switch (language) {
    case AdviceLanguage::TraditionalChinese:
        return "以系統管理員身分執行時，柯岚舟只在 Microsoft Edge 的獨立視窗中顯示介面，但無法開啟該視窗"
               "（找不到 Microsoft Edge，或無法啟動它）。為了安全，介面不會在一般瀏覽器中開啟。\n\n"
               "要改以一般權限啟動柯岚舟嗎？";
    case AdviceLanguage::English:
        return "When it runs as an administrator, 柯岚舟 shows its window only in Microsoft Edge, and that window "
               "could not be opened (Microsoft Edge was not found or did not start). For safety, the interface is "
               "not opened in an ordinary browser.\n\nStart 柯岚舟 without administrator rights instead?";
    case AdviceLanguage::Japanese:
        return "管理者として実行している間、柯岚舟 は Microsoft Edge の専用ウィンドウでのみ画面を表示しますが、"
               "そのウィンドウを開けませんでした (Microsoft Edge が見つからないか、起動できませんでした)。"
               "安全のため、通常のブラウザーでは画面を開きません。\n\n"
               "代わりに管理者権限なしで 柯岚舟 を起動しますか?";
    // Simplified Chinese leaves the switch to reach the return after it, which also answers for a
    // value outside the enumerators. With no default label, compilers can warn when a new language
    // lacks a case.
    case AdviceLanguage::SimplifiedChinese:
        break;
    }
    return "以管理员身份运行时，柯岚舟只在 Microsoft Edge 的独立窗口中显示界面，但无法打开该窗口"
           "（未找到 Microsoft Edge，或无法启动它）。为了安全，界面不会在普通浏览器中打开。\n\n"
           "要改为以普通权限启动柯岚舟吗？";
}

}  // namespace tolvaskern::host
