// quor_bench: speed figures of the slot, socket and file-transfer paths under Wine, to
// compare builds by hand. Prints every run of every figure, then medians.
//   quor_bench [--quick] [--repeat N] [roundtrip] [oneway] [fanout] [socket] [batched] [download] [upload]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/SlotBench.h"
#include "bench/SocketBench.h"
#include "bench/TransferBench.h"
#include "kernel/platform/KernelPlatform.h"

namespace {

using namespace quorbench;

// One row of the benchmark table. ParseOptions and Selected compare name with the command line;
// what is just the heading text that RunRepeated prints.
struct CBench {
    const char* name;
    const char* what;
    std::function<CFigures(const CBenchCounts&)> run;
};

// The table is built on the first call and its order is the order of the runs, whatever order the
// names have on the command line. A new row is at once accepted by ParseOptions and listed by
// Usage.
const std::vector<CBench>& Benches() {
    static const std::vector<CBench> benches = {
        {"roundtrip", "SendMessageAndWaitReply to a slot owner that answers", MeasureSlotRoundTrips},
        {"oneway", "SendMessage to an idle owner on CEventSlotWaker", MeasureSlotOneWay},
        {"fanout", "BroadcastMessageToType of chat lines to 'cli+' owners", MeasureSlotFanOut},
        {"socket", "64-byte messages over 127.0.0.1, one Write each", MeasureSocketPlainWrites},
        {"batched", "the same messages, grouped by CWriteBatch", MeasureSocketBatchedWrites},
        {"download", "a file read and sent by the transfer peer to 127.0.0.1", MeasureTransferDownload},
        {"upload", "a file received by the transfer peer from 127.0.0.1 and written", MeasureTransferUpload},
    };
    return benches;
}

// An empty only list means that no name was given, and Selected then takes every benchmark.
struct COptions {
    CBenchCounts counts;
    int repeat = 3;
    std::vector<std::string> only;
};

// Exits with 2, so a caller can tell bad arguments from a benchmark that failed, for which main
// returns 1.
[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: quor_bench [--quick] [--repeat N] [name...]\nnames:");
    for (const CBench& bench : Benches()) std::fprintf(stderr, " %s", bench.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

// Divides the message counts only, so 20000 round trips become 2000. The number of fan-out slots,
// the message size and the batch size stay, which keeps the shape of the load the same.
CBenchCounts Quick(CBenchCounts counts) {
    counts.roundTrips /= 10;
    counts.oneWayPosts /= 10;
    counts.fanOutMessages /= 10;
    counts.socketMessages /= 10;
    return counts;
}

// Whatever is not an option must be the exact name of a benchmark. A "--repeat" without a number
// after it falls through to the name check as well, and so ends in Usage.
COptions ParseOptions(int argc, char** argv) {
    COptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.counts = Quick(options.counts);
        } else if (argument == "--repeat" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so the check below refuses "--repeat x"
            // together with zero and negative counts.
            options.repeat = std::atoi(argv[++i]);
            if (options.repeat < 1) Usage();
        } else {
            bool known = false;
            for (const CBench& bench : Benches()) known = known || argument == bench.name;
            if (!known) Usage();
            options.only.push_back(argument);
        }
    }
    return options;
}

bool Selected(const COptions& options, const CBench& bench) {
    if (options.only.empty()) return true;
    for (const std::string& name : options.only)
        if (name == bench.name) return true;
    return false;
}

void PrintFigure(const char* prefix, const CFigure& figure) {
    std::printf("  %-8s %-34s %14.2f %s\n", prefix, figure.name.c_str(), figure.value,
                figure.unit.c_str());
}

// Prints each run as soon as it ends and keeps its figures for the medians. The flushes make the
// progress visible during long runs, also when the output goes to a pipe.
void RunRepeated(const CBench& bench, const COptions& options) {
    std::printf("%s: %s\n", bench.name, bench.what);
    std::fflush(stdout);
    std::vector<CFigures> runs;
    for (int run = 1; run <= options.repeat; ++run) {
        runs.push_back(bench.run(options.counts));
        for (const CFigure& figure : runs.back())
            PrintFigure(("run " + std::to_string(run)).c_str(), figure);
        std::fflush(stdout);
    }
    // Figures are paired by index, so a benchmark must return the same figures in the same order
    // on each run. ParseOptions keeps repeat at 1 or more, so front() exists. Runs of 12, 10 and
    // 11 give a median of 11.
    for (std::size_t i = 0; i < runs.front().size(); ++i) {
        std::vector<double> values;
        for (const CFigures& figures : runs) values.push_back(figures[i].value);
        PrintFigure("median", {runs.front()[i].name, Median(values), runs.front()[i].unit});
    }
    std::fflush(stdout);
}

void PrintCounts(const CBenchCounts& counts) {
    std::printf("counts: %zu round trips, %zu one-way posts, %zu messages to %zu slots, "
                "%zu socket messages of %zu bytes (%zu to a batch)\n",
                counts.roundTrips, counts.oneWayPosts, counts.fanOutMessages, counts.fanOutSlots,
                counts.socketMessages, counts.socketMessageSize, counts.socketBatch);
}

}  // namespace

int main(int argc, char** argv) {
    const COptions options = ParseOptions(argc, argv);
    // The first exception ends the program: the benchmarks after the failing one do not run,
    // though the figures already printed stand.
    try {
        UKernel::Win32::Startup(argc, argv);
        PrintCounts(options.counts);
        for (const CBench& bench : Benches())
            if (Selected(options, bench)) RunRepeated(bench, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quor_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
