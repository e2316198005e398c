// Recognition ahead across threads (also under ThreadSanitizer, label threads): pages handed
// over by the job's thread, recognised on the worker, appended by the document's thread once
// their words are known; a job ended in the middle drops what waits and ends at once.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcrChecks.h"
#include "OcrFixture.h"
#include "TestSupport.h"
#include "common/SaveTypes.h"
#include "output/documents/DocumentAhead.h"
#include "output/ocr/Ocr.h"
#include "output/pages/PageImage.h"

namespace ostrada::output {
namespace {

namespace fs = std::filesystem;

constexpr int kDpi = 300, kWidth = 1800, kHeight = 1200;
const std::string kModule = std::string(OSTRADA_BIN_DIR) + "/" + kOcrModuleFileName;
const bool kOneEngineThread = (PrepareOcrProcess(), true);

class OcrAheadThreads : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(save_); }

    // `count` pages of English text: JPEG files, and every second one's picture in grey.
    void MakePages(int count) {
        const std::string bmp =
            test::RenderFixtureBitmap(test::Fixture("eng"), kWidth, kHeight, kDpi, 0);
        PageImage page;
        ASSERT_EQ(
            ReadPageImage(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size(), &page),
            PageReadResult::Ok);
        const auto picture = GreyPageImage(page);
        for (int i = 0; i < count; ++i) {
            pages_.push_back(dir_ / ("page" + std::to_string(i) + ".jpg"));
            ASSERT_TRUE(test::RenderFixturePage(pages_.back(), test::Fixture("eng"), kWidth,
                                                kHeight, kDpi, 0));
            pictures_.push_back(i % 2 == 0 ? picture : nullptr);
        }
    }

    test::TempDir dir_;
    std::string save_ = dir_ / "scans";
    std::vector<std::string> pages_;
    std::vector<std::shared_ptr<const OcrImage>> pictures_;
};

TEST_F(OcrAheadThreads, EveryPageIsAppendedWithItsWordsInOrder) {
    MakePages(4);
    auto ahead = DocumentAhead::Begin(SAVE_TYPE_PDF, save_, kWidth, kHeight, kDpi,
                                      OcrOptions{"eng", false}, kModule);
    ASSERT_NE(ahead, nullptr);
    ASSERT_TRUE(ahead->HasTextLayer());
    for (std::size_t i = 0; i < pages_.size(); ++i)
        ahead->PageSaved(pages_[i], pictures_[i]);
    const std::string target = save_ + "/doc.pdf";
    ASSERT_TRUE(ahead->FinishPdf(pages_, target, kWidth, kHeight, kDpi));
    EXPECT_EQ(ahead->TextNotice(), "");
    std::string text;
    ASSERT_EQ(test::RunCommand("pdftotext -enc UTF-8 '" + target + "' -", &text), 0);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < pages_.size(); ++i)
        for (const std::string& line : test::Fixture("eng").lines)
            lines.push_back(line);
    EXPECT_TRUE(test::LinesInOrder(text, lines));
}

// The job ends while pages wait for recognition: the object goes at once (no page's
// recognition is waited for but the one running), nothing stands in the save folder, and the
// pages are left where they are.
TEST_F(OcrAheadThreads, AJobEndedInTheMiddleDropsWhatWaits) {
    MakePages(6);
    {
        auto ahead = DocumentAhead::Begin(SAVE_TYPE_PDF, save_, kWidth, kHeight, kDpi,
                                          OcrOptions{"eng", true}, kModule);
        ASSERT_NE(ahead, nullptr);
        for (std::size_t i = 0; i < pages_.size(); ++i)
            ahead->PageSaved(pages_[i], pictures_[i]);
    }
    EXPECT_TRUE(fs::is_empty(save_));
    for (const std::string& page : pages_)
        EXPECT_TRUE(fs::exists(page)) << page;
}

class FixtureFonts : public testing::Environment {
public:
    void TearDown() override { test::ReleaseFixtureFonts(); }
};
testing::Environment* const kFixtureFonts = testing::AddGlobalTestEnvironment(new FixtureFonts);

} // namespace
} // namespace ostrada::output
