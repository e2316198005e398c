// The registration library of the -INS and -UNI launch modes. On Windows it registers the
// agent for the device's still-image events. Here events come through the still-image store
// that whoever raises them writes, so there is nothing to register: both entry points
// succeed without changing anything.
#define APREG_EXPORT extern "C" __attribute__((visibility("default")))

APREG_EXPORT int DllRegisterServer() {
    return 0;
} // S_OK
APREG_EXPORT int DllUnregisterServer() {
    return 0;
} // S_OK
