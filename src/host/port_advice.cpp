/*
 * Builds the message for a start that finds its port taken. A Windows language identifier is first
 * reduced to one of four languages, which picks a set of texts. What is known of the port's holder
 * then picks the first sentence, and the advice follows as a second paragraph. Nothing here keeps
 * state between calls.
 */
#include "host/port_advice.h"

#include <fmt/format.h>

namespace tolvaskern::host {

namespace {

constexpr std::uint16_t kLangChinese = 0x04;
constexpr std::uint16_t kLangEnglish = 0x09;
constexpr std::uint16_t kLangJapanese = 0x11;
// Sub-languages of Chinese written in Traditional characters: Taiwan, Hong Kong, Macao, and
// the neutral "zh-Hant" (0x7C04).
constexpr std::uint16_t kSubLangTaiwan = 0x01;
constexpr std::uint16_t kSubLangHongKong = 0x03;
constexpr std::uint16_t kSubLangMacao = 0x05;
constexpr std::uint16_t kSubLangHant = 0x1F;

// The first sentence names the port and, as far as known, its holder ({port}, {program}, {pid});
// the second says what to do.
struct Texts {
    // The first three are format strings and may use only {port}, {program} and {pid}; a name that
    // is not passed makes fmt throw when the message is built.
    const char* named;         //!< the holder's file name and process id are known
    const char* process_only;  //!< only its process id
    const char* unknown;       //!< nothing: a program the system would not name, or a reserved port
    // Appended as it stands, not formatted, so a placeholder here would be shown to the user
    // literally.
    const char* advice;
};

const Texts& texts_of(AdviceLanguage language)
{
    static const Texts simplified{
        "柯岚舟无法打开界面：它使用的本机端口 {port} 已被程序“{program}”（进程 ID {pid}）占用。",
        "柯岚舟无法打开界面：它使用的本机端口 {port} 已被进程 ID 为 {pid} 的程序占用。",
        "柯岚舟无法打开界面：它使用的本机端口 {port} 已被其他程序占用，或被系统保留。",
        "请关闭该程序，然后重新打开柯岚舟。如果无法确定是哪个程序，请重新启动电脑，然后再打开柯岚舟。",
    };
    static const Texts traditional{
        "柯岚舟無法開啟介面：它使用的本機連接埠 {port} 已被程式「{program}」（處理程序識別碼 {pid}）佔用。",
        "柯岚舟無法開啟介面：它使用的本機連接埠 {port} 已被處理程序識別碼為 {pid} 的程式佔用。",
        "柯岚舟無法開啟介面：它使用的本機連接埠 {port} 已被其他程式佔用，或被系統保留。",
        "請關閉該程式，然後重新開啟柯岚舟。如果無法確定是哪個程式，請重新啟動電腦，然後再開啟柯岚舟。",
    };
    static const Texts english{
        "柯岚舟 cannot open its window: the local port {port} it uses is taken by the program \"{program}\" "
        "(process ID {pid}).",
        "柯岚舟 cannot open its window: the local port {port} it uses is taken by the program with process ID {pid}.",
        "柯岚舟 cannot open its window: the local port {port} it uses is taken by another program or reserved by "
        "the system.",
        "Close that program, then start 柯岚舟 again. If you cannot tell which program it is, restart the computer, "
        "then start 柯岚舟.",
    };
    static const Texts japanese{
        "柯岚舟 の画面を開けません。使用するローカル ポート {port} がプログラム「{program}」(プロセス ID {pid}) "
        "によって使用されています。",
        "柯岚舟 の画面を開けません。使用するローカル ポート {port} がプロセス ID {pid} のプログラムによって使用されています。",
        "柯岚舟 の画面を開けません。使用するローカル ポート {port} が別のプログラムによって使用されているか、"
        "システムによって予約されています。",
        "そのプログラムを終了してから、柯岚舟 をもう一度起動してください。どのプログラムかわからない場合は、"
        "コンピューターを再起動してから 柯岚舟 を起動してください。",
    };
    // The arguments share one type, so the compiler does not notice two languages swapped here;
    // keep the order of in_language()'s parameters.
    return in_language(language, simplified, traditional, english, japanese);
}

}  // namespace

AdviceLanguage advice_language_for(std::uint16_t language_id)
{
    // 0x0404 splits into primary 0x04 and sub-language 0x01, which gives Traditional; 0x0804 has
    // the same primary but sub-language 0x02, which gives Simplified.
    const std::uint16_t primary = language_id & 0x3FF;
    const std::uint16_t sub = language_id >> 10;
    if (primary == kLangChinese)
        return sub == kSubLangTaiwan || sub == kSubLangHongKong || sub == kSubLangMacao || sub == kSubLangHant
                   ? AdviceLanguage::TraditionalChinese
                   : AdviceLanguage::SimplifiedChinese;
    if (primary == kLangEnglish) return AdviceLanguage::English;
    if (primary == kLangJapanese) return AdviceLanguage::Japanese;
    return AdviceLanguage::SimplifiedChinese;
}

std::string port_taken_advice(AdviceLanguage language, std::uint16_t port, const std::optional<PortHolder>& holder)
{
    const Texts& texts = texts_of(language);
    // From least to most known: no holder, a holder with an empty program name, a holder with
    // both. The order matters, as holder is read only once it is known to be there.
    const char* first = !holder ? texts.unknown : holder->program.empty() ? texts.process_only : texts.named;
    const std::string program = holder ? holder->program : std::string();
    const std::uint32_t pid = holder ? holder->process_id : 0;
    // The sentence is chosen at run time, so fmt::runtime is needed in place of the compile-time
    // check. All three arguments are passed each time; fmt ignores those a sentence does not use,
    // such as the pid 0 of an unknown holder.
    return fmt::format(fmt::runtime(first), fmt::arg("port", port), fmt::arg("program", program), fmt::arg("pid", pid)) +
           "\n\n" + texts.advice;
}

}  // namespace tolvaskern::host
