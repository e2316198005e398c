// Shared by the per-language resource modules: each language supplies one string table.
#pragma once

struct KvrcStringEntry {
    int id;
    const char* text; // UTF-8
};

// The language's strings, ending with {0, nullptr}.
extern const KvrcStringEntry kKvrcStrings[];
