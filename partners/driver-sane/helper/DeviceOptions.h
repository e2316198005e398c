// A SANE device's options, looked up by name and read or set by type, and the driver code for a
// SANE status.
#ifndef OSTRADA_SANE_HELPER_DEVICEOPTIONS_H
#define OSTRADA_SANE_HELPER_DEVICEOPTIONS_H

#include <sane/sane.h>

#include <string>
#include <vector>

namespace ostrada::sanebridge {

// The driver code (DriverCodes.h) for a SANE status.
int CodeForStatus(SANE_Status status);

// The options of one open device. A view: it holds the handle, never closes it.
class DeviceOptions {
public:
    explicit DeviceOptions(SANE_Handle handle) : m_handle(handle) {}

    // Every lookup asks for all descriptors again: options may change after any set, and some
    // backends refuse to set an option whose descriptor was not fetched since.
    int Find(const char* name);
    const SANE_Option_Descriptor* Desc(int i);
    // True when option i is active and settable.
    bool Usable(int i);
    // The option's index when it exists and is usable, else -1.
    int FindUsable(const char* name);

    static double ToDouble(const SANE_Option_Descriptor* d, SANE_Word w);
    static SANE_Word FromDouble(const SANE_Option_Descriptor* d, double v);
    // The value the option's constraint allows nearest to v.
    static double Constrain(const SANE_Option_Descriptor* d, double v);

    std::vector<double> WordList(int i);
    std::vector<std::string> StringList(int i);
    std::string GetString(int i);

    // A number, snapped to the option's constraint; `actual` gets the value the backend kept.
    SANE_Status SetNumber(int i, double v, double* actual = nullptr);
    SANE_Status SetString(int i, const std::string& value);
    SANE_Status SetBool(int i, bool value);
    // The raw value of option i (nullptr presses a button).
    SANE_Status SetValue(int i, void* value);
    // An option by name from text: booleans yes/no (true/false, 1/0, on/off), numbers,
    // strings, buttons.
    SANE_Status SetFromText(const std::string& name, const std::string& value);

private:
    int OptionCount();

    SANE_Handle m_handle;
};

} // namespace ostrada::sanebridge

#endif
