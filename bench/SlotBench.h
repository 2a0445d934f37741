#pragma once

// Slot message delivery between threads, as the server's threads use it.

#include "bench/BenchFigures.h"

namespace quorbench {

// SendMessageAndWaitReply to a slot whose owner answers with Pulse.
CFigures MeasureSlotRoundTrips(const CBenchCounts& counts);
// SendMessage to an idle owner, one at a time: post until the owner holds it.
CFigures MeasureSlotOneWay(const CBenchCounts& counts);
// BroadcastMessageToType of chat lines to many owners at once.
CFigures MeasureSlotFanOut(const CBenchCounts& counts);

}  // namespace quorbench
