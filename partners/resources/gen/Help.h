// Writes one language's help page (kv<code>.html) from its prose and its dialog texts, so the
// page names every control exactly as the dialogs show it.
#pragma once

#include <string>

#include "Language.h"

namespace kvrcgen {

// The help page as HTML5 (UTF-8, lang and dir set). In the prose "{<number>}" stands for that
// string's text in bold. Sets *missing to a help key or string number the page needs and the
// language lacks ("" when none).
std::string WriteHelp(const Language& lang, std::string* missing);

} // namespace kvrcgen
