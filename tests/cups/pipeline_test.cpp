// The job pipeline as the Printer Application uses it: settings applied to
// a private rc copy, PPM pages written straight into pwgfilter while its
// output is pumped to the host's sink, messages to the host's sink (with
// pwgfilter's own reason last when it fails), and a cancel from another
// thread, with nothing left in the job directory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fd_write.h"
#include "print_job.h"
#include "pwgdecode.h"
#include "rcsetup_printer.h"
#include "test_support.h"

namespace {

using qdpipeline::FilterOutput;
using qdpipeline::PrintJob;
using qdpipeline::PrintPlan;
using qdpipeline::Severity;

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        QD_REQUIRE_SPAWN();
        signal(SIGPIPE, SIG_IGN);
        std::string rc = qdtest::ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600rc");
        rc.replace(rc.find("[qdcolor600]"), 12, "[" + m_printer.name() + "]");
        m_printer.WriteFunc(qdtest::ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600func"));
        m_printer.WriteRc(rc);
        for (const char* file : {"paperinfo", "ImagingArea", "PaperDimension"})
            qdtest::WriteFile(m_printer.infDir() + "/" + file,
                              qdtest::ReadFile(std::string(QD_EXAMPLE_DIR "/") + file));
        const std::string bin = m_printer.tempDir().path();
        qdtest::WriteFile(bin + "/pwgfilter", qdtest::ReadFile(QD_PWGFILTER_PATH));
        ASSERT_EQ(chmod((bin + "/pwgfilter").c_str(), 0755), 0);
        m_setup.printerName = m_printer.name();
        m_setup.binDir = bin;
    }

    qdpipeline::MessageSink Collect() {
        return [this](Severity severity, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_messages.push_back((severity == Severity::kError     ? "E "
                                  : severity == Severity::kWarning ? "W "
                                  : severity == Severity::kInfo    ? "I "
                                                                   : "D ") +
                                 text);
        };
    }

    FilterOutput Sink() {
        FilterOutput output;
        output.sink = [this](const uint8_t* pData, size_t size) {
            m_output.append(reinterpret_cast<const char*>(pData), size);
            return true;
        };
        return output;
    }

    // Starts pwgfilter with a file-size limit of nBytes, which it inherits:
    // its writes past the limit fail instead of ending it.
    int StartFilterWithFileSizeLimit(PrintJob* pJob, const PrintPlan& plan, rlim_t nBytes) {
        struct rlimit saved;
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return -1;
        const struct rlimit limit = {nBytes, saved.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -1;
        void (*pfnSavedXfsz)(int) = signal(SIGXFSZ, SIG_IGN);
        const int started = pJob->StartFilter(plan, {}, Sink());
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, pfnSavedXfsz);
        return started;
    }

    // The job's errors and warnings, in order.
    std::vector<std::string> Problems() {
        std::vector<std::string> problems;
        for (const std::string& message : m_messages)
            if (message[0] == 'E' || message[0] == 'W') problems.push_back(message);
        return problems;
    }

    qdtest::TestPrinter m_printer{"pipe"};
    qdtest::TempDir m_tmp;
    qdpipeline::PrinterSetup m_setup;
    std::mutex m_lock;
    std::vector<std::string> m_messages;
    std::string m_output;
};

std::string PpmPage(const RasterSize& size, uint8_t value) {
    std::string page =
        "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    page.append(static_cast<size_t>(size.width) * size.height * 3, static_cast<char>(value));
    return page;
}

bool WriteAll(int fd, const std::string& data) {
    return ::WriteAll(fd, data.data(), data.size()) == 0;
}

TEST_F(Pipeline, PrintsPagesTheHostWritesWithTheJobsSettingsIntoItsSink) {
    PrintJob job(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(job.Begin(m_tmp.path()), 0);
    ASSERT_EQ(job.ApplySettings(
                  {{"PageSize", "-pt", {{"Qd3x5", "Qd3x5", "job"}}, true},
                   {"MediaType", "-md", {{"Nope", "Nope", "job"}, {"Thick", "Thick", "default"}}},
                   {"copies", "-copies", {{"2", "2", "job"}}, true}}),
              0);
    PrintPlan plan;
    ASSERT_EQ(job.ReadPlan(&plan), 0);
    EXPECT_EQ(plan.paper, "Qd3x5");
    EXPECT_EQ(plan.raster.width, 1800);
    EXPECT_EQ(plan.copiesPerPage, 2);

    qdpipeline::JobIdentity who{"alice", "Report\x1b", false, ""};
    ASSERT_EQ(job.StartFilter(plan, who, Sink()), 0);
    // Two whole pages through a pipe far smaller than one: the pump must
    // drain the output while the host writes.
    ASSERT_TRUE(WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 0)));
    ASSERT_TRUE(WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 255)));
    ASSERT_EQ(job.FinishFilter(), 0);

    PwgJob printed;
    DecodeError error;
    ASSERT_TRUE(DecodeJob(reinterpret_cast<const uint8_t*>(m_output.data()), m_output.size(),
                          &printed, &error))
        << error.message;
    EXPECT_EQ(printed.pages.size(), 4u);  // two copies each, uncollated
    bool thick = false, title = false;
    for (const std::string& line : printed.pjlLines) {
        thick = thick || line == "@PJL SET MEDIATYPE=THICK";
        title = title || line == "@PJL SET JOBNAME=\"Report\"";
    }
    EXPECT_TRUE(thick);
    EXPECT_TRUE(title);
    // rcsetup's own line comes with the job's messages, before the warning
    // it led to; pwgfilter's INFO: line with its severity.
    ASSERT_GE(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0], "D Error: -md Nope :invalid option !!");
    EXPECT_EQ(m_messages[1], "W Ignoring MediaType=Nope (job): the printer does not accept it");
    EXPECT_EQ(m_messages.back(), "I The printer is ready to print.");
}

// A copy file that does not fit (here a file-size limit pwgfilter inherits)
// fails the job with pwgfilter's own reason as its last problem, nothing of
// the pipeline's after it; every page still reaches the sink once, whole.
TEST_F(Pipeline, CopiesThatDoNotFitFailTheJobWithPwgfiltersReasonLast) {
    PrintJob job(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(job.Begin(m_tmp.path()), 0);
    ASSERT_EQ(job.ApplySettings({{"PageSize", "-pt", {{"Qd3x5", "Qd3x5", "job"}}, true},
                                 {"copies", "-copies", {{"2", "2", "job"}}, true}}),
              0);
    PrintPlan plan;
    ASSERT_EQ(job.ReadPlan(&plan), 0);

    ASSERT_EQ(StartFilterWithFileSizeLimit(&job, plan, 1000000), 0);
    ASSERT_TRUE(WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 0)));
    ASSERT_TRUE(WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 255)));
    EXPECT_EQ(job.FinishFilter(), 1);

    PwgJob printed;
    DecodeError error;
    ASSERT_TRUE(DecodeJob(reinterpret_cast<const uint8_t*>(m_output.data()), m_output.size(),
                          &printed, &error))
        << error.message;
    EXPECT_EQ(printed.pages.size(), 2u);
    EXPECT_EQ(Problems(),
              (std::vector<std::string>{
                  "E Writing raster data to temporary file failed,just ONE copy will be "
                  "printed!",
                  "E Printed 1 copy of 2 of pages 1 to 2: the copy file of page 1 needs "
                  "16.2 MB, more than the file-size limit of 1.0 MB"}));
}

// A page whose spool file does not fit ends the job before it: pwgfilter
// takes no more pages, and its reason stays the last problem.
TEST_F(Pipeline, APageThatCannotBeSpooledEndsTheJobWithPwgfiltersReasonLast) {
    PrintJob job(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(job.Begin(m_tmp.path()), 0);
    ASSERT_EQ(job.ApplySettings({{"PageSize", "-pt", {{"Qd3x5", "Qd3x5", "job"}}, true}}), 0);
    PrintPlan plan;
    ASSERT_EQ(job.ReadPlan(&plan), 0);

    ASSERT_EQ(StartFilterWithFileSizeLimit(&job, plan, 1000), 0);
    // The second page may find pwgfilter gone.
    ASSERT_TRUE(WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 0)));
    WriteAll(job.FilterInputFd(), PpmPage(plan.raster, 255));
    EXPECT_EQ(job.FinishFilter(), 1);

    PwgJob printed;
    DecodeError error;
    ASSERT_TRUE(DecodeJob(reinterpret_cast<const uint8_t*>(m_output.data()), m_output.size(),
                          &printed, &error))
        << error.message;
    EXPECT_TRUE(printed.pages.empty());
    EXPECT_EQ(Problems(),
              (std::vector<std::string>{
                  "E The job ends before page 1: its spool file needs 2.5 kB, more than "
                  "the file-size limit of 1.0 kB"}));
}

// Settings the printer all accepts are set together; the job's rc file
// must be the one that setting them one by one makes.
TEST_F(Pipeline, SetsAcceptedSettingsAsOneRunPerSettingWould) {
    const std::vector<qdpipeline::SettingStep> steps = {
        {"PageSize", "-pt", {{"Letter", "Letter", "job"}}, true},
        {"MediaType", "-md", {{"Thick", "Thick", "job"}, {"Plain", "Plain", "default"}}},
        {"Duplex", "-duplex", {{"DuplexTumble", "DuplexTumble", "job"}}},
        {"copies", "-copies", {{"3", "3", "job"}}, true},
        {"Collate", "-collate", {{"ON", "True", "job"}}}};
    PrintJob together(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(together.Begin(m_tmp.path()), 0);
    ASSERT_EQ(together.ApplySettings(steps), 0);
    PrintJob oneByOne(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(oneByOne.Begin(m_tmp.path()), 0);
    for (const qdpipeline::SettingStep& step : steps) ASSERT_EQ(oneByOne.ApplySettings({step}), 0);

    const std::string rc = qdtest::ReadFile(together.RcPath());
    EXPECT_EQ(rc, qdtest::ReadFile(oneByOne.RcPath()));
    EXPECT_NE(rc, qdtest::ReadFile(m_printer.infDir() + "/qd" + m_printer.name() + "rc"));
    EXPECT_TRUE(m_messages.empty()) << m_messages[0];
    PrintPlan plan;
    ASSERT_EQ(together.ReadPlan(&plan), 0);
    EXPECT_EQ(plan.paper, "Letter");
    EXPECT_TRUE(plan.duplex);
    EXPECT_EQ(plan.passes, 3);
}

TEST_F(Pipeline, RefusesARequiredSettingWithAnErrorNamingIt) {
    PrintJob job(m_setup, Collect(), qdpipeline::ChildLines::kToSink);
    ASSERT_EQ(job.Begin(m_tmp.path()), 0);
    EXPECT_EQ(job.ApplySettings({{"copies", "-copies", {{"1000", "1000", "job option"}}, true}}),
              1);
    EXPECT_EQ(m_messages, (std::vector<std::string>{
                              "D Error: -copies 1000 :out of setting range !!",
                              "E Settings: the printer does not accept copies=1000 (job option)"}));
}

TEST_F(Pipeline, ACancelFromAnotherThreadEndsTheJobAndLeavesNothing) {
    {
        PrintJob job(m_setup, Collect());
        ASSERT_EQ(job.Begin(m_tmp.path()), 0);
        PrintPlan plan;
        ASSERT_EQ(job.ReadPlan(&plan), 0);
        ASSERT_EQ(job.StartFilter(plan, {}, Sink()), 0);
        const std::string page = PpmPage(plan.raster, 128);
        ASSERT_TRUE(WriteAll(job.FilterInputFd(), page));
        std::thread canceller([&job]() { job.Cancel(); });
        canceller.join();
        // Writing on after the cancel fails rather than blocking for good.
        WriteAll(job.FilterInputFd(), page);
        EXPECT_EQ(job.FinishFilter(), 0);
        EXPECT_TRUE(job.Cancelled());
    }
    EXPECT_TRUE(qdtest::ListDir(m_tmp.path()).empty());
}

}  // namespace
