// The options before a launch's arguments: taken out of argv in front of the launch, a bad
// language list named and dropped (the job runs without text), anything else left alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AgentOptions.h"

namespace ostrada::app {
namespace {

struct Case {
    std::vector<std::string> args; // after argv[0]
    std::string languages;
    bool turn;
    std::vector<std::string> rest;
    std::size_t problems;
};

TEST(AgentOptions, LeadingOptionsAreTakenAndTheLaunchKeepsItsArguments) {
    const Case cases[] = {
        {{"--ocr=eng", "-PUSH_PARAM", "sim", "020201"},
         "eng",
         true,
         {"-PUSH_PARAM", "sim", "020201"},
         0},
        {{"--ocr=eng+chi_sim", "--ocr-turn=no", "-PUSH_PARAM", "d", "1"},
         "eng+chi_sim",
         false,
         {"-PUSH_PARAM", "d", "1"},
         0},
        {{"--ocr-turn=no", "--ocr=deu", "/StiDevice:x"}, "deu", false, {"/StiDevice:x"}, 0},
        {{"-PUSH_PARAM", "sim", "020201"}, "", true, {"-PUSH_PARAM", "sim", "020201"}, 0},
        // An option after the launch's arguments is the launch's (it keeps its argument count).
        {{"-PUSH_PARAM", "sim", "020201", "--ocr=eng"},
         "",
         true,
         {"-PUSH_PARAM", "sim", "020201", "--ocr=eng"},
         0},
        // Not a language list: named, and no text recognition.
        {{"--ocr=../../etc/x", "-PUSH_PARAM", "sim", "1"},
         "",
         true,
         {"-PUSH_PARAM", "sim", "1"},
         1},
        {{"--ocr=", "-PUSH_PARAM", "sim", "1"}, "", true, {"-PUSH_PARAM", "sim", "1"}, 1},
        {{"--ocr=eng;rm", "-INS"}, "", true, {"-INS"}, 1},
        {{"--ocr=eng"}, "eng", true, {}, 0},
        {{}, "", true, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"ostrada-pushscanner"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const AgentOptions options = TakeAgentOptions(&argc, argv.data());
        const std::string given = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.ocrLanguages, c.languages) << given;
        EXPECT_EQ(options.ocrTurnPages, c.turn) << given;
        EXPECT_EQ(options.problems.size(), c.problems) << given;
        std::vector<std::string> rest;
        for (int i = 1; i < argc; ++i)
            rest.emplace_back(argv[static_cast<std::size_t>(i)]);
        EXPECT_EQ(rest, c.rest) << given;
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr) << given;
        EXPECT_STREQ(argv[0], "ostrada-pushscanner");
    }
}

} // namespace
} // namespace ostrada::app
