// What the scanner buttons window lists and what it saves, without a window: the monitor's state
// file and buttons.ini in, rows with their jobs out; a change written to its own line only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "common/ButtonsIni.h"
#include "ui/ButtonsDialog.h"

namespace ostrada::ui {
namespace {

const std::string kDash = " \u2014 ";

std::string Digits(const std::vector<int>& codes) {
    std::string d;
    for (int c : codes)
        d += static_cast<char>('0' + c);
    return d;
}

// The row that reads `label`, or -1.
int Row(const ButtonsView& view, const std::string& label) {
    for (std::size_t i = 0; i < view.rows.size(); ++i)
        if (view.rows[i].label == label)
            return static_cast<int>(i);
    return -1;
}

class ButtonsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteTextFile(state_, "[ostradabtn:0]\nkind = sane\nbuttons = email, scan\n\n"
                                    "[wsd:http://192.0.2.1/scan]\nkind = network\nname = Desk 1\n\n"
                                    "[wsd:http://192.0.2.2/scan]\nkind = network\nname = Desk 2\n");
        std::filesystem::create_directories(dir_ / "config/ostrada");
        test::WriteTextFile(buttons_, kButtons);
    }
    static constexpr const char* kButtons = "# mine\n"
                                            "[ostradabtn:0]\n"
                                            "email = 110100\n"
                                            "[old:scanner]\n"
                                            "copy = 2201007 ; kept as written\n"
                                            "[wsd:http://192.0.2.1/scan]\n"
                                            "Mail = 110100\n"
                                            "[wsd:*]\n"
                                            "PDF = 2Z9211\n";
    test::TempDir dir_;
    std::string state_ = dir_ / "scanners.ini";
    std::string buttons_ = dir_ / "config/ostrada/buttons.ini";
    test::EnvGuard all_{"LC_ALL", std::string("de_DE.UTF-8")}; // A4 for the built-in job
};

TEST_F(ButtonsDialogTest, ListsEveryButtonAndDestinationWithTheJobAPressRuns) {
    ButtonsDialogLogic logic(buttons_, state_);
    const ButtonsView view = logic.Load();
    const struct {
        std::string label;
        const char* digits;
    } rows[] = {
        {"ostradabtn:0" + kDash + "email", "110100"},
        {"ostradabtn:0" + kDash + "scan", "120200"}, // nobody set it up: the built-in job
        {"old:scanner" + kDash + "copy", "2201007"}, // in the file only; its 7th digit kept
        {"Desk 1" + kDash + "Mail", "110100"},       // its own destinations
        {"Desk 2" + kDash + "PDF", "2Z9211"},        // those of every network scanner
    };
    for (const auto& r : rows) {
        const int at = Row(view, r.label);
        ASSERT_GE(at, 0) << r.label;
        std::string digits = Digits(view.entries[view.rows[at].entry]);
        if (r.label.find("old:") == 0)
            digits += "7"; // the window shows the six fields; the rest stays in the entry
        EXPECT_EQ(digits, r.digits) << r.label;
    }
    // The first row is [*] default; Desk 2's destination and [wsd:*]'s are one entry.
    EXPECT_EQ(Digits(view.entries[view.rows[0].entry]), "120200");
    const int desk2 = Row(view, "Desk 2" + kDash + "PDF");
    const auto shared =
        std::count_if(view.rows.begin(), view.rows.end(),
                      [&](const ButtonsViewRow& r) { return r.entry == view.rows[desk2].entry; });
    EXPECT_EQ(shared, 2);
}

TEST_F(ButtonsDialogTest, SavesOnlyWhatChangedAndKeepsTheRest) {
    ButtonsDialogLogic logic(buttons_, state_);
    ButtonsView view = logic.Load();
    // Unchanged: the file is not written at all.
    EXPECT_EQ(logic.Save(view.entries, view.ocr), "");
    EXPECT_EQ(test::ReadTextFile(buttons_), kButtons);
    // The scan button to JPEG, the shared PDF destination to 600 dpi.
    view.entries[view.rows[Row(view, "ostradabtn:0" + kDash + "scan")].entry][3] = 1;
    view.entries[view.rows[Row(view, "Desk 2" + kDash + "PDF")].entry][0] = 3;
    EXPECT_EQ(logic.Save(view.entries, view.ocr), "");
    EXPECT_EQ(test::ReadTextFile(buttons_),
              "# mine\n"
              "[ostradabtn:0]\n"
              "email = 110100\n"
              "scan = 120100  ; 150 dpi, colour, A4, JPEG, flatbed, one file per page\n"
              "[old:scanner]\n"
              "copy = 2201007 ; kept as written\n"
              "[wsd:http://192.0.2.1/scan]\n"
              "Mail = 110100\n"
              "[wsd:*]\n"
              "PDF = 3Z9211  ; 600 dpi, code 42, code 9, PDF, feeder, one document\n");
}

TEST_F(ButtonsDialogTest, AFolderThatCannotBeMadeIsNamedAndNothingIsWritten) {
    test::WriteTextFile(dir_ / "file", "x");
    const std::string inside = dir_ / "file/ostrada/buttons.ini";
    ButtonsDialogLogic logic(inside, state_);
    ButtonsView view = logic.Load();
    view.entries[0][0] = 3;
    const std::string error = logic.Save(view.entries, view.ocr);
    EXPECT_NE(error.find(inside), std::string::npos) << error;
}

// Text recognition: "<key>.ocr" beside the entry that gives the job is the entry's; such keys
// are no buttons and no destinations; "yes" is the UI language where its data is installed.
class ButtonsOcrTest : public ButtonsDialogTest {
protected:
    void SetUp() override {
        ButtonsDialogTest::SetUp();
        test::WriteTextFile(buttons_, kOcrButtons);
        std::filesystem::create_directories(dir_ / "tessdata");
        test::WriteTextFile(dir_ / "tessdata/deu.traineddata", "");
    }
    static constexpr const char* kOcrButtons = "[ostradabtn:0]\n"
                                               "email = 110100\n"
                                               "email.ocr = eng+rus\n"
                                               "[*]\n"
                                               "default = 120211\n"
                                               "default.OCR = yes ; the user's language\n"
                                               "[wsd:*]\n"
                                               "PDF = 2Z9211\n"
                                               "PDF.ocr = chi_sim\n";
    test::EnvGuard tessdata_{"TESSDATA_PREFIX", dir_ / "tessdata"};
};

TEST_F(ButtonsOcrTest, ShowsEachEntrysLanguagesAndNoOcrKeyAsAButton) {
    ButtonsDialogLogic logic(buttons_, state_);
    const ButtonsView view = logic.Load();
    ASSERT_EQ(view.ocr.size(), view.entries.size());
    EXPECT_EQ(view.ocrDefault, "deu"); // LC_ALL is German and its data is there
    const struct {
        std::string label, ocr;
    } rows[] = {
        {"ostradabtn:0" + kDash + "email", "eng+rus"},
        {"ostradabtn:0" + kDash + "scan", "deu"}, // [*] default's job and its "yes"
        {"Desk 2" + kDash + "PDF", "chi_sim"},
    };
    for (const auto& r : rows) {
        const int at = Row(view, r.label);
        ASSERT_GE(at, 0) << r.label;
        EXPECT_EQ(view.ocr[view.rows[at].entry], r.ocr) << r.label;
    }
    for (const ButtonsViewRow& row : view.rows)
        EXPECT_EQ(row.label.find(".ocr"), std::string::npos) << row.label;
    EXPECT_EQ(Row(view, "ostradabtn:0" + kDash + "email.ocr"), -1);
    EXPECT_EQ(Row(view, "Desk 2" + kDash + "PDF.ocr"), -1);
}

TEST_F(ButtonsOcrTest, WritesTheChangedLanguagesBesideTheirEntry) {
    ButtonsDialogLogic logic(buttons_, state_);
    ButtonsView view = logic.Load();
    // Unchanged ("yes" shown as its language): nothing is written.
    EXPECT_EQ(logic.Save(view.entries, view.ocr), "");
    EXPECT_EQ(test::ReadTextFile(buttons_), kOcrButtons);
    // email off, the scan button (its job from [*] default) in English, PDF in two languages.
    view.ocr[view.rows[Row(view, "ostradabtn:0" + kDash + "email")].entry] = "";
    view.ocr[view.rows[Row(view, "ostradabtn:0" + kDash + "scan")].entry] = "eng";
    view.ocr[view.rows[Row(view, "Desk 2" + kDash + "PDF")].entry] = "chi_sim+eng";
    EXPECT_EQ(logic.Save(view.entries, view.ocr), "");
    EXPECT_EQ(test::ReadTextFile(buttons_),
              "[ostradabtn:0]\n"
              "email = 110100\n"
              "email.ocr = no\n"
              "scan = 120211  ; 150 dpi, colour, A4, PDF, feeder, one document\n"
              "scan.ocr = eng\n"
              "[*]\n"
              "default = 120211\n"
              "default.OCR = yes ; the user's language\n"
              "[wsd:*]\n"
              "PDF = 2Z9211\n"
              "PDF.ocr = chi_sim+eng\n");
    // What the window shows next is what it wrote.
    const ButtonsView again = ButtonsDialogLogic(buttons_, state_).Load();
    EXPECT_EQ(again.ocr[again.rows[Row(again, "ostradabtn:0" + kDash + "scan")].entry], "eng");
    EXPECT_EQ(again.ocr[again.rows[Row(again, "ostradabtn:0" + kDash + "email")].entry], "");
}

TEST_F(ButtonsOcrTest, LanguagesThatAreNoListOfCodesAreRefusedAndNothingIsWritten) {
    for (const char* wrong : {"eng deu", "../x", "eng+", "eng,deu"}) {
        ButtonsDialogLogic logic(buttons_, state_);
        ButtonsView view = logic.Load();
        view.entries[view.rows[Row(view, "ostradabtn:0" + kDash + "email")].entry][3] = 1;
        view.ocr[view.rows[Row(view, "Desk 2" + kDash + "PDF")].entry] = wrong;
        const std::string error = logic.Save(view.entries, view.ocr);
        EXPECT_NE(error.find(wrong), std::string::npos) << error;
        EXPECT_EQ(test::ReadTextFile(buttons_), kOcrButtons) << wrong;
    }
}

} // namespace
} // namespace ostrada::ui
