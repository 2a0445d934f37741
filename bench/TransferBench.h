#pragma once

// Whole files through the file-transfer peer over 127.0.0.1: a download
// read from disk and sent, an upload received and written to disk.

#include "bench/BenchFigures.h"

namespace quorbench {

CFigures MeasureTransferDownload(const CBenchCounts& counts);
CFigures MeasureTransferUpload(const CBenchCounts& counts);

}  // namespace quorbench
