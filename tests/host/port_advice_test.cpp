/*
 * Checks how the message about a taken local port is chosen and worded. One function maps a
 * Windows language identifier to an advice language; the other builds the text from that language,
 * the port and what is known of its holder. Whole strings are compared, so a change of wording or
 * line break must be made here too.
 */
#include "host/port_advice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tolvaskern::host {
namespace {

TEST(PortAdvice, PicksTheInterfaceLanguageOfTheWindowsLanguage)
{
    struct Case {
        std::uint16_t language_id;
        AdviceLanguage expected;
    };
    // The low ten bits of a Windows language identifier give the language, the bits above them the
    // region or script. The Chinese rows share 0x004 there, so the upper bits must decide: 0x0804
    // is Simplified, 0x0404 Traditional.
    const Case cases[] = {
        {0x0804, AdviceLanguage::SimplifiedChinese},   // zh-CN
        {0x1004, AdviceLanguage::SimplifiedChinese},   // zh-SG
        {0x0004, AdviceLanguage::SimplifiedChinese},   // zh-Hans, neutral
        {0x0404, AdviceLanguage::TraditionalChinese},  // zh-TW
        {0x0C04, AdviceLanguage::TraditionalChinese},  // zh-HK
        {0x1404, AdviceLanguage::TraditionalChinese},  // zh-MO
        {0x7C04, AdviceLanguage::TraditionalChinese},  // zh-Hant, neutral
        {0x0409, AdviceLanguage::English},             // en-US
        {0x0809, AdviceLanguage::English},             // en-GB
        {0x0411, AdviceLanguage::Japanese},            // ja-JP
        {0x0407, AdviceLanguage::SimplifiedChinese},   // de-DE: not spoken, the default
        {0x0412, AdviceLanguage::SimplifiedChinese},   // ko-KR
    };
    // Printed in hexadecimal so that a failure can be matched to its row.
    for (const auto& c : cases)
        EXPECT_EQ(advice_language_for(c.language_id), c.expected) << std::hex << c.language_id;
}

TEST(PortAdvice, NamesTheHolderAsFarAsKnownAndSaysWhatToDoInOneLanguage)
{
    const PortHolder named{4242, "node.exe"};
    // An empty name means the process ID is known but not the program, and the text falls back to
    // the ID. With std::nullopt neither is known, and the text also allows for a port reserved by
    // the system.
    const PortHolder unnamed{4, ""};
    EXPECT_EQ(port_taken_advice(AdviceLanguage::SimplifiedChinese, 17666, named),
              "柯岚舟无法打开界面：它使用的本机端口 17666 已被程序“node.exe”（进程 ID 4242）占用。\n\n"
              "请关闭该程序，然后重新打开柯岚舟。如果无法确定是哪个程序，请重新启动电脑，然后再打开柯岚舟。");
    EXPECT_EQ(port_taken_advice(AdviceLanguage::English, 17666, unnamed),
              "柯岚舟 cannot open its window: the local port 17666 it uses is taken by the program with process ID 4.\n\n"
              "Close that program, then start 柯岚舟 again. If you cannot tell which program it is, restart the "
              "computer, then start 柯岚舟.");
    EXPECT_EQ(port_taken_advice(AdviceLanguage::TraditionalChinese, 17666, std::nullopt),
              "柯岚舟無法開啟介面：它使用的本機連接埠 17666 已被其他程式佔用，或被系統保留。\n\n"
              "請關閉該程式，然後重新開啟柯岚舟。如果無法確定是哪個程式，請重新啟動電腦，然後再開啟柯岚舟。");
    EXPECT_EQ(port_taken_advice(AdviceLanguage::Japanese, 17666, named),
              "柯岚舟 の画面を開けません。使用するローカル ポート 17666 がプログラム「node.exe」(プロセス ID 4242) "
              "によって使用されています。\n\n"
              "そのプログラムを終了してから、柯岚舟 をもう一度起動してください。どのプログラムかわからない場合は、"
              "コンピューターを再起動してから 柯岚舟 を起動してください。");
    // A shortcut's user cannot pass a port; no language tells them to.
    for (auto language : {AdviceLanguage::SimplifiedChinese, AdviceLanguage::TraditionalChinese,
                          AdviceLanguage::English, AdviceLanguage::Japanese})
        EXPECT_EQ(port_taken_advice(language, 17666, std::nullopt).find("--port"), std::string::npos);
}

}  // namespace
}  // namespace tolvaskern::host
