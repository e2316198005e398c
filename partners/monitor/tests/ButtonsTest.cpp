// What the monitor decides without a device: sensors that are buttons, the digits of a press,
// the configuration file, the line protocol's encoding.
#include <gtest/gtest.h>

#include "ActiveSession.h"
#include "Buttons.h"
#include "Session.h"
#include "TestSupport.h"
#include "Wire.h"

namespace ostrada::monitor {
namespace {

// logind's record of a session, in a folder laid out as /run/systemd/sessions: only "ACTIVE=0"
// pauses the monitor; a missing record or key (no logind) and an id that is not a plain name
// are Unknown.
TEST(MonitorSession, ReadsLogindsRecord) {
    test::TempDir dir;
    test::WriteTextFile(dir / "3", "# This is private data. Do not parse.\nUID=1000\nUSER=ann\n"
                                   "ACTIVE=1\nSTATE=active\nREMOTE=0\n");
    test::WriteTextFile(dir / "7", "UID=1001\nUSER=bob\nACTIVE=0\nSTATE=online\n");
    test::WriteTextFile(dir / "9", "UID=1002\nSTATE=closing\n");
    // A well-formed record just outside the folder: if the id "../escape" were joined to the path
    // as it is, the read would find ACTIVE=1 and return Active, so the Unknown expected below
    // shows that the id itself is refused.
    test::WriteTextFile(dir.path() + "/../escape", "ACTIVE=1\n");
    // "9" has a record without an ACTIVE key and "42" has no record at all; both must come out as
    // Unknown, not as Inactive, which would pause the monitor.
    const std::pair<const char*, SessionState> rows[] = {
        {"3", SessionState::Active},   {"7", SessionState::Inactive},
        {"9", SessionState::Unknown},  {"42", SessionState::Unknown},
        {"", SessionState::Unknown},   {"../escape", SessionState::Unknown},
        {"3/", SessionState::Unknown},
    };
    for (const auto& [id, state] : rows)
        EXPECT_EQ(ReadSessionState(dir.path(), id), state) << id;
}

TEST(MonitorSession, OwnSessionIdIsAPlainName) {
    {
        test::EnvGuard id("XDG_SESSION_ID", "c12");
        EXPECT_EQ(OwnSessionId(), "c12");
    }
    // A value that is not a plain name is not used (the control group may still tell one).
    test::EnvGuard id("XDG_SESSION_ID", "../../etc/passwd");
    // The exact result depends on where the test runs, so only its form is checked. An empty id
    // passes too, since find returns npos on an empty string.
    const std::string own = OwnSessionId();
    EXPECT_EQ(own.find('/'), std::string::npos) << own;
    EXPECT_EQ(own.find('.'), std::string::npos) << own;
}

TEST(MonitorButtons, ClassifiesSensors) {
    struct Row {
        Sensor sensor;
        std::vector<std::string> ignore;
        SensorRole role;
    };
    // Each sensor is name, type and value. The value does not decide the role of a button here:
    // "scan" at 0 and "email" at 1 are both buttons. The panel roles go by name and take more than
    // one type, as color-mode with a string and colour-mode with an integer show.
    const Row rows[] = {
        {{"scan", 'b', "0"}, {}, SensorRole::Button},
        {{"email", 'b', "1"}, {}, SensorRole::Button},
        {{"button-1", 'i', "0"}, {}, SensorRole::Button},
        {{"Copy", 'b', "0"}, {}, SensorRole::Button},
        {{"copy", 'b', "0"}, {"copy"}, SensorRole::None}, // ignored by the user
        {{"extra", 'b', "0"}, {"copy", "extra"}, SensorRole::None},
        {{"page-loaded", 'b', "1"}, {}, SensorRole::None}, // a state, not a press
        {{"adf-status", 'i', "3"}, {}, SensorRole::None},
        {{"function", 'i', "2"}, {}, SensorRole::None}, // a panel choice
        {{"scan-resolution", 'i', "300"}, {}, SensorRole::PanelResolution},
        {{"color-mode", 's', "Gray"}, {}, SensorRole::PanelColour},
        {{"colour-mode", 'i', "1"}, {}, SensorRole::PanelColour},
        {{"message", 's', "hello"}, {}, SensorRole::None}, // strings never press
        {{"", 'b', "1"}, {}, SensorRole::None},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Classify(row.sensor, row.ignore), row.role) << row.sensor.name;
}

TEST(MonitorButtons, PanelCodes) {
    EXPECT_EQ(ResolutionCode(75), 0);
    EXPECT_EQ(ResolutionCode(150), 1);
    EXPECT_EQ(ResolutionCode(300), 2);
    EXPECT_EQ(ResolutionCode(600), 3);
    // The codes do not follow the size of the resolution: 200 has code 4, after 600 with code 3. A
    // resolution without a code gives -1 and is not rounded to a neighbour, as 1200 shows.
    EXPECT_EQ(ResolutionCode(200), 4);
    EXPECT_EQ(ResolutionCode(0), -1);
    EXPECT_EQ(ResolutionCode(1200), -1);
    // A string sensor is matched by word, in either spelling of colour and gray; an integer sensor
    // carries the code itself, so "1" gives 1, while "3" is out of range and "x" is no number,
    // both -1.
    const std::pair<Sensor, int> colours[] = {
        {{"color-mode", 's', "Color"}, 2},   {{"color-mode", 's', "colour"}, 2},
        {{"color-mode", 's', "Gray"}, 1},    {{"color-mode", 's', "Grey"}, 1},
        {{"color-mode", 's', "Lineart"}, 0}, {{"color-mode", 's', "Binary"}, 0},
        {{"color-mode", 's', ""}, -1},       {{"color-mode", 's', "Halftone"}, -1},
        {{"color-mode", 'i', "1"}, 1},       {{"color-mode", 'i', "3"}, -1},
        {{"color-mode", 'i', "x"}, -1},
    };
    for (const auto& [sensor, code] : colours)
        EXPECT_EQ(ColourCode(sensor), code) << sensor.value;
}

TEST(MonitorButtons, ValidDigits) {
    // Six and seven characters pass. The signs '=', ':' and '@' are accepted along with digits and
    // capitals: in ASCII they all lie between '0' and 'Z'.
    for (const char* ok : {"120200", "0002000", "=1:2@0", "ZZZZZZ"})
        EXPECT_TRUE(ValidDigits(ok)) << ok;
    // Five and eight characters fail on length. The others have a valid length but one character
    // or more outside the accepted ones: '/' comes just before '0' in ASCII, and 'a' comes after
    // 'Z'.
    for (const char* bad : {"", "12020", "12020000", "12 200", "12020/", "12020a", "-PUSH_"})
        EXPECT_FALSE(ValidDigits(bad)) << bad;
}

TEST(MonitorButtons, DigitsOfAPress) {
    // Both sections have a default, and "email" stands only under [*], so the rows below can tell
    // which of the two is asked first. "broken" holds a value that ValidDigits refuses.
    const Ini ini = Ini::Parse("# buttons\n"
                               "[monitor]\n"
                               "interval_ms = 250\n"
                               "[test:0]\n"
                               "scan = 011100   ; a comment\n"
                               "default = 000200\n"
                               "broken = 12x\n"
                               "[*]\n"
                               "email = 221211\n"
                               "default = 100500\n");
    const MonitorSettings settings = ReadSettings(ini);
    struct Row {
        const char* device;
        const char* button;
        std::vector<Sensor> panel;
        const char* digits;
        const char* from;
    };
    // The search goes from the device's own entry to the device's default, then to the [*] entry
    // and the [*] default. An invalid entry is passed over and named in `from`. Panel sensors then
    // change the digits found: resolution 300 has code 2, so 011100 becomes 211100, while the Gray
    // setting shows only in `from`. Resolution 0 has no code, so the digits and `from` stay as the
    // entry gave them.
    const Row rows[] = {
        {"test:0", "scan", {}, "011100", "[test:0] scan"},
        {"test:0", "email", {}, "000200", "[test:0] default"}, // the device's default first
        {"other:1", "email", {}, "221211", "[*] email"},
        {"other:1", "scan", {}, "100500", "[*] default"},
        {"test:0", "broken", {}, "000200", "[test:0] default (invalid [test:0] broken)"},
        {"TEST:0", "scan", {}, "100500", "[*] default"}, // device names are exact
        {"test:0",
         "scan",
         {{"scan-resolution", 'i', "300"}, {"color-mode", 's', "Gray"}},
         "211100",
         "[test:0] scan, panel resolution 300, panel colour Gray"},
        {"test:0", "scan", {{"scan-resolution", 'i', "0"}}, "011100", "[test:0] scan"},
    };
    for (const Row& row : rows) {
        const Resolved r = DigitsFor(ini, settings, row.device, row.button, row.panel);
        EXPECT_EQ(r.digits, row.digits) << row.device << " " << row.button;
        EXPECT_EQ(r.from, row.from) << row.device << " " << row.button;
    }
    // Compared with DefaultDigits() and not with a literal, because the built-in digits depend on
    // the locale the test runs in.
    EXPECT_EQ(DigitsFor(Ini::Parse(""), MonitorSettings{}, "d", "b", {}).digits, DefaultDigits());

    // The same press with resolution 300 gave a leading 2 above; with `panel` off the sensor is
    // left out and the entry's 011100 stands.
    MonitorSettings noPanel = settings;
    noPanel.panel = false;
    EXPECT_EQ(DigitsFor(ini, noPanel, "test:0", "scan", {{"scan-resolution", 'i', "300"}}).digits,
              "011100");
}

// A profile's text recognition: "<key>.ocr" beside the entry that gave the digits.
TEST(MonitorButtons, TextRecognitionOfAnEntry) {
    // A data folder of the test's own, holding German alone, keeps the languages installed on the
    // machine from changing what "yes" resolves to.
    test::TempDir data;
    test::WriteTextFile(data / "deu.traineddata", "");
    test::EnvGuard prefix("TESSDATA_PREFIX", data.path());
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are unset to let the LANG of each
    // row decide.
    test::EnvGuard all("LC_ALL", std::nullopt);
    test::EnvGuard messages("LC_MESSAGES", std::nullopt);
    const Ini ini = Ini::Parse("[test:0]\nscan = 011100\nscan.ocr = eng+chi_sim\n"
                               "copy = 011100\ncopy.ocr = yes\nfax = 011100\nfax.ocr = no\n"
                               "bad = 011100\nbad.ocr = eng/../x\n"
                               "[*]\ndefault = 100500\ndefault.ocr = rus\nscan.ocr = deu\n");
    MonitorSettings settings;
    settings.panel = false;
    // A language written out is passed on as it stands: eng+chi_sim and rus are kept although the
    // test's folder has data for neither. "yes" picks the language from the locale. "no" and an
    // invalid value both leave `ocr` empty, and the agent gets no option.
    const struct {
        const char* device;
        const char* button;
        const char* lang; // LANG
        const char* ocr;
        std::vector<std::string> options;
    } rows[] = {
        {"test:0", "scan", "C", "eng+chi_sim", {"--ocr=eng+chi_sim"}},
        {"test:0", "copy", "de_DE.UTF-8", "deu", {"--ocr=deu"}}, // its data is there
        {"test:0", "copy", "fr_FR.UTF-8", "eng", {"--ocr=eng"}}, // no French data: English
        {"test:0", "copy", "", "eng", {"--ocr=eng"}},
        {"test:0", "fax", "C", "", {}},
        {"test:0", "bad", "C", "", {}},
        {"other:1", "email", "C", "rus", {"--ocr=rus"}}, // [*] default's own
        {"other:1", "scan", "C", "rus", {"--ocr=rus"}},  // [*] scan.ocr has no [*] scan entry
    };
    for (const auto& row : rows) {
        test::EnvGuard lang("LANG", std::string(row.lang));
        const Resolved r = DigitsFor(ini, settings, row.device, row.button, {});
        EXPECT_EQ(r.ocr, row.ocr) << row.device << " " << row.button << " " << row.lang;
        EXPECT_EQ(r.AgentOptions(), row.options) << row.device << " " << row.button;
    }
    // A refused value is not dropped silently: the empty `ocr` looks the same as "no", and `from`
    // is where the difference shows.
    EXPECT_NE(DigitsFor(ini, settings, "test:0", "bad", {}).from.find("invalid .ocr value"),
              std::string::npos);
}

TEST(MonitorButtons, Settings) {
    const MonitorSettings defaults = ReadSettings(Ini::Parse(""));
    EXPECT_EQ(defaults.intervalMs, 500);
    EXPECT_EQ(defaults.rescanSeconds, 30);
    EXPECT_TRUE(defaults.panel);
    EXPECT_TRUE(defaults.agent.empty());

    // Section and key names are found in any case here, unlike the device names above. The limits
    // show that the values were really read: 5 is raised to 100 and 99999 is lowered to 3600,
    // neither being the default.
    const MonitorSettings s = ReadSettings(Ini::Parse("[Monitor]\nINTERVAL_MS=5\nrescan_s=99999\n"
                                                      "panel = no\nagent = /opt/x/agent\n"
                                                      "ignore = Extra, , copy\n"));
    EXPECT_EQ(s.intervalMs, 100); // held to its range
    EXPECT_EQ(s.rescanSeconds, 3600);
    EXPECT_FALSE(s.panel);
    EXPECT_EQ(s.agent, "/opt/x/agent");
    // The list is split at commas, trimmed and put in lower case, and the blank item between the
    // two commas is dropped.
    EXPECT_EQ(s.ignore, (std::vector<std::string>{"extra", "copy"}));

    // Text that is no number falls back to the default of 500, not to the lower limit of 100.
    const MonitorSettings junk = ReadSettings(Ini::Parse("[monitor]\ninterval_ms=fast\n"));
    EXPECT_EQ(junk.intervalMs, 500);
}

TEST(MonitorButtons, ConfigPath) {
    {
        // OSTRADA_BUTTONS comes first in the search, so it has to be unset before the other
        // variables can be tested.
        test::EnvGuard a("OSTRADA_BUTTONS", std::nullopt);
        test::EnvGuard b("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(ConfigPath(), "/cfg/ostrada/buttons.ini");
    }
    {
        test::EnvGuard a("OSTRADA_BUTTONS", std::nullopt);
        test::EnvGuard b("XDG_CONFIG_HOME", "relative"); // not absolute: ignored
        test::EnvGuard c("HOME", "/home/u");
        EXPECT_EQ(ConfigPath(), "/home/u/.config/ostrada/buttons.ini");
    }
    {
        // The value is the whole path of the file; no folder or file name is added to it, as
        // happens with the other two variables.
        test::EnvGuard a("OSTRADA_BUTTONS", "/x/b.ini");
        EXPECT_EQ(ConfigPath(), "/x/b.ini");
    }
}

TEST(MonitorWire, EncodingRoundTrips) {
    const std::string names[] = {"test:0", "My Scanner", "a/b",  "..",
                                 "",       "line\nend",  "100%", "genesys:libusb:001:004"};
    for (const std::string& name : names) {
        const std::string encoded = wire::Encode(name);
        // A raw blank would split the name into two fields, and a raw line end would cut the
        // request in two. The slash is escaped because the rule is shared with file names.
        EXPECT_EQ(encoded.find_first_of(" \n/"), std::string::npos) << name;
        EXPECT_EQ(wire::Decode(encoded), name);
    }
    EXPECT_EQ(wire::Encode("test:0"), "test:0");
    EXPECT_EQ(wire::Split("S scan b 1"), (std::vector<std::string>{"S", "scan", "b", "1"}));
    // Split skips fields of no length, so an empty value needs a visible form: Encode writes "%"
    // for it and Decode turns that back into the empty string. Without it the reply would come out
    // one field short.
    EXPECT_EQ(wire::Split("S color-mode s %"),
              (std::vector<std::string>{"S", "color-mode", "s", ""}));
    // Decoding follows the split, so the blank made from %20 (2 * 16 + 0 = 32) cannot divide the
    // name.
    EXPECT_EQ(wire::Split("D My%20Scanner"), (std::vector<std::string>{"D", "My Scanner"}));
    // 'G' is no hex digit, and after the second '%' there is one character where two are needed,
    // so both signs are copied through.
    EXPECT_EQ(wire::Decode("%G1%4"), "%G1%4"); // malformed escapes stay as written
}

TEST(Session, OnlyAGraphicalSessionOfThisMachine) {
    // A null pointer stands for an unset variable. The order of the lookups shows in two rows:
    // ":12.0" wins over the type "tty", and "/tmp/w" wins over ":0" and, being absolute, is not
    // joined to the runtime folder. ":x" fails the digit check and falls through to the session
    // type, which is unset there.
    const struct {
        const char *display, *wayland, *type, *runtime;
        bool graphical;
        const char* socket;
    } cases[] = {
        {":0", nullptr, nullptr, nullptr, true, "/tmp/.X11-unix/X0"},
        {":12.0", nullptr, "tty", nullptr, true, "/tmp/.X11-unix/X12"},
        {"unix:3", nullptr, nullptr, nullptr, true, "/tmp/.X11-unix/X3"},
        {nullptr, "wayland-0", nullptr, "/run/user/1000", true, "/run/user/1000/wayland-0"},
        {":0", "/tmp/w", nullptr, "/run/user/1000", true, "/tmp/w"},
        {nullptr, nullptr, "wayland", nullptr, true, ""},
        {nullptr, nullptr, "x11", nullptr, true, ""},
        {"localhost:10.0", nullptr, nullptr, nullptr, false, ""}, // ssh's forwarding
        {"localhost:10.0", nullptr, "tty", nullptr, false, ""},
        {":x", nullptr, nullptr, nullptr, false, ""},
        {nullptr, nullptr, "tty", nullptr, false, ""},
        {nullptr, nullptr, nullptr, nullptr, false, ""},
        {"", "", "", nullptr, false, ""},
    };
    for (const auto& c : cases) {
        const Session s = FindSession([&](const char* name) -> const char* {
            const std::string n = name;
            if (n == "DISPLAY")
                return c.display;
            if (n == "WAYLAND_DISPLAY")
                return c.wayland;
            if (n == "XDG_SESSION_TYPE")
                return c.type;
            if (n == "XDG_RUNTIME_DIR")
                return c.runtime;
            return nullptr;
        });
        // Building a std::string from a null pointer is undefined, so unset variables are shown as
        // "-".
        const std::string shown = std::string(c.display ? c.display : "-") + " " +
                                  (c.wayland ? c.wayland : "-") + " " + (c.type ? c.type : "-");
        EXPECT_EQ(s.graphical, c.graphical) << shown;
        EXPECT_EQ(s.displaySocket, c.socket) << shown;
        EXPECT_FALSE(s.why.empty()) << shown;
    }
}

TEST(Buttons, TheBuiltInDefaultTakesTheLocalesPaper) {
    const struct {
        const char* lang;
        const char* digits;
    } cases[] = {{"en_US.UTF-8", "125200"}, {"de_DE.UTF-8", "120200"}, {"C", "120200"}};
    for (const auto& c : cases) {
        // LC_ALL and LC_PAPER would override LANG for the paper, so they are unset. With an empty
        // configuration and no panel sensors nothing but the built-in default is left, and the
        // locale shows in its third digit: 5 for en_US, 0 for de_DE and C.
        ostrada::test::EnvGuard all("LC_ALL", std::nullopt);
        ostrada::test::EnvGuard paper("LC_PAPER", std::nullopt);
        ostrada::test::EnvGuard lang("LANG", std::string(c.lang));
        EXPECT_EQ(DigitsFor(Ini::Parse(""), MonitorSettings{}, "d", "b", {}).digits, c.digits)
            << c.lang;
    }
}

} // namespace
} // namespace ostrada::monitor
