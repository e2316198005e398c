/*
 * Decides the UI language and reduces it to one index that the other lookups share. A language
 * name from the registry and a Windows language identifier each go through their own table to a
 * row of the language table, which holds the section name and the file-name code.
 * GetUiLanguageCode tries the registry before the user's language, and each path through it ends
 * in an existing row.
 */
#include "app/Language.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "common/InstallIni.h"
#include "platform/locale.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/trace.h"

namespace ostrada::app {

namespace {

// A row's position is its index, the number both tables below use, so moving or inserting a row
// changes what they select. A row too many does not compile, but a missing one would leave null
// pointers at the end.
constexpr LanguageRow kLanguages[kLanguageCount] = {
    {"Simplified_Chinese", "zhcn"},  // 0
    {"English", "enus"},             // 1
    {"Japanese", "ja"},              // 2
    {"Russian", "ru"},               // 3
    {"Portuguese", "pt"},            // 4
    {"Spanish", "esmx"},             // 5
    {"French", "fr"},                // 6
    {"Polish", "pl"},                // 7
    {"German", "de"},                // 8
    {"Italian", "it"},               // 9
    {"Arabic", "ar"},                // 10
    {"Turkish", "tr"},               // 11
    {"Danish", "da"},                // 12
    {"Finnish", "enus"},             // 13 no module of its own
    {"Dutch", "enus"},               // 14 no module of its own
    {"Czech", "cs"},                 // 15
    {"Norwegian", "no"},             // 16
    {"Swedish", "sv"},               // 17
    {"Slovak", "sk"},                // 18
    {"Hungarian", "hu"},             // 19
    {"Traditional_Chinese", "zhtw"}, // 20
    {"Hebrew", "he"},                // 21
    {"Korean", "ko"},                // 22
    {"Romanian", "ro"},              // 23
    {"Bulgarian", "bg"},             // 24
    {"Thai", "th"},                  // 25
    {"Greek", "el"},                 // 26
    {"VietnameseVietnamese", "vi"},  // 27 the registry value is "Vietnamese"
    {"Ukrainian", "uk"},             // 28
    {"Kazakh", "kz"},                // 29
    {"Azerbaijan", "az"},            // 30
};

// Registry values that select a language, in the order they are compared. "Finnish" and
// "Dutch" are not among them: those two come only from the user's UI language.
struct RegistryName {
    const char* value;
    int index;
};
// These values cannot be taken from kLanguages: "Vietnamese" selects row 27, which has another
// name there. No value occurs twice, so the order does not change the result.
constexpr RegistryName kRegistryNames[] = {
    {"Simplified_Chinese", 0},
    {"Traditional_Chinese", 20},
    {"English", 1},
    {"Russian", 3},
    {"Italian", 9},
    {"French", 6},
    {"Arabic", 10},
    {"Spanish", 5},
    {"Norwegian", 16},
    {"Swedish", 17},
    {"Japanese", 2},
    {"German", 8},
    {"Turkish", 11},
    {"Polish", 7},
    {"Hebrew", 21},
    {"Portuguese", 4},
    {"Korean", 22},
    {"Romanian", 23},
    {"Bulgarian", 24},
    {"Czech", 15},
    {"Greek", 26},
    {"Thai", 25},
    {"Hungarian", 19},
    {"Vietnamese", 27},
    {"Slovak", 18},
    {"Ukrainian", 28},
    {"Kazakh", 29},
    {"Azerbaijan", 30},
    {"Danish", 12},
};

// A group does not own its identifiers: the list only refers to an array, which lives as long as
// the table below. A copy of a group would refer to the same array.
struct LangIdGroup {
    int index;
    std::initializer_list<std::uint16_t> ids;
};
// Whole identifiers are compared, not just the primary language, so each regional variant needs
// its own entry: 0x080C gives 6 (French), while 0x000C is not listed and ends as English.
const LangIdGroup kLangIds[] = {
    {0, {0x0804, 0x1004}},
    {1,
     {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09,
      0x3009, 0x3409}},
    {2, {0x0411}},
    {3, {0x0419}},
    {4, {0x0416, 0x0816}},
    {5, {0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A,
         0x300A, 0x340A, 0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A, 0x540A}},
    {6, {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C}},
    {7, {0x0415}},
    {8, {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
    {9, {0x0410, 0x0810}},
    {10,
     {0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01,
      0x3001, 0x3401, 0x3801, 0x3C01, 0x4001}},
    {11, {0x041F}},
    {12, {0x0406}},
    {13, {0x040B}},
    {14, {0x0413, 0x0813}},
    {15, {0x0405}},
    {16, {0x0414, 0x0814}},
    {17, {0x041D, 0x081D}},
    {18, {0x041B}},
    {19, {0x040E}},
    {20, {0x0404, 0x0C04, 0x1404}},
    {21, {0x040D}},
    {22, {0x0412}},
    {23, {0x0418}},
    {24, {0x0402}},
    {25, {0x041E}},
    {26, {0x0408}},
    {27, {0x002A, 0x042A}},
    {28, {0x0022, 0x0422}},
    {29, {0x003F, 0x043F}},
    {30, {0x042C, 0x082C}},
};

// The comparison is exact and case-sensitive; -1 tells the caller to fall back to the user's
// language.
int IndexFromRegistryValue(std::string_view value) {
    for (const auto& row : kRegistryNames)
        if (value == row.value)
            return row.index;
    return -1;
}

} // namespace

const LanguageRow& LanguageAt(int index) {
    // An index outside the table becomes English, so the returned reference is to a real row.
    if (index < 0 || index >= kLanguageCount)
        index = kLanguageEnglish;
    return kLanguages[index];
}

int LanguageIndexFromLangId(std::uint16_t langId) {
    for (const auto& group : kLangIds)
        if (std::find(group.ids.begin(), group.ids.end(), langId) != group.ids.end())
            return group.index;
    return kLanguageEnglish;
}

int GetSystemUiLanguageIndex() {
    return LanguageIndexFromLangId(platform::UserDefaultUiLanguage());
}

int GetUiLanguageCode(std::string* code) {
    const std::string iniPath = ::ostrada::GetInstallIniPath();
    const std::string registryKey =
        platform::GetProfileString(iniPath, ::ostrada::kIniSectionTwain, "Registry", "", 260);
    const std::string prefix = ::ostrada::GetFilePrefix(iniPath);
    // Read before the registry is tried, so its trace line appears even when the flag has no
    // effect on the choice.
    const bool hasEnglish =
        platform::GetProfileString(iniPath, ::ostrada::kIniSectionTwain,
                                   "HasEnglish(" + prefix + ")", "", 260) == "TRUE";
    if (hasEnglish)
        platform::Trace("HasEnglish == TRUE");

    int index = -1;
    if (registryKey.empty()) {
        // An empty key name opens HKEY_LOCAL_MACHINE itself, which holds no "Language" value:
        // the user's language decides and HasEnglish does not apply.
        index = GetSystemUiLanguageIndex();
    } else if (const auto key = platform::RegistryKey::OpenLocalMachine(registryKey)) {
        // Once the key opens, HasEnglish no longer counts. "German" gives 8; a missing value or an
        // unlisted one such as "Finnish" leaves -1, and the user's language decides.
        if (const auto value = key->ReadString("Language", 256))
            index = IndexFromRegistryValue(*value);
        if (index < 0)
            index = GetSystemUiLanguageIndex();
    } else {
        // The INI names a key that cannot be opened: HasEnglish forces English here even if the
        // user's language is German, which would otherwise give 8.
        index = hasEnglish ? kLanguageEnglish : GetSystemUiLanguageIndex();
    }

    // Every branch above has set an index from 0 to 30, so the table is read without LanguageAt's
    // range check. A null `code` is allowed and leaves only the index as the result.
    if (code)
        *code = kLanguages[index].code;
    return index;
}

std::string GetLanguageName(int index) {
    return LanguageAt(index).name;
}

} // namespace ostrada::app
