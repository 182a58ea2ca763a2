/*
 * Pins the advice shown when the local interface cannot be reached, which depends on the language,
 * the port and whether the failure came before the window or while running. Simplified Chinese and
 * English are each compared word for word in one situation; the other two languages are held only
 * to properties, so their wording can change without touching the test.
 */
#include "host/unreachable_advice.h"

#include <gtest/gtest.h>

namespace tolvaskern::host {
namespace {

TEST(UnreachableAdvice, SaysInEachLanguageWhetherNothingOpenedOrTheServerStopped)
{
    EXPECT_EQ(interface_unreachable_advice(AdviceLanguage::SimplifiedChinese, 17666, UnreachableWhen::BeforeTheWindow),
              "柯岚舟无法显示界面：它的界面服务没有在本机端口 17666 上应答。\n\n"
              "请再次启动柯岚舟。如果问题仍然出现，请重新启动计算机后再试。");
    EXPECT_EQ(interface_unreachable_advice(AdviceLanguage::English, 17700, UnreachableWhen::WhileRunning),
              "柯岚舟's interface server on the local port 17700 stopped unexpectedly; the interface cannot be used "
              "any more.\n\nStart 柯岚舟 again. If this keeps happening, restart the computer and try again.");
    // Equality with the Simplified Chinese text below would mean that the language has no text of
    // its own.
    for (auto language : {AdviceLanguage::TraditionalChinese, AdviceLanguage::Japanese}) {
        const auto before = interface_unreachable_advice(language, 17701, UnreachableWhen::BeforeTheWindow);
        const auto running = interface_unreachable_advice(language, 17701, UnreachableWhen::WhileRunning);
        EXPECT_NE(before.find("17701"), std::string::npos) << before;
        EXPECT_NE(running.find("17701"), std::string::npos) << running;
        EXPECT_NE(before, running);
        // Its own language, not the fallback's.
        EXPECT_NE(before, interface_unreachable_advice(AdviceLanguage::SimplifiedChinese, 17701,
                                                       UnreachableWhen::BeforeTheWindow));
    }
}

}  // namespace
}  // namespace tolvaskern::host
