/*
 * Both constructors move their by-value arguments into the message; the shorter one delegates with
 * param 0, and object stays unset.
 */
#include "kernel/slots/SlotMessage.h"

#include <utility>

CSlotMessage::CSlotMessage(std::uint32_t msg, std::uint32_t param, std::string data, Properties properties)
    : msg(msg), param(param), data(std::move(data)), properties(std::move(properties)) {}

CSlotMessage::CSlotMessage(std::uint32_t msg, std::string data, Properties properties)
    : CSlotMessage(msg, 0, std::move(data), std::move(properties)) {}
