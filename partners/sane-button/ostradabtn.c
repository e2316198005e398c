/* A SANE backend for tests: one device, "ostradabtn:0", with button sensors that a test presses
 * by creating a file, panel sensors it sets by writing one, and a small page it scans. (The
 * backend calls it "0"; the dll backend puts its own name in front.)
 *
 * Loaded by SANE's dll backend as libsane-ostradabtn.so.1 (found through LD_LIBRARY_PATH; the
 * dll.conf under SANE_CONFIG_DIR names "ostradabtn"). Its state folder comes from
 * $OSTRADA_BTN_DIR, else from the line "state-dir <path>" of ostradabtn.conf in the first
 * folder of SANE_CONFIG_DIR that has one. In that folder:
 *
 *   scan, email        the two buttons (BOOL sensors): a file of that name is a press; reading
 *                      the sensor reports it once and removes the file, as a latched button does
 *   scan-resolution    the panel's resolution (INT sensor, dpi; 0 while the file is missing)
 *   color-mode         the panel's colour mode (STRING sensor: Color, Gray or Lineart)
 *   absent             while it exists, the device is not listed and cannot be opened
 *   busy               while it exists, sane_open answers SANE_STATUS_DEVICE_BUSY
 *   hang               while it exists, sane_open does not return
 *   log                when it exists, one line per open, close and start is appended
 *   start-delay        milliseconds that sane_start takes (first line; at most 60000)
 *   page.pgm           when it exists, the page: a binary PGM (P5, 8 bits, at most 8000 x 8000
 *                      pixels) scanned as it is, whatever the resolution (grey, or colour with
 *                      three equal channels); a file that is no such PGM: the ramp
 *
 * The page: 1 x 1 inch at the chosen resolution (75, 150 or 300 dpi), colour or grey, a ramp
 * across and down; or page.pgm.
 */
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum {
    OPT_COUNT,
    OPT_MODE,
    OPT_RESOLUTION,
    OPT_SCAN,
    OPT_EMAIL,
    OPT_PANEL_RESOLUTION,
    OPT_PANEL_MODE,
    NUM_OPTIONS
};

static const SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY,
                                           NULL};
static const SANE_String_Const kPanelModes[] = {
    SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY, SANE_VALUE_SCAN_MODE_LINEART, NULL};
static const SANE_Word kResolutions[] = {3, 75, 150, 300};

static char g_state[4096];
static SANE_Option_Descriptor g_options[NUM_OPTIONS];
static const SANE_Device* g_devices[2];
static const SANE_Device g_device = {"0", "Ostrada", "button test device", "virtual device"};

typedef struct {
    int open;
    char mode[16];
    SANE_Int resolution;
    int scanning;
    int row;
    int byte;
    unsigned char* page; /* page.pgm's pixels, while a scan of it is under way */
    int pageWidth, pageHeight;
} Device;

static Device g_dev;

static void StatePath(char* out, size_t size, const char* name) {
    snprintf(out, size, "%s/%s", g_state, name);
}

static int StateExists(const char* name) {
    char path[4200];
    struct stat st;
    StatePath(path, sizeof path, name);
    return g_state[0] && stat(path, &st) == 0;
}

/* The file's first line, or an empty string. */
static void StateRead(const char* name, char* out, size_t size) {
    char path[4200];
    out[0] = 0;
    if (!g_state[0])
        return;
    StatePath(path, sizeof path, name);
    FILE* f = fopen(path, "r");
    if (!f)
        return;
    if (!fgets(out, (int)size, f))
        out[0] = 0;
    fclose(f);
    out[strcspn(out, "\r\n")] = 0;
}

/* A press is the file itself: taking it away reports the press exactly once. */
static SANE_Bool TakePress(const char* name) {
    char path[4200];
    if (!g_state[0])
        return SANE_FALSE;
    StatePath(path, sizeof path, name);
    return unlink(path) == 0 ? SANE_TRUE : SANE_FALSE;
}

static void Log(const char* what) {
    char path[4200];
    if (!StateExists("log"))
        return;
    StatePath(path, sizeof path, "log");
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%s %ld\n", what, (long)getpid());
    if (write(fd, line, (size_t)n) < 0) {
    }
    close(fd);
}

/* One number of a PGM header (blanks and comments before it); -1 when there is none. */
static long PgmNumber(FILE* f) {
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            c = fgetc(f);
        if (c != '#')
            break;
        while (c != EOF && c != '\n')
            c = fgetc(f);
    }
    long v = -1;
    while (c >= '0' && c <= '9' && v < 100000) {
        v = (v < 0 ? 0 : v * 10) + (c - '0');
        c = fgetc(f);
    }
    return v; /* the one blank after the number is read with it */
}

/* page.pgm's size (0 when there is no usable one); with `pixels`, its pixels too (malloc'd). */
static int PageSize(int* width, int* height, unsigned char** pixels) {
    char path[4200];
    *width = *height = 0;
    if (!StateExists("page.pgm"))
        return 0;
    StatePath(path, sizeof path, "page.pgm");
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    int ok = fgetc(f) == 'P' && fgetc(f) == '5';
    const long w = ok ? PgmNumber(f) : -1, h = ok ? PgmNumber(f) : -1, max = ok ? PgmNumber(f) : -1;
    ok = ok && w > 0 && h > 0 && w <= 8000 && h <= 8000 && max == 255;
    if (ok && pixels) {
        *pixels = malloc((size_t)w * (size_t)h);
        ok = *pixels && fread(*pixels, 1, (size_t)w * (size_t)h, f) == (size_t)w * (size_t)h;
        if (!ok) {
            free(*pixels);
            *pixels = NULL;
        }
    }
    fclose(f);
    if (!ok)
        return 0;
    *width = (int)w;
    *height = (int)h;
    return 1;
}

static void FindStateFolder(void) {
    const char* env = getenv("OSTRADA_BTN_DIR");
    g_state[0] = 0;
    if (env && *env) {
        snprintf(g_state, sizeof g_state, "%s", env);
        return;
    }
    const char* dirs = getenv("SANE_CONFIG_DIR");
    if (!dirs)
        return;
    char list[4096];
    snprintf(list, sizeof list, "%s", dirs);
    char* save = NULL;
    for (char* dir = strtok_r(list, ":", &save); dir; dir = strtok_r(NULL, ":", &save)) {
        char path[4200];
        snprintf(path, sizeof path, "%s/ostradabtn.conf", dir);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        char line[4200];
        while (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = 0;
            if (strncmp(line, "state-dir", 9) == 0 && (line[9] == ' ' || line[9] == '\t')) {
                const char* value = line + 9;
                while (*value == ' ' || *value == '\t')
                    ++value;
                snprintf(g_state, sizeof g_state, "%s", value);
            }
        }
        fclose(f);
        return;
    }
}

static void Describe(int index, const char* name, const char* title, SANE_Value_Type type,
                     SANE_Unit unit, SANE_Int cap) {
    SANE_Option_Descriptor* d = &g_options[index];
    memset(d, 0, sizeof *d);
    d->name = name;
    d->title = title;
    d->desc = title;
    d->type = type;
    d->unit = unit;
    d->size = sizeof(SANE_Word);
    d->cap = cap;
    d->constraint_type = SANE_CONSTRAINT_NONE;
}

EXPORT SANE_Status sane_ostradabtn_init(SANE_Int* version, SANE_Auth_Callback auth) {
    (void)auth;
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 0);
    FindStateFolder();
    memset(&g_dev, 0, sizeof g_dev);

    Describe(OPT_COUNT, "", SANE_TITLE_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE,
             SANE_CAP_SOFT_DETECT);
    const SANE_Int settable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    Describe(OPT_MODE, SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_TYPE_STRING, SANE_UNIT_NONE,
             settable);
    g_options[OPT_MODE].size = 16;
    g_options[OPT_MODE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    g_options[OPT_MODE].constraint.string_list = kModes;
    Describe(OPT_RESOLUTION, SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION, SANE_TYPE_INT,
             SANE_UNIT_DPI, settable);
    g_options[OPT_RESOLUTION].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    g_options[OPT_RESOLUTION].constraint.word_list = kResolutions;
    const SANE_Int sensor = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;
    Describe(OPT_SCAN, SANE_NAME_SCAN, SANE_TITLE_SCAN, SANE_TYPE_BOOL, SANE_UNIT_NONE, sensor);
    Describe(OPT_EMAIL, SANE_NAME_EMAIL, SANE_TITLE_EMAIL, SANE_TYPE_BOOL, SANE_UNIT_NONE, sensor);
    Describe(OPT_PANEL_RESOLUTION, "scan-resolution", "Panel resolution", SANE_TYPE_INT,
             SANE_UNIT_DPI, sensor);
    Describe(OPT_PANEL_MODE, "color-mode", "Panel colour mode", SANE_TYPE_STRING, SANE_UNIT_NONE,
             sensor);
    g_options[OPT_PANEL_MODE].size = 16;
    g_options[OPT_PANEL_MODE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    g_options[OPT_PANEL_MODE].constraint.string_list = kPanelModes;
    return SANE_STATUS_GOOD;
}

EXPORT void sane_ostradabtn_exit(void) {}

EXPORT SANE_Status sane_ostradabtn_get_devices(const SANE_Device*** list, SANE_Bool localOnly) {
    (void)localOnly;
    g_devices[0] = StateExists("absent") ? NULL : &g_device;
    g_devices[1] = NULL;
    *list = g_devices;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_ostradabtn_open(SANE_String_Const name, SANE_Handle* handle) {
    if (name[0] && strcmp(name, g_device.name) != 0)
        return SANE_STATUS_INVAL;
    if (StateExists("absent"))
        return SANE_STATUS_INVAL;
    if (StateExists("busy") || g_dev.open)
        return SANE_STATUS_DEVICE_BUSY;
    while (StateExists("hang"))
        pause();
    Log("open");
    memset(&g_dev, 0, sizeof g_dev);
    g_dev.open = 1;
    snprintf(g_dev.mode, sizeof g_dev.mode, "%s", SANE_VALUE_SCAN_MODE_COLOR);
    g_dev.resolution = 75;
    *handle = &g_dev;
    return SANE_STATUS_GOOD;
}

EXPORT void sane_ostradabtn_close(SANE_Handle handle) {
    (void)handle;
    Log("close");
    g_dev.open = 0;
    g_dev.scanning = 0;
    free(g_dev.page);
    g_dev.page = NULL;
}

EXPORT const SANE_Option_Descriptor* sane_ostradabtn_get_option_descriptor(SANE_Handle handle,
                                                                           SANE_Int option) {
    (void)handle;
    if (option < 0 || option >= NUM_OPTIONS)
        return NULL;
    return &g_options[option];
}

EXPORT SANE_Status sane_ostradabtn_control_option(SANE_Handle handle, SANE_Int option,
                                                  SANE_Action action, void* value, SANE_Int* info) {
    (void)handle;
    if (info)
        *info = 0;
    if (option < 0 || option >= NUM_OPTIONS || !value)
        return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        char text[64];
        switch (option) {
        case OPT_COUNT:
            *(SANE_Int*)value = NUM_OPTIONS;
            break;
        case OPT_MODE:
            snprintf((char*)value, 16, "%s", g_dev.mode);
            break;
        case OPT_RESOLUTION:
            *(SANE_Int*)value = g_dev.resolution;
            break;
        case OPT_SCAN:
            *(SANE_Bool*)value = TakePress("scan");
            break;
        case OPT_EMAIL:
            *(SANE_Bool*)value = TakePress("email");
            break;
        case OPT_PANEL_RESOLUTION:
            StateRead("scan-resolution", text, sizeof text);
            *(SANE_Int*)value = atoi(text);
            break;
        case OPT_PANEL_MODE:
            StateRead("color-mode", text, 16); /* the option's size */
            memcpy(value, text, 16);
            break;
        }
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || g_dev.scanning)
        return SANE_STATUS_INVAL;
    if (option == OPT_MODE) {
        for (int i = 0; kModes[i]; ++i) {
            if (strcmp((const char*)value, kModes[i]) == 0) {
                snprintf(g_dev.mode, sizeof g_dev.mode, "%s", kModes[i]);
                if (info)
                    *info = SANE_INFO_RELOAD_PARAMS;
                return SANE_STATUS_GOOD;
            }
        }
        return SANE_STATUS_INVAL;
    }
    if (option == OPT_RESOLUTION) {
        const SANE_Int wanted = *(SANE_Int*)value;
        for (int i = 1; i <= kResolutions[0]; ++i) {
            if (kResolutions[i] == wanted) {
                g_dev.resolution = wanted;
                if (info)
                    *info = SANE_INFO_RELOAD_PARAMS;
                return SANE_STATUS_GOOD;
            }
        }
        return SANE_STATUS_INVAL;
    }
    return SANE_STATUS_INVAL;
}

static int IsColour(void) {
    return strcmp(g_dev.mode, SANE_VALUE_SCAN_MODE_COLOR) == 0;
}

EXPORT SANE_Status sane_ostradabtn_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
    (void)handle;
    params->format = IsColour() ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    params->last_frame = SANE_TRUE;
    params->depth = 8;
    int width = g_dev.resolution, height = g_dev.resolution;
    if (g_dev.page) {
        width = g_dev.pageWidth;
        height = g_dev.pageHeight;
    } else if (!g_dev.scanning && !PageSize(&width, &height, NULL)) {
        width = height = g_dev.resolution;
    }
    params->pixels_per_line = width;
    params->lines = height;
    params->bytes_per_line = width * (IsColour() ? 3 : 1);
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_ostradabtn_start(SANE_Handle handle) {
    (void)handle;
    if (g_dev.scanning)
        return SANE_STATUS_DEVICE_BUSY;
    Log("start");
    char delay[32];
    StateRead("start-delay", delay, sizeof delay);
    if (atoi(delay) > 0 && atoi(delay) <= 60000)
        usleep((useconds_t)atoi(delay) * 1000u);
    g_dev.scanning = 1;
    g_dev.row = 0;
    g_dev.byte = 0;
    free(g_dev.page);
    g_dev.page = NULL;
    PageSize(&g_dev.pageWidth, &g_dev.pageHeight, &g_dev.page);
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_ostradabtn_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max,
                                        SANE_Int* length) {
    (void)handle;
    *length = 0;
    if (!g_dev.scanning)
        return SANE_STATUS_CANCELLED;
    const int size = g_dev.resolution;
    const int width = g_dev.page ? g_dev.pageWidth : size;
    const int height = g_dev.page ? g_dev.pageHeight : size;
    const int channels = IsColour() ? 3 : 1;
    const int rowBytes = width * channels;
    if (g_dev.row >= height)
        return SANE_STATUS_EOF;
    while (*length < max && g_dev.row < height) {
        const int pixel = g_dev.byte / channels;
        const int channel = g_dev.byte % channels;
        int v = channel == 0 ? pixel * 255 / size
                             : (channel == 1 ? g_dev.row * 255 / size : 255 - pixel * 255 / size);
        if (g_dev.page)
            v = g_dev.page[(size_t)g_dev.row * (size_t)width + (size_t)pixel];
        data[(*length)++] = (SANE_Byte)v;
        if (++g_dev.byte == rowBytes) {
            g_dev.byte = 0;
            ++g_dev.row;
        }
    }
    return SANE_STATUS_GOOD;
}

EXPORT void sane_ostradabtn_cancel(SANE_Handle handle) {
    (void)handle;
    g_dev.scanning = 0;
    free(g_dev.page);
    g_dev.page = NULL;
}

EXPORT SANE_Status sane_ostradabtn_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
    (void)handle;
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_ostradabtn_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    (void)handle;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}
