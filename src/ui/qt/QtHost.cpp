/*
 * Keeps one process-wide host pointer, which it doesn't own, and converts the host's strings and
 * picture bytes to Qt types. While no host is set, lookups give nothing or a null pixmap and
 * traces are dropped.
 */
#include "QtHost.h"

namespace ostrada::ui::qt {

namespace {
IUiHost* g_host = nullptr;
}

void SetHost(IUiHost* host) {
    g_host = host;
}

IUiHost* Host() {
    return g_host;
}

std::optional<QString> ResString(int id) {
    std::string text;
    if (!g_host || !g_host->String(id, &text))
        return std::nullopt;
    return QString::fromStdString(text);
}

QPixmap ResBitmap(int id) {
    QPixmap pixmap;
    if (!g_host)
        return pixmap;
    const std::string bytes = g_host->Bitmap(id);
    // Empty bytes give a null pixmap silently; only undecodable data is traced.
    if (!bytes.empty() && !pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                               static_cast<uint>(bytes.size())))
        Trace("bitmap " + std::to_string(id) + " cannot be read");
    return pixmap;
}

void Trace(const std::string& line) {
    if (g_host)
        g_host->Trace(line);
}

std::optional<QString> TextChain::Next(int id) {
    if (auto text = ResString(id))
        last_ = *text;
    return last_;
}

} // namespace ostrada::ui::qt
