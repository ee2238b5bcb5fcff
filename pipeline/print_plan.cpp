// The print plan, read back from the job's rc copy and paperinfo.

#include "print_plan.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "qdfiletool.h"
#include "read_file.h"

namespace qdpipeline {

namespace {

constexpr size_t kMaxSmallFileBytes = 1u << 20;

// The settings library keeps one parameter table per process; jobs on
// other threads take turns with it.
std::mutex g_rcTableLock;

}  // namespace

int ReadPrintPlan(const std::string& rcPath, const std::string& paperInfoPath,
                  const JobMessages& messages, PrintPlan* pPlan) {
    *pPlan = PrintPlan();
    {
        std::lock_guard<std::mutex> lock(g_rcTableLock);
        ResetRcInfo();
        if (LoadRcFile(rcPath.c_str(), &g_RcInfo) != 0) {
            messages.Say(Severity::kError, "Settings: cannot read the job's settings");
            return 1;
        }
        const char* pszPaper = GetCurrentRcValue("PageSize", &g_RcInfo);
        const char* pszCollate = GetCurrentRcValue("Collate", &g_RcInfo);
        const char* pszDuplex = GetCurrentRcValue("QDDuplex", &g_RcInfo);
        const char* pszColor = GetCurrentRcValue("QDMonoColor", &g_RcInfo);
        pPlan->paper = pszPaper ? pszPaper : "";
        pPlan->copies = g_RcInfo.pParamTable[kCopies].nValue;
        pPlan->collate = pszCollate && strcmp(pszCollate, "ON") == 0;
        pPlan->duplex = pszDuplex && strcmp(pszDuplex, "None") != 0;
        pPlan->mono = pszColor && strcmp(pszColor, "Mono") == 0;
        ResetRcInfo();
    }

    std::string paperInfo;
    if (ReadWholeFile(paperInfoPath, kMaxSmallFileBytes, &paperInfo) != 0) {
        messages.Say(Severity::kError, "Settings: cannot read " + paperInfoPath);
        return 1;
    }
    if (pPlan->paper.empty() || FindRasterSize(paperInfo, pPlan->paper, &pPlan->raster) != 0) {
        messages.Say(Severity::kError,
                     "Settings: no raster size for paper " +
                         (pPlan->paper.empty() ? std::string("?") : pPlan->paper) + " in " +
                         paperInfoPath);
        return 1;
    }
    return 0;
}

void PlanPasses(PrintPlan* pPlan) {
    // pwgfilter prints every page once when Collate is ON, so collated
    // copies are whole passes over the document.
    if (pPlan->copies > 1) {
        if (pPlan->collate)
            pPlan->passes = pPlan->copies;
        else
            pPlan->copiesPerPage = pPlan->copies;
    }
}

}  // namespace qdpipeline
