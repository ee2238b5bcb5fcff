// Ghostscript into pwgfilter, and what its messages say about the pages.

#include "ghostscript_pass.h"

#include <errno.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "child_process.h"
#include "job_dir.h"
#include "page_marks.h"
#include "page_scaling.h"
#include "read_ahead.h"

namespace qdpipeline {

namespace {

// Ghostscript writes its pages through the stdio buffer of its standard
// output, which glibc sizes by the pipe's block size, 4096 bytes: a 600 dpi
// A4 page took some 14 000 writes, each waking the read-ahead, and moving
// 36 such pages cost more CPU than drawing them (Ghostscript 10.0, glibc
// 2.36). coreutils' stdbuf gives that stream a 1 MiB buffer; Ghostscript
// still flushes it at every page end. Without stdbuf it runs as it is.
constexpr char kRenderBuffer[] = "1048576";

// What Ghostscript (10.0) says of a page it could not draw and leaves out.
constexpr char kRenderPageLeftOut[] = "page will be missing in the output";

std::vector<std::string> RenderCommandStart() {
    if (FindInPath("stdbuf").empty()) return {};
    return {"stdbuf", "-o", kRenderBuffer};
}

// Ghostscript keeps the bands of a large page in files in TMPDIR: when
// that directory has less room than a page, a failed render most likely
// ran out of it, which the message then says.
std::string LowTempRoom(const std::string& dir, size_t pageBytes) {
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return "";
    const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (freeBytes >= pageBytes) return "";
    char megabytes[32];
    snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(freeBytes) / 1e6);
    return "; " + dir + ", where it keeps its temporary files, has only " + megabytes + " MB free";
}

std::string InputArgument(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// Reads Ghostscript's messages to their end: each page mark is reported
// through pageMarked, every other line goes to onLine. Read to the end
// even after a cancel, so Ghostscript never blocks on a full pipe.
void ReadRenderMessages(int fromFd, const std::function<void()>& pageMarked,
                        const std::function<void(const std::string&)>& onLine) {
    PageMarkReader reader;
    LineSplitter lines(onLine);
    std::vector<char> buffer(kCopyBufferBytes);
    std::string text;
    for (;;) {
        const ssize_t n = read(fromFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        text.clear();
        if (n <= 0) {
            reader.Finish(&text);
            lines.Feed(text.data(), text.size());
            lines.Finish();
            return;
        }
        const uint32_t found = reader.Feed(buffer.data(), static_cast<size_t>(n), &text);
        lines.Feed(text.data(), text.size());
        for (uint32_t i = 0; i < found; ++i) pageMarked();
    }
}

}  // namespace

int RunGhostscriptPass(const std::string& documentPath, const PrintPlan& plan, FilterRun& filter,
                       JobChildren& children, const JobMessages& messages, const PageSink& pages,
                       uint32_t* pPageNumber) {
    Pipe renderLines;
    if (MakePipe(&renderLines) != 0) {
        messages.Say(Severity::kError, "Job: cannot create a pipe");
        return 1;
    }
    if (filter.Start() != 0) return 1;

    // Ghostscript's pages reach pwgfilter through the read-ahead; only its
    // messages come here.
    ReadAhead readAhead;
    const size_t pageBytes =
        static_cast<size_t>(plan.raster.width) * static_cast<size_t>(plan.raster.height) * 3;
    ChildLaunch render;
    const std::string size =
        std::to_string(plan.raster.width) + "x" + std::to_string(plan.raster.height);
    render.argv = RenderCommandStart();
    render.argv.insert(render.argv.end(),
                       {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
                        "-g" + size, "-dFIXEDMEDIA"});
    const bool placed = IsScalingMode(plan.scaling);
    if (!placed) render.argv.insert(render.argv.end(), {"-dPDFFitPage", "-dPSFitPage"});
    render.argv.insert(render.argv.end(), {"-sstdout=%stderr", "-sOutputFile=%stdout"});
    const bool pdfLoop = placed && IsPdfFile(documentPath);
    if (pdfLoop) {
        // Our page loop reads the file itself and chooses the pages.
        render.argv.push_back("--permit-file-read=" + documentPath);
    } else {
        if (plan.firstPage > 1)
            render.argv.push_back("-dFirstPage=" + std::to_string(plan.firstPage));
        if (plan.lastPage > 0) render.argv.push_back("-dLastPage=" + std::to_string(plan.lastPage));
    }
    render.argv.insert(render.argv.end(), {"-c", PageMarkPrologue()});
    if (placed) render.argv.push_back(ScalingPrologue(plan.scaling));
    if (pdfLoop)
        render.argv.push_back(PdfPagesProgram(documentPath, plan.firstPage, plan.lastPage));
    else
        render.argv.insert(render.argv.end(), {"-f", InputArgument(documentPath)});
    render.stdoutFd = readAhead.Open(filter.TakeInput(), pageBytes, children.CancelFlag());
    render.stderrFd = renderLines.writeEnd.get();
    const pid_t renderPid = children.Launch(render, JobChildren::kRender);
    readAhead.Launched();
    renderLines.writeEnd.reset();

    // Mark N + 1 means page N is wholly on its way to pwgfilter (in its
    // input or the read-ahead).
    const auto pageDone = [&]() {
        ++*pPageNumber;
        if (pages) pages(*pPageNumber, plan.copiesPerPage);
    };
    uint32_t marks = 0;
    // Ghostscript leaves out a page it cannot draw (such as when its band
    // files find no room), says so and still ends well.
    uint32_t pagesLeftOut = 0;
    if (renderPid > 0) {
        ReadRenderMessages(
            renderLines.readEnd.get(),
            [&]() {
                if (++marks > 1) pageDone();
            },
            [&messages, &pagesLeftOut](const std::string& line) {
                if (line.find(kRenderPageLeftOut) != std::string::npos) ++pagesLeftOut;
                messages.ChildSaid(line, false);
            });
    }
    renderLines.readEnd.reset();
    const int renderStatus = renderPid > 0 ? children.Reap(renderPid, JobChildren::kRender) : -1;
    readAhead.Finish();
    // Ghostscript has ended well: its last page has been written too.
    if (renderStatus == 0 && marks > 0) pageDone();
    const int filterStatus = filter.End();
    if (filterStatus == FilterRun::kOutputRefused) return 1;

    if (renderPid < 0) {
        messages.Say(Severity::kError, "Rendering: cannot start Ghostscript (gs)");
        return 1;
    }
    if (children.Cancelled()) return 0;
    // pwgfilter that ended the job on a failure of its own (a page that did
    // not fit its disk, a signal) stopped reading: what Ghostscript met
    // then is the consequence, not the cause.
    if (filterStatus == FilterRun::kPagesMissing || filterStatus > 128)
        return FilterFailed(filterStatus, messages);
    // Ghostscript ended by a broken pipe failed because pwgfilter did.
    const bool renderFailed = renderStatus != 0 && renderStatus != 128 + SIGPIPE;
    if (renderFailed) {
        messages.Say(Severity::kError,
                     "Rendering: Ghostscript could not render the document (status " +
                         std::to_string(renderStatus) + ")" + LowTempRoom(TmpBase(""), pageBytes));
        return 1;
    }
    if (marks == 0) {
        messages.Say(Severity::kError, "Rendering: Ghostscript found no page in the document");
        return 1;
    }
    if (filterStatus != 0) return FilterFailed(filterStatus, messages);
    if (pagesLeftOut > 0) {
        messages.Say(Severity::kError,
                     "Rendering: Ghostscript could not draw " + std::to_string(pagesLeftOut) +
                         " page(s) of the document" + LowTempRoom(TmpBase(""), pageBytes));
        return 1;
    }
    // pwgfilter ended well but stopped reading before Ghostscript's last
    // page: those pages were never printed.
    if (renderStatus == 128 + SIGPIPE) {
        messages.Say(Severity::kError,
                     "Filter: pwgfilter stopped taking pages before the document's end");
        return 1;
    }
    return 0;
}

}  // namespace qdpipeline
