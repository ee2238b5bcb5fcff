// The job path: raster callbacks write PPM pages into pwgfilter; PDF and
// PostScript go through Ghostscript into pwgfilter.
//
// Copies, the turning of back sides and the grey conversion of mono jobs
// are pwgfilter's: PAPPL is told to print one copy, sends back sides
// unturned and hands grey lines over as grey, which are widened to RGB.

#include "raster_job.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <memory>
#include <string>

#include "driver/app_printers.h"
#include "fences/document_arrival.h"
#include "image_size.h"
#include "job_run.h"
#include "pipe_lend.h"
#include "qd_resources.h"
#include "raster_lines.h"

namespace {

// Pages go to pwgfilter in blocks of at least this size.
constexpr size_t kWriteBlock = 1u << 20;

// A raster job in progress: pages of the paper's raster size, whatever
// size PAPPL's pages have, so pwgfilter's stream never goes out of step.
//
// The pages are a gigabyte per ten A4 pages, so a full block is lent to the
// pipe (vmsplice) instead of copied into it. Two page-aligned blocks take
// turns: a flushed block spans at least as many pages as the pipe has
// slots, so once one block is wholly in the pipe, nothing of the other is
// left there and it may be filled again.
struct RasterJob {
    std::unique_ptr<JobRun> run;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lines = 0;       // lines of the page in hand already written
    uint32_t received = 0;    // lines of the page in hand PAPPL handed over
    unsigned pageNumber = 0;  // the page in hand, from 1
    bool failed = false;
    bool incomplete = false;  // the document ended before its page in hand
    bool skipping = false;    // the page in hand is outside page-ranges
    UniqueBlock blocks[2];
    size_t blockBytes = 0;
    int current = 0;
    size_t used = 0;
    bool lend = false;

    bool Allocate(size_t bytes) {
        const long page = sysconf(_SC_PAGESIZE);
        const size_t align = page > 0 ? static_cast<size_t>(page) : 4096;
        for (UniqueBlock& block : blocks) {
            void* p = nullptr;
            if (posix_memalign(&p, align, bytes) != 0) return false;
            block.reset(static_cast<uint8_t*>(p));
        }
        blockBytes = bytes;
        return true;
    }

    // Lending is safe only when a block outlasts what the pipe can hold.
    void ChooseLending() {
        const int pipeBytes = fcntl(run->Job().FilterInputFd(), F_GETPIPE_SZ);
        lend = pipeBytes > 0 && static_cast<size_t>(pipeBytes) <= kWriteBlock;
    }

    uint8_t* Data() { return blocks[current].get(); }

    // Hands the used part of the block to pwgfilter; a kernel that cannot
    // lend pages gets copies from then on. The first failure is reported.
    bool Flush() {
        const int fd = run->Job().FilterInputFd();
        size_t done = 0;
        while (!failed && done < used) {
            errno = 0;
            const ssize_t n = LendToPipe(fd, Data() + done, used - done, &lend);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                run->PagesRefused(n < 0 ? errno : 0);
            } else {
                done += static_cast<size_t>(n);
            }
        }
        used = 0;
        current = 1 - current;
        return !failed;
    }

    uint8_t* Room(size_t size) {
        if (blockBytes - used < size && !Flush()) return nullptr;
        uint8_t* p = Data() + used;
        used += size;
        return p;
    }

    bool Put(const std::string& text) {
        uint8_t* p = Room(text.size());
        if (p) memcpy(p, text.data(), text.size());
        return p != nullptr;
    }

    bool BlankLinesTo(uint32_t end) {
        const size_t bytes = static_cast<size_t>(width) * 3;
        for (; lines < end && lines < height; ++lines) {
            uint8_t* p = Room(bytes);
            if (!p) return false;
            memset(p, 0xff, bytes);
        }
        return true;
    }
};

RasterJob* JobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

void EndRaster(pappl_job_t* job) {
    delete JobOf(job);
    papplJobSetData(job, nullptr);
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    std::unique_ptr<RasterJob> raster(new RasterJob);
    raster->run.reset(new JobRun(job, device));
    if (!raster->run->TakeDevice() || !raster->run->Prepare(options)) return false;
    const qdpipeline::PrintPlan& plan = raster->run->Plan();
    raster->width = static_cast<uint32_t>(plan.raster.width);
    raster->height = static_cast<uint32_t>(plan.raster.height);
    // pwgfilter prints the copies; PAPPL's image filters would repeat
    // every page once per copy.
    options->copies = 1;
    if (!raster->Allocate(kWriteBlock + static_cast<size_t>(raster->width) * 3)) return false;
    if (raster->run->Job().StartFilter(plan, raster->run->Identity(), raster->run->Output()) != 0)
        return false;
    raster->ChooseLending();
    papplJobSetData(job, raster.release());
    return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    RasterJob* raster = JobOf(job);
    if (!raster || raster->failed) return false;
    raster->pageNumber = page;
    raster->received = 0;
    // PAPPL hands over every page of a raster document, page-ranges or not.
    raster->skipping = page < options->first_page || page > options->last_page;
    if (raster->skipping) return true;
    if (LineFormatOf(options->header.cupsBitsPerPixel, options->header.cupsColorSpace) ==
        LineFormat::kUnsupported) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "Raster pages with %u bits per pixel in colour space %u cannot be printed.",
                    options->header.cupsBitsPerPixel, options->header.cupsColorSpace);
        raster->failed = true;
        return false;
    }
    raster->lines = 0;
    return raster->Put(PpmHeader(raster->width, raster->height));
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned y,
               const unsigned char* line) {
    RasterJob* raster = JobOf(job);
    if (!raster || raster->failed) return false;
    if (raster->run->Cancelled()) return false;
    if (y >= raster->received) raster->received = y + 1;
    if (raster->skipping || y >= raster->height) return true;
    if (!raster->BlankLinesTo(y)) return false;
    uint8_t* p = raster->Room(static_cast<size_t>(raster->width) * 3);
    if (!p) return false;
    LineToRgb(LineFormatOf(options->header.cupsBitsPerPixel, options->header.cupsColorSpace), line,
              options->header.cupsWidth, p, raster->width);
    raster->lines = y + 1;
    return true;
}

// A raster page ends short of its header's height only when its document
// ended before the page did: its upload was cut off, or the document
// itself is shorter than its page header says. PAPPL 1.3.1 then passes
// over the missing lines (document_arrival.h); the page is never printed.
bool RefuseShortPage(pappl_job_t* job, RasterJob* raster, uint32_t height) {
    FailIncompleteDocument(job, "page " + std::to_string(raster->pageNumber) + " ended after " +
                                    std::to_string(raster->received) + " of its " +
                                    std::to_string(height) + " lines.");
    raster->failed = raster->incomplete = true;
    return false;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    RasterJob* raster = JobOf(job);
    if (!raster || raster->failed) return false;
    if (!raster->run->Cancelled() && raster->received < options->header.cupsHeight)
        return RefuseShortPage(job, raster, options->header.cupsHeight);
    if (raster->skipping) return true;
    // A page cut short by a cancel still ends whole, so pwgfilter sees
    // complete pages only.
    return raster->BlankLinesTo(raster->height);
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    RasterJob* raster = JobOf(job);
    if (!raster) return false;
    // A streamed document that ended after a whole page: the pages that
    // came print whole, but the job is not complete.
    const bool endedEarly = !raster->incomplete && !raster->run->Cancelled() && StreamEndedEarly();
    if (endedEarly)
        FailIncompleteDocument(
            job, "the upload ended after page " + std::to_string(raster->pageNumber) + ".");
    if (raster->incomplete) {
        // pwgfilter ends the printer's job at once, as on a cancel, so the
        // lines of a page in hand never reach the printer.
        // The job fails whatever their statuses say; each reports its own
        // failure.
        raster->run->Job().Cancel();
        raster->run->Job().FinishFilter();
        raster->run->FinishOutput();
        EndRaster(job);
        return false;
    }
    bool ok = raster->Flush();
    if (raster->run->Cancelled()) raster->run->Job().Cancel();
    ok = raster->run->Job().FinishFilter() == 0 && ok;
    ok = raster->run->FinishOutput() && ok;
    const bool cancelled = raster->run->Cancelled();
    EndRaster(job);
    return (ok || cancelled) && !endedEarly;
}

// PDF and PostScript: Ghostscript renders at the paper's raster size into
// pwgfilter.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void*) {
    if (RefuseIncompleteDocument(job)) return false;
    JobRun run(job, device);
    if (!run.TakeDevice()) return false;
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, true);
    const bool prepared = run.Prepare(options);
    papplJobDeletePrintOptions(options);
    if (!prepared) return false;
    const char* pszFile = papplJobGetFilename(job);
    const int status = run.Job().PrintDocument(
        pszFile ? pszFile : "", run.Plan(), run.Identity(), run.Output(),
        [job](uint32_t, int32_t) { papplJobSetImpressionsCompleted(job, 1); });
    const bool written = run.FinishOutput();
    return (status == 0 && written) || run.Cancelled();
}

// The largest paper of every printer, in pixels at 600 dpi.
ImageSize LargestPaper() {
    ImageSize largest;
    for (const AppPrinter& printer : AppPrinters())
        for (const PaperName& paper : printer.papers) {
            const uint32_t width = static_cast<uint32_t>(paper.width) * 600 / 2540;
            const uint32_t length = static_cast<uint32_t>(paper.length) * 600 / 2540;
            if (static_cast<uint64_t>(width) * length >
                static_cast<uint64_t>(largest.width) * largest.height)
                largest = {width, length};
        }
    return largest;
}

// PAPPL's own image filters (job-filter.c), which PrintImage hands an
// image to once its size is known to fit.
extern "C" bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data);
extern "C" bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data);

// JPEG and PNG: the size the header claims is checked before PAPPL decodes
// the whole image into memory, so an image no paper can take fails at once.
bool PrintImage(pappl_job_t* job, pappl_device_t* device, void* data) {
    if (RefuseIncompleteDocument(job)) return false;
    const char* pszFile = papplJobGetFilename(job);
    uint8_t header[65536];
    size_t nRead = 0;
    if (UniqueFd fd{pszFile ? open(pszFile, O_RDONLY | O_CLOEXEC) : -1}) {
        const ssize_t n = read(fd.get(), header, sizeof header);
        nRead = n > 0 ? static_cast<size_t>(n) : 0;
    }
    ImageSize size;
    const char* pszWhy = nullptr;
    char szWhy[160];
    if (ReadImageSize(header, nRead, &size) != 0) {
        pszWhy = "The image's header cannot be read.";
    } else if (!ImageFitsPaper(size, LargestPaper())) {
        snprintf(szWhy, sizeof szWhy, "The image is %u x %u pixels, too large to print.",
                 size.width, size.height);
        pszWhy = szWhy;
    }
    if (pszWhy) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", pszWhy);
        papplJobSetMessage(job, "%s", pszWhy);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    return data == nullptr ? _papplJobFilterJPEG(job, device, nullptr)
                           : _papplJobFilterPNG(job, device, nullptr);
}

}  // namespace

void SetRasterCallbacks(pappl_pr_driver_data_t* data) {
    data->rstartjob_cb = StartJob;
    data->rendjob_cb = EndJob;
    data->rstartpage_cb = StartPage;
    data->rendpage_cb = EndPage;
    data->rwriteline_cb = WriteLine;
}

void AddJobFilters(pappl_system_t* system) {
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PrintDocument, nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", PrintDocument,
                             nullptr);
    // PAPPL looks for a filter to the driver's format first.
    static char png;
    papplSystemAddMIMEFilter(system, "image/jpeg", "application/octet-stream", PrintImage, nullptr);
    papplSystemAddMIMEFilter(system, "image/png", "application/octet-stream", PrintImage, &png);
}
