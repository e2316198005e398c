/*
 * Wraps the libsane calls that read and change one open device's options, turning SANE's words and
 * character buffers into doubles and strings. A name is resolved to an index, and the descriptor
 * at that index then decides type, size and limits. The typed setters check it before calling
 * libsane, which receives a bare pointer and can't tell how much memory lies behind it. Numbers
 * pass through Constrain and then FromDouble on their way out. SetFromText makes the whole trip
 * from a name and text to the matching setter.
 */
#include "DeviceOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../DriverCodes.h"
#include "Choice.h"

namespace ostrada::sanebridge {

// End of file maps to kOk because SANE uses it for the normal end of a frame. Denied access is
// reported as a busy device, and a status without a case of its own becomes an I/O error.
int CodeForStatus(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
        return kOk;
    case SANE_STATUS_UNSUPPORTED:
        return kUnsupported;
    case SANE_STATUS_CANCELLED:
        return kAbortedByDevice;
    case SANE_STATUS_DEVICE_BUSY:
    case SANE_STATUS_ACCESS_DENIED:
        return kDeviceBusy;
    case SANE_STATUS_INVAL:
        return kInvalid;
    case SANE_STATUS_JAMMED:
        return kJammed;
    case SANE_STATUS_NO_DOCS:
        return kNoDocuments;
    case SANE_STATUS_COVER_OPEN:
        return kCoverOpen;
    case SANE_STATUS_NO_MEM:
        return kNoMemory;
    case SANE_STATUS_IO_ERROR:
    default:
        return kIoError;
    }
}

int DeviceOptions::OptionCount() {
    // Option 0 holds the number of options, itself included, so Find runs from 1 to count - 1. A
    // failed read gives 0, and every lookup then misses.
    SANE_Int count = 0;
    if (::sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
        SANE_STATUS_GOOD)
        return 0;
    return count;
}

int DeviceOptions::Find(const char* name) {
    const int count = OptionCount();
    int found = -1;
    // Goes on to the end after a match so that every descriptor is fetched; the found < 0 test
    // keeps the first match. Some descriptors, such as group headings, may carry no name, hence
    // the null check.
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = ::sane_get_option_descriptor(m_handle, i);
        if (found < 0 && d && d->name && std::strcmp(d->name, name) == 0)
            found = i;
    }
    return found;
}

const SANE_Option_Descriptor* DeviceOptions::Desc(int i) {
    return ::sane_get_option_descriptor(m_handle, i);
}

bool DeviceOptions::Usable(int i) {
    const SANE_Option_Descriptor* d = i > 0 ? Desc(i) : nullptr;
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

int DeviceOptions::FindUsable(const char* name) {
    const int i = Find(name);
    return i > 0 && Usable(i) ? i : -1;
}

double DeviceOptions::ToDouble(const SANE_Option_Descriptor* d, SANE_Word w) {
    // SANE_Fixed has 16 fraction bits, so the word 98304 reads as 1.5.
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

SANE_Word DeviceOptions::FromDouble(const SANE_Option_Descriptor* d, double v) {
    if (d->type == SANE_TYPE_FIXED)
        return SANE_FIX(v);
    // Clamped before rounding so that a huge number ends at the edge of the 32-bit word instead of
    // being cut to an unrelated value.
    return static_cast<SANE_Word>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
}

double DeviceOptions::Constrain(const SANE_Option_Descriptor* d, double v) {
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        return SnapToRange(v, ToDouble(d, r->min), ToDouble(d, r->max), ToDouble(d, r->quant));
    }
    // A SANE word list begins with its own length and the values start at index 1. NearestInList
    // needs at least one entry, so an empty list falls through and v is returned unchanged.
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
        d->constraint.word_list[0] > 0) {
        std::vector<double> list;
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            list.push_back(ToDouble(d, d->constraint.word_list[k]));
        return NearestInList(v, list);
    }
    return v;
}

std::vector<double> DeviceOptions::WordList(int i) {
    std::vector<double> list;
    const SANE_Option_Descriptor* d = Desc(i);
    if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list)
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            list.push_back(ToDouble(d, d->constraint.word_list[k]));
    return list;
}

SANE_Status DeviceOptions::SetNumber(int i, double v, double* actual) {
    const SANE_Option_Descriptor* d = Desc(i);
    // Accepts single numbers only. An array option, such as a gamma table, has a larger size, and
    // the backend would read past the one word passed here.
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
        return SANE_STATUS_INVAL;
    SANE_Word w = FromDouble(d, Constrain(d, v));
    SANE_Status st = ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &w, nullptr);
    if (st != SANE_STATUS_GOOD)
        return st;
    if (actual) {
        // The backend may round; ask what it kept.
        SANE_Word kept = w;
        // The set may have changed the descriptor, so it is fetched again before the value is read
        // and converted. If reading back fails, the word that was sent is reported.
        d = Desc(i);
        if (d && ::sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &kept, nullptr) ==
                     SANE_STATUS_GOOD)
            *actual = ToDouble(d, kept);
        else
            *actual = ToDouble(d ? d : Desc(i), w);
    }
    return SANE_STATUS_GOOD;
}

SANE_Status DeviceOptions::SetString(int i, const std::string& value) {
    const SANE_Option_Descriptor* d = Desc(i);
    // The value must be shorter than the option's size to leave room for the closing zero: size 8
    // takes at most 7 characters. The buffer still spans the full size, since a backend may use
    // all of it.
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 ||
        value.size() >= static_cast<std::size_t>(d->size))
        return SANE_STATUS_INVAL;
    std::vector<char> buffer(static_cast<std::size_t>(d->size), '\0');
    std::memcpy(buffer.data(), value.data(), value.size());
    return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

SANE_Status DeviceOptions::SetBool(int i, bool value) {
    const SANE_Option_Descriptor* d = Desc(i);
    if (!d || d->type != SANE_TYPE_BOOL)
        return SANE_STATUS_INVAL;
    SANE_Bool b = value ? SANE_TRUE : SANE_FALSE;
    return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &b, nullptr);
}

SANE_Status DeviceOptions::SetValue(int i, void* value) {
    return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, value, nullptr);
}

std::string DeviceOptions::GetString(int i) {
    const SANE_Option_Descriptor* d = Desc(i);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
        return {};
    // The extra zero byte ends the string even when the backend fills the whole size.
    std::vector<char> buffer(static_cast<std::size_t>(d->size) + 1, '\0');
    if (::sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return {};
    return std::string(buffer.data());
}

std::vector<std::string> DeviceOptions::StringList(int i) {
    std::vector<std::string> list;
    const SANE_Option_Descriptor* d = Desc(i);
    // A SANE string list has no length; a null pointer marks its end.
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            list.emplace_back(*s);
    return list;
}

SANE_Status DeviceOptions::SetFromText(const std::string& name, const std::string& value) {
    const int i = FindUsable(name.c_str());
    if (i < 0)
        return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = Desc(i);
    switch (d->type) {
    case SANE_TYPE_BOOL: {
        const bool on = value == "yes" || value == "true" || value == "1" || value == "on";
        const bool off = value == "no" || value == "false" || value == "0" || value == "off";
        if (!on && !off)
            return SANE_STATUS_INVAL;
        return SetBool(i, on);
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        char* rest = nullptr;
        const double v = std::strtod(value.c_str(), &rest);
        // strtod stops at the first character it can't use, so "300dpi" leaves rest at the 'd' and
        // is refused; empty text leaves rest at the start and is refused too.
        if (rest == value.c_str() || *rest != '\0')
            return SANE_STATUS_INVAL;
        return SetNumber(i, v);
    }
    case SANE_TYPE_STRING:
        return SetString(i, value);
    case SANE_TYPE_BUTTON:
        // A button has no value, so the text is ignored.
        return SetValue(i, nullptr);
    default:
        return SANE_STATUS_UNSUPPORTED;
    }
}

} // namespace ostrada::sanebridge
