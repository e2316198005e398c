// The include boundary: reads the rules (include-rules.txt) and every source file of the tree,
// and prints one line for each include of a header family outside the places the rules allow
// it, naming the file, the line, the header and the rule. Exit status 0 when there is none,
// 1 when there are, 2 when the rules or the tree cannot be read.
//
//   include_boundary <top of the tree> <rules file>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "*" matches a run without "/", "**" any run.
bool Matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty())
        return text.empty();
    // Tested before the single star, which would otherwise take the first of the two and stop at a
    // "/".
    if (pattern.substr(0, 2) == "**") {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (Matches(pattern.substr(2), text.substr(skip)))
                return true;
        return false;
    }
    if (pattern[0] == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (Matches(pattern.substr(1), text.substr(skip)))
                return true;
            if (skip < text.size() && text[skip] == '/')
                return false;
        }
        return false;
    }
    return !text.empty() && pattern[0] == text[0] && Matches(pattern.substr(1), text.substr(1));
}

// A path pattern ending in "/" stands for the folder and everything below it.
bool PathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '/')
        return Matches(pattern + "**", path);
    return Matches(pattern, path);
}

// One group of headers under one rule. The headers are patterns for the name as the include line
// writes it, the allowed places are path patterns relative to the top of the tree, and what it is
// goes into the message.
struct Family {
    std::string what;
    std::vector<std::string> headers;
    std::vector<std::string> allowed;
};

struct Rules {
    // Plain folder names below the top, not patterns; main joins them to the top as they stand.
    std::vector<std::string> scan;
    std::vector<std::string> skip;
    std::map<std::string, Family> families;
    // The map sorts by name and loses the order of the rules file, but main lets the first
    // matching family decide, so that order is kept here.
    std::vector<std::string> order; // of the families, as written
};

// Reads one rule per line, split at blanks, so no path or pattern can contain one. Repeated lines
// add to their lists. On failure the error is set and the rules may be half filled, so the caller
// must not use them.
bool ReadRules(const std::string& path, Rules* rules, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Cuts a comment off wherever it starts. Without a "#", find gives npos and substr keeps
        // the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        // Returns false so that a branch can set the message and leave in one statement. The line
        // number counts from 1 and includes blank and comment lines.
        const auto fail = [&](const std::string& why) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        if (keyword == "scan") {
            rules->scan.insert(rules->scan.end(), args.begin(), args.end());
        } else if (keyword == "skip") {
            rules->skip.insert(rules->skip.end(), args.begin(), args.end());
        } else if (keyword == "family") {
            if (args.size() < 2)
                return fail("a family needs a name and what it is");
            std::string what;
            // The description is all words after the name: "family x a b" gives the name "x" and
            // the text "a b".
            for (std::size_t i = 1; i < args.size(); ++i)
                what += (i > 1 ? " " : "") + args[i];
            rules->families[args[0]].what = what;
            rules->order.push_back(args[0]);
        } else if (keyword == "headers" || keyword == "allow") {
            // The lookup uses count because operator[] would quietly create a family for a
            // misspelt name, one that is missing from the order and so never checked.
            if (args.size() < 2 || !rules->families.count(args[0]))
                return fail(keyword + " names no family declared above");
            Family& family = rules->families[args[0]];
            auto& list = keyword == "headers" ? family.headers : family.allowed;
            list.insert(list.end(), args.begin() + 1, args.end());
        } else {
            return fail("unknown keyword " + keyword);
        }
    }
    // With no folders or no families there is nothing to break, and the check would pass without
    // having looked at anything.
    if (rules->scan.empty() || rules->families.empty()) {
        *error = path + ": no folders to scan or no families";
        return false;
    }
    return true;
}

// The header of an include line ("" when the line is none).
std::string IncludedHeader(const std::string& line) {
    // Looks at one line by itself. Blanks are accepted before the "#", after it and before the
    // header, so "  #  include <a.h>" gives "a.h".
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return {};
    at = line.find_first_not_of(" \t", at + 7);
    // An include through a macro has no header name to judge and gives "", and so does
    // "#include_next <a.h>", where "_" follows the seven letters.
    if (at == std::string::npos || (line[at] != '<' && line[at] != '"'))
        return {};
    const char close = line[at] == '<' ? '>' : '"';
    const std::size_t end = line.find(close, at + 1);
    if (end == std::string::npos)
        return {};
    return line.substr(at + 1, end - at - 1);
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

bool IsSource(const fs::path& path) {
    static const std::vector<std::string> kExtensions = {".c", ".cc", ".cpp", ".h", ".hpp"};
    return std::find(kExtensions.begin(), kExtensions.end(), path.extension().string()) !=
           kExtensions.end();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: include_boundary <top of the tree> <rules file>\n";
        return 2;
    }
    const fs::path top = argv[1];
    Rules rules;
    std::string error;
    if (!ReadRules(argv[2], &rules, &error)) {
        std::cerr << "include_boundary: " << error << "\n";
        return 2;
    }
    std::vector<std::string> files;
    for (const std::string& folder : rules.scan) {
        std::error_code ec;
        // A folder named in the rules but absent from the tree is passed over; only when no file
        // at all is found does the run fail, further down.
        if (!fs::is_directory(top / folder, ec))
            continue;
        // With an error code the iterator does not throw: a failing step sets ec and ends the
        // loop, and the check after it turns that into status 2 instead of a partial result.
        for (auto it = fs::recursive_directory_iterator(top / folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file() || !IsSource(it->path()))
                continue;
            // Relative to the top and with "/" on every platform, which is the form the patterns
            // are written in.
            const std::string path = fs::relative(it->path(), top).generic_string();
            if (std::none_of(rules.skip.begin(), rules.skip.end(),
                             [&](const std::string& p) { return PathMatches(p, path); }))
                files.push_back(path);
        }
        if (ec) {
            std::cerr << "include_boundary: cannot read " << (top / folder) << ": " << ec.message()
                      << "\n";
            return 2;
        }
    }
    // Folder iteration has no defined order; sorting makes the output the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << "include_boundary: no source files under " << top << "\n";
        return 2;
    }

    int violations = 0;
    for (const std::string& path : files) {
        std::ifstream in(top / path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string header = IncludedHeader(line);
            if (header.empty())
                continue;
            // The first family with a matching header decides and the break ends the search, so a
            // narrow family has to stand before a wider one that also matches its headers.
            for (const std::string& name : rules.order) {
                const Family& family = rules.families[name];
                const bool inFamily =
                    std::any_of(family.headers.begin(), family.headers.end(),
                                [&](const std::string& p) { return Matches(p, header); });
                if (!inFamily)
                    continue;
                const bool allowed =
                    std::any_of(family.allowed.begin(), family.allowed.end(),
                                [&](const std::string& p) { return PathMatches(p, path); });
                if (!allowed) {
                    ++violations;
                    std::cout << path << ":" << number << ": <" << header << "> is a "
                              << family.what << "; rule \"" << name
                              << "\" allows it only in: " << Joined(family.allowed) << "\n";
                }
                break;
            }
        }
    }
    std::cout << files.size() << " files read, " << violations << " includes outside their place"
              << "\n";
    return violations == 0 ? 0 : 1;
}
