/*
 * Turns the program's arguments into one Command, which main uses to choose between running the
 * device, acting as a panel client and printing the help. ParseCommandLine walks the arguments
 * from left to right, takes an option's value from after its = or from the next argument, and
 * hands the text to small parsers that answer only yes or no. The error message is worded in that
 * loop, where the option's name is known. No file or socket is opened here, so paths and interface
 * names are stored as given.
 */
#include "Options.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace ostrada::wsdsim {

namespace {

// Accepts the number only when from_chars consumes the whole text, so an empty string, 12x, +5 and
// a leading space fail, as does a value too big for int. out is written on success alone, so a
// failed call leaves a default in place.
bool ParseInt(std::string_view text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// HOST:PORT with an IPv4 literal or an IPv6 literal in brackets.
bool ParseHostPort(std::string_view text, std::string& host, std::uint16_t& port) {
    // The last colon splits host from port, since an IPv6 literal has colons of its own:
    // [::1]:8080 gives [::1] and 8080. Without brackets, ::1:8080 leaves ::1, which the IPv4 test
    // below refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = text.substr(0, colon);
    int p = 0;
    if (!ParseInt(text.substr(colon + 1), 0, 65535, p))
        return false;
    // inet_pton needs somewhere to put the address, and 16 bytes hold either family. Only its
    // verdict is used, so a host name such as localhost is refused.
    unsigned char buffer[16];
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
        if (inet_pton(AF_INET6, std::string(h).c_str(), buffer) != 1)
            return false;
    } else if (inet_pton(AF_INET, std::string(h).c_str(), buffer) != 1) {
        return false;
    }
    // The host is kept without its brackets; RunDevice puts them back when it builds the base URL.
    host = std::string(h);
    port = static_cast<std::uint16_t>(p);
    return true;
}

bool ParseFault(std::string_view text, Fault& out) {
    const std::size_t at = text.find('@');
    const std::string_view kind = text.substr(0, at);
    // Without an @ the argument is empty, so a bare jam fails in ParseInt.
    const std::string_view arg = at == std::string_view::npos ? "" : text.substr(at + 1);
    if (kind == "jam") {
        out.kind = Fault::Kind::Jam;
        return ParseInt(arg, 1, 1000000, out.at);
    }
    if (kind == "cover-open") {
        out.kind = Fault::Kind::CoverOpen;
        return at == std::string_view::npos;
    }
    if (kind == "busy") {
        out.kind = Fault::Kind::Busy;
        out.at = 0;
        // busy alone leaves 0, the mark for refusing every request; busy@0 is out of range, so a
        // count can't be mistaken for that mark.
        return at == std::string_view::npos || ParseInt(arg, 1, 1000000, out.at);
    }
    return false;
}

// Replaces the whole list, defaults included, and keeps the order of the text. An empty name
// between commas fails, one comma at the end is accepted, and an empty text fails because nothing
// was added.
bool ParseFormats(std::string_view text, std::vector<ImageFormat>& out) {
    out.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const auto format = ParseImageFormat(text.substr(0, comma));
        if (!format)
            return false;
        out.push_back(*format);
        text = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    }
    return !out.empty();
}

} // namespace

// A repeated option overwrites its earlier value, except --fault, which adds to the list. After a
// false return, out keeps what was read before the error and is not to be used.
bool ParseCommandLine(const std::vector<std::string>& args, Command& out, std::string& error) {
    out = Command{};
    Options& o = out.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options of the form --name=value are taken as --name value.
        std::string name = arg;
        std::string inlineValue;
        bool hasInline = false;
        if (const std::size_t eq = arg.find('=');
            arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
            hasInline = true;
        }
        // Captures i by reference, so taking the next argument also moves the loop past it. That
        // argument is taken whatever it looks like: --name --list sets the name to --list.
        auto value = [&](std::string& v) {
            if (hasInline) {
                v = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        auto bad = [&](const std::string& what) {
            error = name + ": " + what;
            return false;
        };
        std::string v;
        int n = 0;
        // Help ends the parse at once, so later arguments are not checked, while a mistake before
        // it is still reported.
        if (name == "--help" || name == "-h") {
            out.kind = Command::Kind::Help;
            return true;
        }
        if (name == "--press" || name == "--send") {
            // The order matters: value may advance i, and only then can the second test tell
            // whether an argument is left for the destination or command. With --press=PANEL DEST
            // only DEST comes from the list.
            if (!value(out.panelPath) || i + 1 >= args.size())
                return bad("needs the panel's path and a " +
                           std::string(name == "--press" ? "destination" : "command"));
            out.kind = name == "--press" ? Command::Kind::Press : Command::Kind::Send;
            out.argument = args[++i];
            continue;
        }
        if (name == "--list") {
            if (!value(out.panelPath))
                return bad("needs the panel's path");
            out.kind = Command::Kind::List;
            continue;
        }
        // The options from here on all take a value, so it is fetched before the name is looked
        // up. An unknown option at the very end is therefore reported as lacking a value.
        if (!value(v))
            return bad(name.rfind("--", 0) == 0 ? "needs a value" : "unknown argument");
        if (name == "--http") {
            if (!ParseHostPort(v, o.httpHost, o.httpPort))
                return bad("expected ADDRESS:PORT (an IPv4 address, or an IPv6 one in [])");
        } else if (name == "--port-file") {
            o.portFile = v;
        } else if (name == "--name") {
            if (v.empty() || v.size() > 200)
                return bad("expected 1 to 200 characters");
            o.name = v;
        } else if (name == "--uuid") {
            if (v.size() != 36)
                return bad("expected a UUID (8-4-4-4-12 hexadecimal digits)");
            o.uuid = v;
        } else if (name == "--discovery") {
            o.discoveryInterface = v;
        } else if (name == "--panel") {
            o.panelPath = v;
        } else if (name == "--adf-sheets") {
            if (!ParseInt(v, 0, 100000, o.adfSheets))
                return bad("expected 0 to 100000");
        } else if (name == "--image") {
            o.imagePath = v;
            // --image and --pattern both set the pattern, so the one given last wins.
            o.pattern = simlld::Pattern::Image;
        } else if (name == "--pattern") {
            if (v == "chart")
                o.pattern = simlld::Pattern::Chart;
            else if (v == "noise")
                o.pattern = simlld::Pattern::Noise;
            else if (v == "white")
                o.pattern = simlld::Pattern::White;
            else
                return bad("expected chart, noise or white");
        } else if (name == "--formats") {
            if (!ParseFormats(v, o.formats))
                return bad("expected a comma-separated list of jfif, png, "
                           "tiff-single-uncompressed, dib");
        } else if (name == "--max-expires") {
            if (!ParseInt(v, 1, 86400 * 30, o.maxExpiresSeconds))
                return bad("expected 1 to 2592000 seconds");
        } else if (name == "--fault") {
            Fault f;
            if (!ParseFault(v, f))
                return bad("expected jam@SHEET, cover-open, busy or busy@COUNT");
            o.faults.push_back(f);
        } else if (name == "--delay-ms") {
            if (!ParseInt(v, 0, 600000, o.delayMs))
                return bad("expected 0 to 600000");
        } else if (name == "--row-delay-ms") {
            if (!ParseInt(v, 0, 60000, o.rowDelayMs))
                return bad("expected 0 to 60000");
        } else if (name == "--drop-connection") {
            if (!ParseInt(v, 1, 1000000, n))
                return bad("expected the number of an image of the job (from 1)");
            o.dropConnectionPage = n;
        } else if (name == "--press-timeout") {
            if (!ParseInt(v, 1, 86400, o.pressTimeoutSeconds))
                return bad("expected 1 to 86400 seconds");
        } else {
            error = arg + ": unknown option";
            return false;
        }
    }
    // Tested after the loop because a later --pattern may have replaced Image, and then an empty
    // path no longer matters. The panel client commands draw no pages and skip the test.
    if (out.kind == Command::Kind::Run && o.pattern == simlld::Pattern::Image &&
        o.imagePath.empty()) {
        error = "--image: needs a path";
        return false;
    }
    return true;
}

const char* UsageText() {
    return R"(Usage: ostrada-wsd-sim [OPTION]...        run the simulated WS-Scan device
       ostrada-wsd-sim --press PANEL DESTINATION   press a destination (its name or index)
       ostrada-wsd-sim --list PANEL                list the destinations subscribed
       ostrada-wsd-sim --send PANEL 'COMMAND'      send one panel command (restart, load N...)

  --http ADDRESS:PORT     where to listen (default 127.0.0.1:0, 0: any free port)
  --port-file PATH        write the port there once listening
  --name NAME             the device's friendly name (default "Ostrada Sim")
  --uuid UUID             the device's endpoint id (default: a random one)
  --discovery IFACE       answer WS-Discovery on that interface, send Hello and Bye
  --panel PATH            the panel's Unix socket
  --adf-sheets N          sheets in the feeder (default 1)
  --image PATH            pages from a PNG or PPM image ("%d": the page's number)
  --pattern NAME          chart (default), noise or white
  --formats LIST          formats offered (default jfif,png,tiff-single-uncompressed,dib)
  --max-expires SECONDS   longest subscription granted (default 3600)
  --fault FAULT           jam@SHEET, cover-open, busy, busy@COUNT (repeatable)
  --delay-ms N            wait N ms before each image
  --row-delay-ms N        wait N ms after each batch of 32 rows
  --drop-connection N     cut the connection halfway through image N of a job
  --press-timeout SECONDS how long a press waits for its job (default 300)
)";
}

} // namespace ostrada::wsdsim
