/* The scanner driver library's C ABI: 17 exports with the prefix ScanDrv_.
 *
 * The agent loads the library by path ("<folder><prefix>lld.so") and resolves every export
 * by name; ScanDrv_SetCallBackFun and ScanDrv_SetBackRotation are optional.
 *
 * Colour mode 0 is 1 bit per pixel (1 = white), 1 is 8-bit grey, 2 is 24-bit red, green, blue.
 * A raw line holds the reported pixels padded to whole bytes; lines come top first.
 * Windows are in 1/1200 inch. Every call returns 0 on success or a driver code.
 */
#ifndef OSTRADA_SCANDRV_H
#define OSTRADA_SCANDRV_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ScanDrvHandle;

/* Notification function: called on any thread with the registered context and a code;
 * returns 0. */
typedef int (*ScanDrvNotifyFn)(void* context, int code);

/* Results of the calls. 0 is success; every nonzero value is the driver's own code. The codes
 * named here mean something particular to the agent, which shows one text per code and a
 * general scanner-error text for every other code (src/transfer/ErrorTexts.cpp holds the
 * table). */
typedef enum ScanDrvResult {
    ScanDrv_OK = 0,
    ScanDrv_NO_MORE_PAGES = 1,    /* GetNextPushStatus: no further sheet */
    ScanDrv_STOPPED_BY_AGENT = 2, /* a call ended by the agent's own abort: nothing to show */
    ScanDrv_ERROR_BUSY = 3,       /* device busy or access denied */
    ScanDrv_ERROR_PAPER_JAM = 6,
    ScanDrv_ERROR_COVER_OPEN = 7,
    ScanDrv_ERROR_NO_PAPER = 8,  /* no sheet in the feeder */
    ScanDrv_ERROR_IO = 12,       /* also from Close: the scan did not end well */
    ScanDrv_ERROR_NO_SPACE = 26, /* the driver ran out of room for the image */
    ScanDrv_ERROR_ABORT = 30     /* stopped at the device; also from Close */
} ScanDrvResult;

/* Results of ScanDrv_GetNextPushStatus besides those above. */
enum {
    ScanDrv_STATUS_nextPage = 0,
    ScanDrv_STATUS_notReady = 13,
    ScanDrv_STATUS_startMannalDuplexWait = 24
};

enum {
    eScnrNotify_2 = 2,
    eScnrNotify_3 = 3,
    eScnrNotify_startMannalDuplexWait = 7,
    eScnrNotify_endMannalDuplexWait = 8,
    eScnrNotify_endjob = 9,
    eScnrNotify_abort = 11
};

#define SCANDRV_EXPORT __attribute__((visibility("default")))

SCANDRV_EXPORT int ScanDrv_Open(const char* devicePath, ScanDrvHandle* device);
SCANDRV_EXPORT int ScanDrv_Open_C(const char* devicePath, ScanDrvHandle* device);
SCANDRV_EXPORT int ScanDrv_Open_N(const char* devicePath, ScanDrvHandle* device);
SCANDRV_EXPORT int ScanDrv_Close(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_SetScanParameter(ScanDrvHandle device, int xDpi, int yDpi, int colorMode,
                                            int left, int top, int right, int bottom, int toneLevel,
                                            int paperSource);
SCANDRV_EXPORT int ScanDrv_GetScanParameter(ScanDrvHandle device, int* pixelsPerLine,
                                            int* reserved);
SCANDRV_EXPORT int ScanDrv_StartScan(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_AbortScan(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_CancelScan(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_ReadScanData(ScanDrvHandle device, unsigned char* line,
                                        unsigned int lineBytes, unsigned int* bytesRead);
SCANDRV_EXPORT int ScanDrv_SetScanParameterAdj(ScanDrvHandle device, const unsigned char* blockA,
                                               const unsigned char* blockB,
                                               const unsigned char* blockC, int gamma,
                                               int threshold, int reserved1, int reserved2);
SCANDRV_EXPORT int ScanDrv_GetNextPushStatus(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_GetCurScanLineNum(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_GetCurTransferSize(ScanDrvHandle device);
SCANDRV_EXPORT int ScanDrv_SetCallBackFun(ScanDrvHandle device, ScanDrvNotifyFn notify,
                                          void* context);
SCANDRV_EXPORT int ScanDrv_SetBackRotation(int rotateBackSide);
SCANDRV_EXPORT int ScanDrv_SetPushScan(int pushScan);

/* Function-pointer types, for the loader. */
typedef int (*PFN_ScanDrv_Open)(const char*, ScanDrvHandle*);
typedef int (*PFN_ScanDrv_Close)(ScanDrvHandle);
typedef int (*PFN_ScanDrv_SetScanParameter)(ScanDrvHandle, int, int, int, int, int, int, int, int,
                                            int);
typedef int (*PFN_ScanDrv_GetScanParameter)(ScanDrvHandle, int*, int*);
typedef int (*PFN_ScanDrv_Device)(ScanDrvHandle);
typedef int (*PFN_ScanDrv_ReadScanData)(ScanDrvHandle, unsigned char*, unsigned int, unsigned int*);
typedef int (*PFN_ScanDrv_SetScanParameterAdj)(ScanDrvHandle, const unsigned char*,
                                               const unsigned char*, const unsigned char*, int, int,
                                               int, int);
typedef int (*PFN_ScanDrv_SetCallBackFun)(ScanDrvHandle, ScanDrvNotifyFn, void*);
typedef int (*PFN_ScanDrv_Flag)(int);

#ifdef __cplusplus
}
#endif

#endif
