// Folder downloads and uploads on a file-transfer connection. Until they
// are served, a folder transfer fails, and the user is told so.

#include <stdexcept>

#include "hotline/HotlineTransfer.h"
#include "kernel/log/Check.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr char kNotServed[] = "Folder transfers are not served on this server yet";

}  // namespace

void SendFolder(CTransferConnection&, UNS::CFolder&) { Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNotServed); }

void ReceiveFolder(CTransferConnection&) { Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNotServed); }

}  // namespace UHotline
