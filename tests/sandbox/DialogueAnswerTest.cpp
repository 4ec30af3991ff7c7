// The yes/no question, fed through a pipe: which answers end it, and that it
// never asks for ever when no answer can come.
#include "tests/sandbox/Dialogue.h"

namespace {

const std::string kDriver = std::string(DRIVERS_DIR) + "/askyesno_driver";
const std::string kPrompt = "Frage [Y/n] ";

struct AnswerCase {
    const char* name;
    std::string input;
    int questions;        // how many questions the driver asks
    std::string output;   // everything it prints
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Prompts(int count)
{
    std::string prompts;
    for (int i = 0; i < count; ++i)
        prompts += kPrompt;
    return prompts;
}

class AskYesNoTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    static Sandbox* sandbox;
    static void SetUpTestSuite() { sandbox = new Sandbox; }
    static void TearDownTestSuite()
    {
        delete sandbox;
        sandbox = nullptr;
    }
};

Sandbox* AskYesNoTest::sandbox = nullptr;

TEST_P(AskYesNoTest, Answers)
{
    const AnswerCase& c = GetParam();
    RunOptions options;
    options.stdinText = c.input;
    options.timeoutSeconds = 20;
    const RunResult result = sandbox->Run({kDriver, std::to_string(c.questions)}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.output);
}

const std::string kLongLine(600, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, AskYesNoTest,
    ::testing::Values(
        AnswerCase{"Enter", "\n", 1, kPrompt + "=yes\n"},
        AnswerCase{"y", "y\n", 1, kPrompt + "=yes\n"},
        AnswerCase{"yes", "yes\n", 1, kPrompt + "=yes\n"},
        AnswerCase{"Y", "Y\n", 1, kPrompt + "=yes\n"},
        AnswerCase{"YesWithMoreWords", "Yes please, go on\n", 1, kPrompt + "=yes\n"},
        AnswerCase{"n", "n\n", 1, kPrompt + "=no\n"},
        AnswerCase{"N", "N\n", 1, kPrompt + "=no\n"},
        AnswerCase{"no", "no\n", 1, kPrompt + "=no\n"},
        AnswerCase{"OtherLettersAskAgain", "j\nx\nn\n", 1, Prompts(3) + "=no\n"},
        AnswerCase{"LeadingBlankAsksAgain", " y\ny\n", 1, Prompts(2) + "=yes\n"},
        AnswerCase{"EachAnswerEndsOneQuestion", "n\n\nY\n", 3, kPrompt + "=no\n" + kPrompt + "=yes\n" + kPrompt + "=yes\n"},
        AnswerCase{"EndOfInputMeansNo", "", 1, kPrompt + "=no\n"},
        AnswerCase{"EndOfInputAfterOtherAnswers", "j\nx\n", 1, Prompts(3) + "=no\n"},
        AnswerCase{"EndOfInputAnswersEveryLaterQuestion", "", 3, Prompts(1) + "=no\n" + kPrompt + "=no\n" + kPrompt + "=no\n"},
        AnswerCase{"PartialLastLine", "y", 1, kPrompt + "=yes\n"},
        // In the C locale an umlaut cannot be decoded: that line is dropped and the question repeated.
        AnswerCase{"UndecodableLineAsksAgain", "\xc3\xa4\nn\n", 1, Prompts(2) + "=no\n"},
        AnswerCase{"UndecodableLineThenEndOfInput", "ja\xff\n", 1, Prompts(2) + "=no\n"},
        // A line is read in pieces of at most 511 bytes, each one judged by itself.
        AnswerCase{"LongLineIsReadInPieces", kLongLine + "\ny\n", 1, Prompts(3) + "=yes\n"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

} // namespace
