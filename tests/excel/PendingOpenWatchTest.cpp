// The openers of finished exports heard after the export returned: each late failure
// shown once with the path of the file that stays, each success in silence.
#include <gtest/gtest.h>

#include "ExcelTestSupport.h"

namespace kes {
namespace {

using test::RecordingHost;

// An opener whose answer the test gives when it likes.
class ScriptedRun final : public IOpenRun {
  public:
    explicit ScriptedRun(std::shared_ptr<IOpenRun::State> state) : state_(std::move(state)) {}
    State Poll() override { return *state_; }

  private:
    std::shared_ptr<IOpenRun::State> state_;
};

TEST(PendingOpenWatch, LateFailuresAreShownOnceWithTheirPathAndOpenedFilesQuietly) {
    using S = IOpenRun::State;
    const NString paths[] = {KES_N("/c/Kestrune-20240102-030405.xlsx"),
                             KES_N("/c/Kestrune-20240102-030405-2.xlsx"),
                             KES_N("/c/Kestrune-20240102-030406.xlsx")};
    std::shared_ptr<S> states[3];
    PendingOpenWatch watch;
    EXPECT_TRUE(watch.Empty());
    for (int i = 0; i < 3; ++i) {
        states[i] = std::make_shared<S>(S::Running);
        watch.Add({paths[i], std::make_unique<ScriptedRun>(states[i])});
    }
    watch.Add({KES_N("/c/none.xlsx"), nullptr});  // no opener: nothing to wait for
    RecordingHost host;

    EXPECT_TRUE(watch.Poll(host));
    EXPECT_TRUE(host.messages.empty());

    *states[1] = S::Failed;
    *states[2] = S::Opened;
    EXPECT_TRUE(watch.Poll(host));
    EXPECT_EQ(host.messages, std::vector<std::string>{"Ｅｘｃｅｌ変換処理に失敗しました！！\n" +
                                                      DisplayText(paths[1])});

    *states[0] = S::Failed;
    EXPECT_FALSE(watch.Poll(host));
    EXPECT_TRUE(watch.Empty());
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages.back(),
              "Ｅｘｃｅｌ変換処理に失敗しました！！\n" + DisplayText(paths[0]));
    EXPECT_FALSE(watch.Poll(host));  // each answer is heard once
    EXPECT_EQ(host.messages.size(), 2u);
}

// A message box lets events through: a poll from inside it must not repeat a message.
TEST(PendingOpenWatch, APollFromInsideTheMessageFindsEachAnswerTaken) {
    using S = IOpenRun::State;
    struct ReenteringHost final : IExportHost {
        PendingOpenWatch* watch = nullptr;
        std::vector<std::string> messages;
        void ShowMessage(const std::string& text) override {
            messages.push_back(text);
            if (messages.size() == 1) watch->Poll(*this);
        }
    };
    PendingOpenWatch watch;
    watch.Add({KES_N("a.xlsx"), std::make_unique<ScriptedRun>(std::make_shared<S>(S::Failed))});
    watch.Add({KES_N("b.xlsx"), std::make_unique<ScriptedRun>(std::make_shared<S>(S::Failed))});
    ReenteringHost host;
    host.watch = &watch;
    EXPECT_FALSE(watch.Poll(host));
    EXPECT_EQ(host.messages,
              (std::vector<std::string>{"Ｅｘｃｅｌ変換処理に失敗しました！！\na.xlsx",
                                        "Ｅｘｃｅｌ変換処理に失敗しました！！\nb.xlsx"}));
}

}  // namespace
}  // namespace kes
