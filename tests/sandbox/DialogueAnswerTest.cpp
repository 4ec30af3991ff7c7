// The yes/no question, fed through a pipe: which answers end it, and that it
// never asks for ever when no answer can come, in the C locale, in UTF-8 and in
// the German the installer speaks. The driver writes nothing but its log in
// HOME, so it runs on the host with a temporary HOME of its own.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AskYesNoTest : public ::testing::TestWithParam<std::tuple<AnswerCase, const char*>> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/askyesno-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }

    std::string home;
};

TEST_P(AskYesNoTest, Answers)
{
    const AnswerCase& c = std::get<0>(GetParam());
    const std::string locale = std::get<1>(GetParam());
    ASSERT_TRUE(locale == "C" || dialogue::HaveLocale(locale.substr(0, locale.find('.')) + ".utf8"))
        << "the locale " << locale << " is missing: run scripts/make-locales.sh";
    {
        std::ofstream(home + "/input", std::ios::binary) << c.input;
    }
    const std::string command = "cd '" + home + "' && env -i PATH=/usr/bin:/bin HOME='" + home + "' LANG=" + locale +
                                " timeout 20 " + kDriver + " " + std::to_string(c.questions) + " " + PACKAGE_DIR +
                                " <input >out 2>err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "124 means it still asked after 20 s";
    EXPECT_EQ(ReadAll(home + "/out"), c.output);
    EXPECT_EQ(ReadAll(home + "/err"), "");
}

const std::string kLongLine(600, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, AskYesNoTest,
    ::testing::Combine(::testing::Values(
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
        // An umlaut is no answer: in the C locale it cannot even be decoded; either
        // way the question comes again.
        AnswerCase{"UndecodableLineAsksAgain", "\xc3\xa4\nn\n", 1, Prompts(2) + "=no\n"},
        AnswerCase{"UndecodableLineThenEndOfInput", "ja\xff\n", 1, Prompts(2) + "=no\n"},
        // A line is read in pieces of at most 511 bytes, each one judged by itself.
        AnswerCase{"LongLineIsReadInPieces", kLongLine + "\ny\n", 1, Prompts(3) + "=yes\n"},
        // Bytes no answer is made of, and lines that cannot be decoded in one locale or any.
        AnswerCase{"ControlBytesAndNulAskAgain", std::string("\x01\x02\x7f\x1b[A\n\0\0\ny\n", 12), 1,
                   Prompts(3) + "=yes\n"},
        AnswerCase{"Latin1UmlautAsksAgain", "\xe4\nn\n", 1, Prompts(2) + "=no\n"},
        AnswerCase{"LongUndecodableLineAsksAgain", std::string(600, '\xe4') + "\ny\n", 1, Prompts(3) + "=yes\n"}),
        ::testing::Values("C", "C.UTF-8", "de_DE.UTF-8")),
    [](const ::testing::TestParamInfo<std::tuple<AnswerCase, const char*>>& info) {
        const std::string locale = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (locale == "C" ? "InC" : locale == "C.UTF-8" ? "InUtf8" : "InGerman");
    });

} // namespace
