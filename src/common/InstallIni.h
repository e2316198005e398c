// The installation INI: where the installer's configuration file lives.
//
// Start-up, the settings store, the driver loader and the image-encoding library loader all
// name it the same way, so it sits here, below all of them.
#pragma once

#include <string>
#include <string_view>

namespace ostrada {

// The installation INI path: <Windows directory>/<executable file name less its last 12
// characters>.ini (the agent "ostrada-pushscanner" reads "ostrada.ini"). Empty when the
// executable's path cannot be obtained, holds no '/', or the result does not fit a 260-unit
// buffer.
std::string GetInstallIniPath();

// The executable's folder with its trailing '/'; empty when the path cannot be obtained or
// holds no '/'.
std::string GetExecutableFolder();

// The INI section and the keys the agent reads from it.
inline constexpr const char* kIniSectionTwain = "TWAIN";
inline constexpr const char* kIniKeyFilePrefix = "File Prefix";

// "File Prefix" of section "TWAIN" (at most 259 units; empty when absent). It becomes part of
// file names, so a value that is not a plain name (IsPlainFileName) is read as empty, with a
// trace line.
std::string GetFilePrefix(const std::string& iniPath);

// A value of the INI that names a file or folder is a plain name: not empty, no '/', not "."
// or "..": it can never lead out of the folder it is joined to.
bool IsPlainFileName(std::string_view value);

// The partner files the agent loads from its own folder: the device family's (driver library,
// resource modules, image-encoding and registration libraries) carry the family's file prefix,
// the files every family shares (the zip library) do not.
enum class PartnerKind { Family, Shared };

// "<executable folder>[<File Prefix>]<name>", the Windows name mapped to this system's
// (platform::MapPartnerFileName: "lld.dll" is "lld.so"). Empty when the executable's folder is
// unknown: a bare name would make the loader search its own folders.
std::string GetPartnerPath(std::string_view windowsName, PartnerKind kind = PartnerKind::Family);

} // namespace ostrada
