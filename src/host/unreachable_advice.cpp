/*
 * Puts together a two-paragraph box text: what happened, with the port filled in, then what to do,
 * both from one language's table.
 */
#include "host/unreachable_advice.h"

#include <fmt/format.h>

namespace tolvaskern::host {

namespace {

// The first two are format strings with a {port} field; advice is plain text.
struct Texts {
    const char* before;
    const char* running;
    const char* advice;
};

const Texts& texts_of(AdviceLanguage language)
{
    static const Texts simplified{
        "柯岚舟无法显示界面：它的界面服务没有在本机端口 {port} 上应答。",
        "柯岚舟的界面服务在本机端口 {port} 上意外停止，界面无法再使用。",
        "请再次启动柯岚舟。如果问题仍然出现，请重新启动计算机后再试。",
    };
    static const Texts traditional{
        "柯岚舟無法顯示介面：它的介面服務沒有在本機連接埠 {port} 上回應。",
        "柯岚舟的介面服務在本機連接埠 {port} 上意外停止，介面無法再使用。",
        "請再次啟動柯岚舟。如果問題仍然出現，請重新啟動電腦後再試。",
    };
    static const Texts english{
        "柯岚舟 cannot show its window: its interface server does not answer on the local port {port}.",
        "柯岚舟's interface server on the local port {port} stopped unexpectedly; the interface cannot be used any "
        "more.",
        "Start 柯岚舟 again. If this keeps happening, restart the computer and try again.",
    };
    static const Texts japanese{
        "柯岚舟 は画面を表示できません: 画面のサーバーがローカル ポート {port} で応答しません。",
        "柯岚舟 の画面のサーバーがローカル ポート {port} で予期せず停止したため、画面を使用できなくなりました。",
        "柯岚舟 をもう一度起動してください。繰り返し発生する場合は、コンピューターを再起動してからもう一度お試しください。",
    };
    // The four tables share one type, so swapped arguments would compile and show the wrong
    // language.
    return in_language(language, simplified, traditional, english, japanese);
}

}  // namespace

std::string interface_unreachable_advice(AdviceLanguage language, std::uint16_t port, UnreachableWhen when)
{
    const Texts& texts = texts_of(language);
    const char* what = when == UnreachableWhen::BeforeTheWindow ? texts.before : texts.running;
    // The sentence is chosen at run time, so its placeholder is not checked at compile time: a
    // misspelled {port} throws here. Advice is appended unformatted, so braces in it would show as
    // written.
    return fmt::format(fmt::runtime(what), fmt::arg("port", port)) + "\n\n" + texts.advice;
}

}  // namespace tolvaskern::host
