// Writes one dialog template of one language as Qt Designer .ui XML.
#pragma once

#include <string>

#include "Language.h"
#include "Layouts.h"
#include "platform/text.h"

namespace kvrcgen {

// The template: top-level QDialog "dlg<id>" with the caption, the string property "font"
// ("family,points") and, for right-to-left languages, layoutDirection RightToLeft; controls
// named "c<id>"; every geometry in dialog units. Texts come from the language's strings; a
// missing string leaves the text empty. Sets *missing to the first string number the template
// needed and the language lacks (0 when none).
std::string WriteUi(const DialogLayout& layout, const Language& lang, int* missing);

using ostrada::platform::XmlEscape;

} // namespace kvrcgen
