#include "scan/CScanUtility.h"

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ResultCodes.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "scan/ManualDuplex.h"
#include "scan/TransferCallback.h"
#include "scandrv.h"

namespace ostrada::scan {

namespace {

constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr std::size_t kPageBufferSize = 1024 * 1024;
constexpr std::int64_t kDiskMargin = 314572800; // 300 MiB
constexpr unsigned kNotReadyPollMs = 500;
constexpr unsigned kCancelPollMs = 50;

// Bytes requested per read: small blocks at low resolutions keep progress moving.
std::uint32_t ReadSizeFor(int xResolution) {
    switch (xResolution) {
    case 75:
    case 150:
        return 128 * 1024;
    case 200:
    case 300:
        return 256 * 1024;
    default:
        return 1024 * 1024;
    }
}

// Sends one transfer message; 0 when there is no callback object.
int Send(TransferContext* ctx, std::int32_t type, std::int32_t percent = 0,
         std::int32_t totalBytes = 0, std::int32_t code = 0) {
    if (!ctx || !ctx->pTransferCallback)
        return 0;
    TransferMsg msg;
    msg.nType = type;
    msg.nPercent = percent;
    msg.nTotalBytes = totalBytes;
    msg.nCode = code;
    return ctx->pTransferCallback->TransferCallback(0, msg);
}

// The check between pages: no progress dialog, or its Cancel pressed.
bool Cancelled(TransferContext* ctx) {
    return !ctx->pTransferCallback || ctx->pTransferCallback->IsProgressCancelled();
}

// A driver's failure (never 0) as the job reports it. The transfer side reads 1 and every code
// from 200 on as something other than a failure (a page complete, a cancel, progress), so a
// driver that fails with one of them would end the job without a word: such codes are reported
// as SCAN_ERR_DRIVER, which shows the general scanner error. The driver's own code goes to the
// trace.
int DriverFailure(const char* call, int code) {
    if (IsFailureCode(code))
        return code;
    platform::TraceF("driver %s failed with code %d", call, code);
    return SCAN_ERR_DRIVER;
}

// While the manual duplex prompt is up, checks every kCancelPollMs whether the job is to end
// (Cancel pressed, a stop request) and then closes the prompt through the same hook as the
// driver's notification. The worker is blocked in the prompt meanwhile, so the check is the
// only thing that runs beside it. Destroying the watch stops and joins its thread.
class CancelWatch {
public:
    CancelWatch(std::function<bool()> cancelled, const ManualDuplexPrompt& prompt)
        : cancelled_(std::move(cancelled)), prompt_(prompt), thread_([this] { Run(); }) {}
    ~CancelWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(kCancelPollMs),
                             [this] { return done_; })) {
            lock.unlock();
            const bool cancelled = cancelled_();
            lock.lock();
            if (cancelled && !done_) {
                platform::Trace("manual duplex prompt closed: the job is to end");
                // An armed prompt that is not up yet keeps the close for its showing.
                prompt_.Close();
                return;
            }
        }
    }

    std::function<bool()> cancelled_;
    const ManualDuplexPrompt& prompt_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_; // last: starts once the members above exist
};

// Appends one page's bytes to its stream. The stream gets memory for the whole page once, from
// the file size in the page's header, plus one read's worth, because the last read may ask for
// more than the page has left (the slack is never written, so it costs no memory). The stream
// then never grows while rows arrive, and the driver's rows are read straight into its memory,
// with no read buffer in between. Rows are written after the bytes written so far: the stream
// always holds exactly the bytes written, its position at their end. Should the stream refuse
// that memory, rows go through the read buffer and the stream grows as they come.
class PageStream {
public:
    PageStream(platform::MemStream* stream, const std::uint8_t* header, std::uint32_t headerSize,
               std::uint32_t readSize)
        : stream_(stream) {
        stream_->Write(header, headerSize);
        const std::size_t fileSize = headerSize >= 6
                                         ? (header[2] | (header[3] << 8) | (header[4] << 16) |
                                            (static_cast<std::size_t>(header[5]) << 24))
                                         : 0;
        if (fileSize > stream_->Size())
            stream_->Reserve(fileSize + readSize);
    }
    // Memory for a read of `size` bytes right after the bytes written so far, when the stream
    // holds it without growing; else null (the read then goes through a buffer and Append).
    std::uint8_t* Room(std::size_t size) {
        if (!stream_->Seek(0, platform::MemStream::Origin::End) ||
            stream_->Capacity() - stream_->Size() < size)
            return nullptr;
        return stream_->WriteBuffer(size);
    }
    // The first `size` bytes of the last Room become part of the page.
    void Commit(std::size_t size) { stream_->CommitWrite(size); }
    // Writes after the bytes written so far; false (nothing counted) when the stream fails.
    bool Append(const std::uint8_t* data, std::size_t size, std::size_t* written) {
        return stream_->Seek(0, platform::MemStream::Origin::End) &&
               stream_->Write(data, size, written);
    }

private:
    platform::MemStream* stream_;
};

} // namespace

// One job's running state, shared by its steps.
struct CScanUtility::Job {
    TransferContext* ctx = nullptr;
    int pixelWidth = 0;
    int lines = 0;
    int pageCount = 0;
    // Only needed when a page stream cannot hold its page at once.
    std::vector<std::uint8_t> buffer;
};

struct CScanUtility::ThreadParam {
    CScanUtility* self;
    TransferContext* ctx;
};

CScanUtility::CScanUtility(const InstallProfile& profile, ManualDuplexPrompt prompt)
    : m_profile(profile), m_prompt(prompt), m_Scanner(profile) {}

CScanUtility::~CScanUtility() {
    platform::Trace("~CScanUtility");
    if (m_bRunning.exchange(false)) {
        m_bStop.store(true);
        if (m_hThread)
            m_hThread->Join();
    }
    m_hThread.reset();
    m_Scanner.Unload();
}

int CScanUtility::LoadScannerDriver() {
    std::string path;
    m_Scanner.GetLLDPath(&path);
    m_Scanner.InitDevmonInterfaces(path);
    return 1;
}

bool CScanUtility::StartScanThread(TransferContext* ctx) {
    if (m_bRunning.load()) {
        platform::Trace("Create Scan thread fail: a scan thread is running");
        return false;
    }
    auto* param = new ThreadParam{this, ctx};
    m_bStop.store(false);
    m_hThread.reset();
    m_hThread = platform::Thread::Start(kWorkerStackSize, [param] { ScanThreadProc(param); });
    if (!m_hThread) {
        platform::Trace("Create Scan thread fail");
        delete param;
        return false;
    }
    m_dwThreadId.store(m_hThread->Id());
    m_bRunning.store(true);
    return true;
}

void CScanUtility::WaitForScanThread() {
    if (m_hThread)
        m_hThread->Join();
    m_bRunning.store(false);
}

int CScanUtility::ScanThreadProc(ThreadParam* param) {
    platform::Trace("begin Scan thread");
    if (!param) {
        platform::Trace("ScanThreadProc false");
        return 0;
    }
    param->self->Scan(param->ctx);
    if (param->ctx && param->ctx->pTransferCallback)
        Send(param->ctx, TRANSFER_MSG_THREAD_END);
    delete param;
    platform::Trace("ScanThreadProc end");
    return 0;
}

int CScanUtility::myScanCallBack(void* context, int code) noexcept {
    auto* self = static_cast<CScanUtility*>(context);
    const auto record = [self](int state) {
        if (self)
            self->m_nScanNotify.store(state);
    };
    const auto closePrompt = [self] {
        if (self)
            self->m_prompt.Close();
    };
    switch (code) {
    case 2:
        record(1);
        break;
    case 3:
        record(2);
        break;
    case eScnrNotify_startMannalDuplexWait:
        // The wait has begun: the end of it, however soon it comes, must reach the prompt.
        if (self)
            self->m_prompt.Arm();
        record(5);
        platform::Trace("myScanCallBack: eScnrNotify_startMannalDuplexWait");
        break;
    case eScnrNotify_endMannalDuplexWait:
        record(6);
        platform::Trace("myScanCallBack: eScnrNotify_endMannalDuplexWait");
        closePrompt();
        break;
    case eScnrNotify_endjob:
        record(7);
        platform::Trace("myScanCallBack: eScnrNotify_endjob");
        closePrompt();
        break;
    case eScnrNotify_abort:
        record(7);
        platform::Trace("myScanCallBack: eScnrNotify_abort");
        closePrompt();
        break;
    default:
        break;
    }
    return 0;
}

bool CScanUtility::CheckDiskFree(const std::string& folder, int nColorMode, int nPixelWidth,
                                 int nLines) {
    platform::Trace("CheckDiskFree===>Enter");
    const std::int64_t bits = nColorMode == 0 ? 1 : nColorMode == 1 ? 8 : 24;
    const std::int64_t estimate =
        ((bits * nPixelWidth + 7) / 8) * static_cast<std::int64_t>(nLines) * 2;
    const std::int64_t need = estimate + kDiskMargin;
    platform::TraceF("0:the image size is %" PRId64 ", the image width and height =(%d,%d)",
                     estimate, nPixelWidth, nLines);
    if (!folder.empty())
        platform::TraceF("1:lDisk=%s, %d", folder.c_str(), static_cast<int>(bits));

    // The system drive is the file system that holds the Windows directory.
    const auto systemFree = platform::FreeDiskBytes(platform::WindowsDirectory());
    const auto folderFree = platform::FreeDiskBytes(folder);
    if (!folderFree)
        return true;
    platform::TraceF("1:the image size is %" PRId64 ", the free size is %" PRIu64 ", %" PRIu64,
                     need, systemFree.value_or(0), *folderFree);
    // Only a failed query is "unknown"; 0 free bytes is a full disk.
    const auto uneed = static_cast<std::uint64_t>(need);
    if ((systemFree && uneed >= *systemFree) || uneed >= *folderFree) {
        platform::Trace("memory full, return false!");
        return false;
    }
    return true;
}

int CScanUtility::Scan(TransferContext* ctx) {
    platform::Trace("Start Scan thread scan");
    m_nOddPageCount.store(0);
    if (!ctx) {
        platform::Trace("CScanUtility::Scan false1");
        return SCAN_ERR_NO_CONTEXT;
    }
    // A device that did not open ends the job here: the open reported its error, and there is
    // no transfer to end.
    if (const int r = Open(ctx); r != 0)
        return r;
    Job job;
    job.ctx = ctx;
    int result = Configure(job);
    while (result == 0) {
        result = ScanPage(job);
        if (result != 0 || !NextPage(job, &result))
            break;
    }
    return EndOfJob(ctx, result);
}

int CScanUtility::Open(TransferContext* ctx) {
    int r = m_Scanner.DevMon_Open(ctx->szDevicePath, ctx->bOpenDevice != 0, ctx->bPushScan != 0);
    if (r != 0) {
        platform::Trace("Scanner open fail");
        r = DriverFailure("open", r);
        Send(ctx, TRANSFER_MSG_STATUS, 0, 0, r);
        return r;
    }
    m_Scanner.SetCallBackFun(&CScanUtility::myScanCallBack, this);
    m_Scanner.SetBackRotation(ctx->bBackRotation);
    if (!m_Scanner.IsLoaded() || !m_Scanner.IsOpened()) {
        platform::Trace("Scanner start scan fail");
        m_Scanner.MarkClosed();
        Send(ctx, TRANSFER_MSG_STATUS, 0, 0, SCAN_ERR_NOT_OPEN);
        return SCAN_ERR_NOT_OPEN;
    }
    return 0;
}

int CScanUtility::Configure(Job& job) {
    TransferContext* ctx = job.ctx;
    platform::TraceF("%s:%d", "CScanUtility::Scan() g_bIsPlatformN", m_profile.isPlatformN ? 1 : 0);
    platform::TraceF("%s:%d", "CScanUtility::Scan() pTransferContext->iMultiplePushType",
                     ctx->iMultiplePushType);
    ScanParam& sp = ctx->stScanParam;
    if (const int r = m_Scanner.SetScanParameterEx(&sp); r != 0) {
        platform::TraceF("SetScanParameterEx fail:%d", r);
        // Settings the device refuses end the job like every other failure: the device is
        // closed now and the user is told why nothing was scanned, instead of a silent end
        // that leaves the device open until the process exits.
        return DriverFailure("set parameters", r);
    }
    job.pixelWidth =
        static_cast<int>(static_cast<std::int64_t>(sp.nWidth) * sp.nXResolution / 1200);
    job.lines = static_cast<int>(static_cast<std::int64_t>(sp.nHeight) * sp.nYResolution / 1200);
    const bool folderOk = platform::DirectoryExists(ctx->szSaveFolder);
    if (!CheckDiskFree(ctx->szSaveFolder, sp.nColorMode, job.pixelWidth, job.lines))
        return SCAN_ERR_DISK_FULL;
    if (!folderOk)
        return SCAN_ERR_NO_FOLDER;
    return 0;
}

int CScanUtility::ScanPage(Job& job) {
    TransferContext* ctx = job.ctx;
    const ScanParam& sp = ctx->stScanParam;
    const std::string& folder = ctx->szSaveFolder;

    // --- page start ---
    const std::uint32_t readSize = ReadSizeFor(sp.nXResolution);
    if (const int r = Send(ctx, TRANSFER_MSG_NEW_PAGE); r != 0) {
        platform::Trace("New page error");
        return r;
    }
    if (m_bStop.load()) {
        platform::Trace("Scan thread is terminated");
        return SCAN_CANCELLED;
    }
    if (!platform::DirectoryExists(folder))
        return SCAN_ERR_NO_FOLDER;
    if (!CheckDiskFree(folder, sp.nColorMode, job.pixelWidth, job.lines))
        return SCAN_ERR_DISK_FULL;
    platform::MemStream* stream = nullptr;
    int r =
        ctx->pTransferCallback ? ctx->pTransferCallback->NewStream(0, &stream) : SCAN_ERR_STREAM;
    if (r == 0 && !stream)
        r = SCAN_ERR_STREAM;
    if (r != 0) {
        platform::Trace("new stream fail");
        return r;
    }
    std::uint8_t header[CScanner::kMaxBmpHeaderSize];
    std::uint32_t headerSize = 0;
    m_Scanner.GetBmpHeader(header, &headerSize);
    PageStream page(stream, header, headerSize, readSize);
    m_Scanner.RestartPage();

    // --- page body ---
    std::int32_t total = 0;
    std::uint32_t bytes = 0, percent = 0;
    // Each read goes straight into the page's memory where the stream has it, else into the
    // read buffer. A read's own failure is a driver code; the job's reasons to stop are not.
    std::uint8_t* room = nullptr;
    const auto read = [&] {
        room = page.Room(readSize);
        if (!room && job.buffer.empty())
            job.buffer.resize(kPageBufferSize);
        const int rr =
            m_Scanner.ReadScanData(room ? room : job.buffer.data(), readSize, &bytes, &percent);
        return rr == 0 || rr == WIA_STATUS_END_OF_MEDIA ? rr : DriverFailure("read", rr);
    };
    r = read();
    while (r == 0) {
        if (m_bStop.load()) {
            platform::Trace("Scan thread is terminate2");
            r = SCAN_CANCELLED;
            break;
        }
        std::size_t written = 0;
        if (room) {
            page.Commit(bytes);
            written = bytes;
        }
        if (room || page.Append(job.buffer.data(), bytes, &written)) {
            total += static_cast<std::int32_t>(written);
            const int cb =
                Send(ctx, TRANSFER_MSG_STATUS, static_cast<std::int32_t>(percent), total, 0);
            if (cb == SCAN_CANCELLED) {
                platform::Trace("Scan thread is cancel");
                r = SCAN_CANCELLED;
                break;
            }
            if (cb != 0) {
                platform::Trace("Scan thread fail3");
                r = cb;
                break;
            }
        }
        r = read();
    }
    if (r != WIA_STATUS_END_OF_MEDIA) {
        platform::TraceF("Scan thread fail: %d", r);
        return r;
    }

    // --- page end ---
    ++job.pageCount;
    platform::TraceF("%s:%d", "page scanned ", job.pageCount);
    if ((r = Send(ctx, TRANSFER_MSG_END_OF_STREAM)) != 0) {
        platform::Trace("TRANSFER_MSG_END_OF_STREAM fail");
        return r;
    }
    return 0;
}

bool CScanUtility::NextPage(Job& job, int* result) {
    TransferContext* ctx = job.ctx;
    if (m_profile.isPlatformC) {
        if (ctx->iMultiplePushType != 1)
            return false;
        for (;;) {
            if (Cancelled(ctx)) {
                m_Scanner.AbortScan();
                return false;
            }
            const int s = m_Scanner.GetNextPushStatus();
            if (s == ScanDrv_STATUS_nextPage)
                return true;
            if (s != ScanDrv_STATUS_notReady) {
                // 1 is the driver's "no more pages": the job ends well.
                *result = s == DRIVER_NO_MORE_PAGES ? s : DriverFailure("next page status", s);
                return false;
            }
            platform::SleepMs(kNotReadyPollMs);
        }
    }
    if (m_profile.isPlatformN) {
        platform::Trace("PlatformN!");
        if (ctx->iMultiplePushType != 1)
            return false;
        platform::Trace("PlatformN:: multi-mode!");
    }
    if (Cancelled(ctx)) {
        m_Scanner.AbortScan();
        return false;
    }
    const int s = m_Scanner.GetNextPushStatus();
    if (s == ScanDrv_STATUS_nextPage) {
        platform::Trace("next page.");
        return true;
    }
    if (s == ScanDrv_STATUS_startMannalDuplexWait)
        return ManualDuplexTurn(job, result);
    platform::Trace("no page.");
    return false;
}

bool CScanUtility::ManualDuplexTurn(Job& job, int* result) {
    TransferContext* ctx = job.ctx;
    // The prompt stays until the driver's notification, or until the user cancels or the job
    // is asked to stop: the driver may wait for the turn for good.
    platform::Trace("iStatus == ScanDrv_STATUS_startMannalDuplexWait");
    // Also for drivers that never send the start notification.
    m_prompt.Arm();
    {
        const CancelWatch watch([this, ctx] { return m_bStop.load() || Cancelled(ctx); }, m_prompt);
        Send(ctx, TRANSFER_MSG_SHOW_MANUAL_DUPLEX);
    }
    Send(ctx, TRANSFER_MSG_STATUS);
    platform::Trace("End ManualDuplex Dlg");
    if (m_bStop.load()) {
        platform::Trace("Scan thread is terminated");
        *result = SCAN_CANCELLED;
        return false;
    }
    if (Cancelled(ctx)) {
        // The pages of the first side stay the job's pages, in the order they were scanned.
        platform::Trace("manual duplex wait cancelled");
        m_Scanner.AbortScan();
        return false;
    }
    if (m_nScanNotify.load() == 6) {
        m_nOddPageCount.store(job.pageCount);
        platform::Trace("next page.");
        return true;
    }
    platform::Trace("no page.");
    return false;
}

// The end of a job with result `result`: stop the scan when it failed, close the device (its
// 30 or 12 override the result), show at most one error and send the end of the transfer.
int CScanUtility::EndOfJob(TransferContext* ctx, int result) {
    platform::TraceF("%s:%d", "CScanUtility::Scan() nRet", result);
    if (result != 0)
        m_Scanner.AbortScan();
    const int last = m_Scanner.DevMon_Close();
    platform::TraceF("%s:%d", "CScanUtility::Scan() nLastError", last);
    if (last == DRIVER_ERROR_ABORT || last == DRIVER_ERROR_IO)
        result = last;
    bool errorShown = false;
    if (result != 0) {
        platform::Trace("first popup error message, then abort scan task");
        Send(ctx, TRANSFER_MSG_STATUS, 0, 0, result);
        errorShown = true;
    }
    platform::Trace("TransferCallbackMessage TRANSFER_MSG_END_OF_TRANSFER");
    const int e = Send(ctx, TRANSFER_MSG_END_OF_TRANSFER, 0, 0, result);
    if (e != 0 && !errorShown) {
        platform::Trace("TRANSFER_MSG_END_OF_TRANSFER fail");
        Send(ctx, TRANSFER_MSG_STATUS, 0, 0, e);
    }
    platform::Trace("end scan thread");
    return e;
}

} // namespace ostrada::scan
