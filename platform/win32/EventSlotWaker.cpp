/*
 * Passes each wake and wait straight to the one event they share.
 */
#include "platform/win32/EventSlotWaker.h"

CEventSlotWaker::CEventSlotWaker() = default;

CEventSlotWaker::~CEventSlotWaker() = default;

void CEventSlotWaker::Wake() { event_.Set(); }

void CEventSlotWaker::Wait(std::uint32_t milliseconds) { event_.Wait(milliseconds); }
