#pragma once

// Many small writes to one connection over 127.0.0.1, as a busy chat
// fans out to a user's connection.

#include "bench/BenchFigures.h"

namespace quorbench {

// One CTCPSocket::Write per message.
CFigures MeasureSocketPlainWrites(const CBenchCounts& counts);
// The same messages, counts.socketBatch to a CWriteBatch.
CFigures MeasureSocketBatchedWrites(const CBenchCounts& counts);

}  // namespace quorbench
