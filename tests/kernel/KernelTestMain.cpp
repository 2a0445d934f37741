#include <gtest/gtest.h>

#include <vector>

#include <tcl.h>

#include "tests/support/LogRecorder.h"
#include "kernel/log/Log.h"

// What the log wrote around the creation of its sink; LogTest checks it.
std::vector<quortest::LogRecord> gLogAroundSinkCreation;

int main(int argc, char** argv) {
    // As the kernel does first: threads free their Tcl data when they end.
    Tcl_FindExecutable(nullptr);
    // No sink yet: these are only counted.
    ULog::LogInfo("before the sink 1");
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelNone, "kernel", "level none is not counted");
    ULog::LogUser(ULog::kLevelDebug, "main", "before the sink 2");
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelCrit, "kernel", "before the sink 3");
    quortest::LogRecorder& recorder = quortest::LogRecorder::Get();
    ULog::AddRule("*", "*", "startup");
    ULog::LogInfo("first after the sink");
    ULog::LogInfo("second after the sink");
    gLogAroundSinkCreation = recorder.Records();
    ULog::ClearRules();
    recorder.Clear();

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
