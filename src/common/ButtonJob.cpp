/*
 * Converts a button's digit string to a ButtonJob and back, and puts a job into English words. The
 * conversions walk kJobFields and reach each field through two arrays indexed by JobField, one of
 * choice tables and one of member pointers. The enum, kJobFields and both arrays must therefore
 * keep the same order, which is also the order of the digits.
 */
#include "common/ButtonJob.h"

#include "platform/locale.h"

namespace ostrada {

namespace {

// The order is the one shown to the user, not that of the codes: 200 dpi has code 4 but stands
// between 150 and 300. Look entries up by code, never by position.
const std::vector<JobChoice> kResolutions = {
    {0, "75 dpi", 0}, {1, "150 dpi", 0}, {4, "200 dpi", 0}, {2, "300 dpi", 0}, {3, "600 dpi", 0}};
const std::vector<JobChoice> kColours = {{2, "colour", IDS_JOB_COLOUR},
                                         {1, "grey", IDS_JOB_GREY},
                                         {0, "black and white", IDS_JOB_BLACK_WHITE}};
const std::vector<JobChoice> kPapers = {{0, "A4", 0},
                                        {5, "Letter", IDS_JOB_LETTER},
                                        {7, "Legal", IDS_JOB_LEGAL},
                                        {1, "A5", 0},
                                        {10, "A6", 0},
                                        {13, "A3", 0},
                                        {3, "B5 (JIS)", 0},
                                        {4, "whole scan area", IDS_JOB_WHOLE_AREA}};
const std::vector<JobChoice> kFormats = {
    {2, "PDF", 0}, {1, "JPEG", 0}, {5, "PNG", 0}, {0, "TIFF", 0}, {4, "OFD", 0}};
const std::vector<JobChoice> kSources = {{0, "flatbed", IDS_JOB_FLATBED},
                                         {1, "feeder", IDS_JOB_FEEDER},
                                         {3, "feeder, both sides", IDS_JOB_FEEDER_DUPLEX}};
const std::vector<JobChoice> kPages = {{0, "one file per page", IDS_JOB_FILE_PER_PAGE},
                                       {1, "one document", IDS_JOB_ONE_DOCUMENT}};

// Indexed by JobField.
const std::vector<JobChoice>* const kChoices[] = {&kResolutions, &kColours, &kPapers,
                                                  &kFormats,     &kSources, &kPages};
// Two entries swapped here would still compile, as all members are int, but would put digits into
// the wrong fields.
int ButtonJob::*const kMembers[] = {&ButtonJob::resolution, &ButtonJob::colour, &ButtonJob::paper,
                                    &ButtonJob::format,     &ButtonJob::source, &ButtonJob::pages};

} // namespace

const std::vector<JobChoice>& ChoicesOf(JobField field) {
    return *kChoices[static_cast<int>(field)];
}

// Relies on the label ids being consecutive from IDS_BUTTONS_RESOLUTION in JobField order.
int LabelOf(JobField field) {
    return IDS_BUTTONS_RESOLUTION + static_cast<int>(field);
}

int& ButtonJob::operator[](JobField field) {
    return this->*kMembers[static_cast<int>(field)];
}

int ButtonJob::operator[](JobField field) const {
    return this->*kMembers[static_cast<int>(field)];
}

std::optional<ButtonJob> ButtonJob::FromDigits(const std::string& digits) {
    if (digits.size() != 6 && digits.size() != 7)
        return std::nullopt;
    // Codes run past 9 through the characters after '9': ':' is 10 (A6) and '=' is 13 (A3). The
    // upper limit 'Z' gives 42.
    for (char c : digits)
        if (c < '0' || c > 'Z')
            return std::nullopt;
    ButtonJob job;
    std::size_t i = 0;
    for (JobField field : kJobFields)
        job[field] = digits[i++] - '0';
    // Empty for six digits, since substr may start at the end of the string. Codes are not checked
    // against the tables, so unknown ones survive.
    job.rest = digits.substr(6);
    return job;
}

// The inverse of FromDigits: a default-constructed job gives "120200".
std::string ButtonJob::Digits() const {
    std::string digits;
    for (JobField field : kJobFields)
        digits += static_cast<char>('0' + (*this)[field]);
    return digits + rest;
}

std::string ButtonJob::English() const {
    std::string words;
    for (JobField field : kJobFields) {
        const int code = (*this)[field];
        std::string word = "code " + std::to_string(code);
        for (const JobChoice& choice : ChoicesOf(field))
            if (choice.code == code)
                word = choice.english;
        words += (words.empty() ? "" : ", ") + word;
    }
    return words;
}

ButtonJob DefaultButtonJob() {
    ButtonJob job;
    // These are the codes of Letter and A4 in kPapers.
    job.paper = platform::UserPaper() == platform::LocalePaper::Letter ? 5 : 0;
    return job;
}

} // namespace ostrada
