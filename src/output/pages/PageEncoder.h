// Page encoders: one scanned page (the page stream, a top-down BMP file image in memory) is
// written into one file of the format the job asks for.
//
// Every call stands alone and runs on the scan worker, one page after the other. No call
// keeps a reference to the page stream or to the path after it returns; the page stream's
// position is moved (callers that read it again seek first).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/SaveTypes.h"

#include "platform/memstream.h"

namespace ostrada::output {

struct OcrPage;

// Result codes of the encoders.
constexpr int PAGE_SAVE_OK = 0;
constexpr int PAGE_SAVE_FAILED = -1; // no stream, no encoder, no route, read/convert/write failure
constexpr int PAGE_SAVE_OUT_OF_MEMORY = -40; // memory or a drawing object could not be had
constexpr int PAGE_SAVE_INVALID_PARAMETER = -41;

// Writes the page in `pageStream` to `targetPath` (UTF-8) in the format of `saveType`.
// `colorMode` is the job's colour mode (0 black-and-white, 1 grey, 2 colour); `jobSaveType`
// is the job's own save type (it differs from `saveType` only for the JPEG temporary pages
// of multi-page PDF and OFD jobs). Returns 0 when the file was written, -1 on failure, -40
// when memory or a drawing object could not be had, -41 for an invalid parameter. The page
// never takes another file's place: when a file has the name by the time the page is complete,
// the thread's platform::NextNameScope gives the next name (its CommittedAs() tells which),
// and without one the save fails. On any nonzero result nothing is left at `targetPath` (a
// file that was there before is kept).
int SavePageImage(platform::MemStream* pageStream, const std::string& targetPath, int saveType,
                  int colorMode, int jobSaveType);

// Encoding a page while it arrives. The scan job writes a page stream once and in order: the
// header, then the rows from the top, never changing a byte once written. The TIFF encoder and
// the JPEG and PNG of the codec list take rows in just that order, so they can encode the page
// on a thread of their own while the rows arrive. JPEG and PNG pages whose folder is known are
// written to their file as they are encoded (under a hidden name until the page is saved);
// otherwise, and for TIFF, when the page ends only the file is left to write. The file is the
// very one SavePageImage would write.
//
// All calls come from the thread that writes the stream (the scan worker), one page at a time.
class PageEncodeAhead {
public:
    // Begins when SavePageImage(stream, ..., saveType, colorMode, jobSaveType) would go to one
    // of these encoders, and the stream holds a top-down page's headers whose rows all fit in
    // the stream's memory (Capacity()); null otherwise (save the page as usual then). The
    // stream is pinned (its bytes stay in place) until this object goes: it must outlive this
    // object, and meanwhile nothing but appending may change it. `folder`: the folder the page
    // will be saved in, when known.
    // Whether a page of these arguments, begun with a folder, is encoded reading each row once,
    // so that its stream gives the memory of the rows read to the rows to come (a colour JPEG
    // or PNG page).
    static bool ReadsRowsOnce(int saveType, int colorMode, int jobSaveType);
    static std::unique_ptr<PageEncodeAhead> Begin(platform::MemStream* stream, int saveType,
                                                  int colorMode, int jobSaveType,
                                                  const std::string& folder = {});
    // Gives up an encoding that is not done, waits for its thread and unpins the stream.
    ~PageEncodeAhead();
    PageEncodeAhead(const PageEncodeAhead&) = delete;
    PageEncodeAhead& operator=(const PageEncodeAhead&) = delete;

    // The stream now holds its first `size` bytes: rows up to there may be encoded.
    void Written(std::size_t size);
    // The page is complete. When the encoding stands for SavePageImage(stream, targetPath,
    // saveType, colorMode, jobSaveType) - the same save, the same headers, every row there -
    // waits for it, writes the file and returns what SavePageImage would return; nullopt when
    // it does not (call SavePageImage then). Either way the encoding is over afterwards.
    std::optional<int> Save(const std::string& targetPath, int saveType, int colorMode,
                            int jobSaveType);

private:
    struct State;
    explicit PageEncodeAhead(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Writes the page as a complete one-page PDF 1.3 file at `targetPath`, with the invisible text
// layer of `text` when given (its words, and /Rotate when it is turned; a page without words
// is written as without it). 0 when the page was written, -1 otherwise (and then nothing is
// left at `targetPath`).
int WriteSinglePagePdf(platform::MemStream* pageStream, const std::string& targetPath,
                       const OcrPage* text = nullptr);

// Names the temporary metafile of a WMF save: a unique file in the private temporary folder,
// created empty, exclusively, with mode 0600. On success `*path` holds its full path and the
// caller owns the file (and removes it); on failure `*path` is left unchanged and false is
// returned.
bool GetTempEmfFileName(std::string* path);

} // namespace ostrada::output
