// What a scanner's button (or a network scanner's destination) runs, as the push command's
// digits say it and as a person says it: resolution, colour, paper, format, source, one
// document or one file per page. One table per field names every code the buttons window
// offers; ButtonJob keeps any other code it read, so nothing it does not offer is lost.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/TextIds.h"

namespace ostrada {

// The fields of a job, in the order of the push command's digits after its head.
enum class JobField { Resolution, Colour, Paper, Format, Source, Pages };
inline constexpr JobField kJobFields[] = {JobField::Resolution, JobField::Colour, JobField::Paper,
                                          JobField::Format,     JobField::Source, JobField::Pages};

// One choice of a field: its code (the digit less '0'), its words in English (the comment in
// buttons.ini, the monitor's log) and, where the words are translated, their text id (0: the
// English words are the same in every language, such as "PDF" or "A4").
struct JobChoice {
    int code;
    const char* english;
    int textId;
};

// The choices the buttons window offers for `field`, in the order it shows them.
const std::vector<JobChoice>& ChoicesOf(JobField field);
// The label's text id of `field` ("Resolution:").
int LabelOf(JobField field);

struct ButtonJob {
    int resolution = 1; // 150 dpi
    int colour = 2;     // colour
    int paper = 0;      // A4
    int format = 2;     // PDF
    int source = 0;     // flatbed
    int pages = 0;      // 0 one file per page, 1 one document
    // Digits after the sixth (platforms with an 8-byte command), kept as they were.
    std::string rest;

    int& operator[](JobField field);
    int operator[](JobField field) const;

    // The job of 6 or 7 digits from '0' to 'Z' (the monitor's rule); nullopt for anything else.
    static std::optional<ButtonJob> FromDigits(const std::string& digits);
    std::string Digits() const;
    // "300 dpi, colour, A4, PDF, flatbed, one file per page": the English words, for the
    // comment beside the digits. A code no table names is said as "code <n>".
    std::string English() const;

    bool operator==(const ButtonJob&) const = default;
};

// The job of a button nobody set up: 150 dpi, colour, PDF, flatbed, one file per page, on the
// user's paper (A4, or Letter where the locale's LC_PAPER says so).
ButtonJob DefaultButtonJob();

} // namespace ostrada
