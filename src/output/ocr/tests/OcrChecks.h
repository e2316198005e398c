// The check the OCR tests make of extracted text (with gtest's message).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcrFixture.h"

namespace ostrada::test {

// Every line of `lines`, in order, in the extracted text (its words: FirstLineNotInOrder).
inline ::testing::AssertionResult LinesInOrder(const std::string& text,
                                               const std::vector<std::string>& lines) {
    const std::string missing = FirstLineNotInOrder(text, lines);
    if (missing.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << missing << "\" not found (in order) in:\n"
                                         << text;
}

} // namespace ostrada::test
