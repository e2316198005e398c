// The Qt module's view of the agent: the host it was opened with (texts, bitmaps, templates,
// trace). Set once on the UI thread before any window is made.
#pragma once

#include <QPixmap>
#include <QString>

#include <optional>
#include <string>

#include "ui/Drawing.h"

namespace ostrada::ui::qt {

void SetHost(IUiHost* host);
IUiHost* Host();

// String `id`, or nothing when the resource module lacks it.
std::optional<QString> ResString(int id);
// Bitmap `id` as a pixmap (null when missing or unreadable).
QPixmap ResBitmap(int id);
void Trace(const std::string& line);

// Texts set one after another where a missing string leaves the text set last in place: each
// Next gives the text for the next control, or nothing while no text has been set yet.
class TextChain {
public:
    std::optional<QString> Next(int id);
    // Starts from a text that was already set (a caption given by the caller).
    void Seed(const QString& text) { last_ = text; }

private:
    std::optional<QString> last_;
};

} // namespace ostrada::ui::qt
