#include "kernel/slots/SlotMessage.h"

CSlotMessage::CSlotMessage(std::uint32_t msg, std::uint32_t param, const std::string& data,
                           const Properties& properties)
    : msg(msg), param(param), data(data), properties(properties) {}

CSlotMessage::CSlotMessage(std::uint32_t msg, const std::string& data,
                           const Properties& properties)
    : CSlotMessage(msg, 0, data, properties) {}
