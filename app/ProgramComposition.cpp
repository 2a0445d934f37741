#include "app/ProgramComposition.h"

#include <algorithm>
#include <cstdint>

#include "commands/CommandManager.h"
#include "directory/TrackerManager.h"
#include "directory/UpdateCheck.h"
#include "gui/Frontend.h"
#include "gui/LogImplWin32GUI.h"
#include "hotline/ChatCommandHook.h"
#include "hotline/HotlineServer.h"
#include "hotline/TransferRegistry.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/net/ServerManager.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/slots/SlotManager.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/TransferCredits.h"
#include "ns/transfer/TransferStatistics.h"
#include "services/ACLManager.h"
#include "services/AccountManager.h"
#include "services/AgreementManager.h"
#include "services/ChatManager.h"
#include "services/CreditsManager.h"
#include "services/IdleManager.h"
#include "services/NewsManager.h"
#include "services/Statistics.h"
#include "services/UserLookupService.h"
#include "tcl/TclBindManager.h"
#include "tcl/TclCommands.h"
#include "tcl/TclSlots.h"
#include "textservices/TclServ.h"
#include "textservices/TextServerKinds.h"

namespace UProgram {
namespace {

// The common start's managers, in their order: statistics, access lists,
// accounts, protocol servers with their kinds, agreement, commands, chat,
// news, options, then the Tcl slots, idle detection, trackers and the
// update check.
void InitManagers(const CDirectoryServices& services) {
    UStatistics::Init();
    UACLManager::Init();
    UAccountManager::Init();
    UServerManager::Init();
    hotline::RegisterServerKinds();
    textservices::RegisterServerKinds();
    UAgreementManager::Init();
    UCommandManager::Init();
    UChatManager::Init();
    UNewsManager::Init();
    UOptionsManager::Init();
    UTclSlots::Init();
    UIdleManager::Init();
    UTrackerManager::Init(services.listingService);
    UBuildNumber::Init(services.updateService, services.updateSchedule);
}

// After each reload of "options", in this order: download queue, throttle,
// idle detection, access lists.
void RegisterOptionsReaders() {
    UOptionsManager::AddOptionsReader(&UDownloadQueueManager::ReadOptions);
    UOptionsManager::AddOptionsReader(&UBandwidthThrottleManager::ReadOptions);
    UOptionsManager::AddOptionsReader(&UIdleManager::ReadOptions);
    UOptionsManager::AddOptionsReader(&UACLManager::ReadOptions);
}

// The transfer registry and the download queue count in the server statistics.
class CTransferStatisticsService : public UNS::CTransferStatistics {
public:
    void Increment(const std::string& name, std::int32_t amount) override {
        UStatistics::IncrementStatistic(name, amount);
    }
    void Decrement(const std::string& name, std::int32_t amount) override {
        UStatistics::DecrementStatistic(name, amount);
    }
};

// The file-transfer peers charge, credit and refund the accounts' credits.
class CTransferCreditsService : public UNS::CTransferCredits {
public:
    void ChargeDownload(std::uint32_t userSlotID, std::uint64_t bytes) override {
        try {
            UCreditsManager::ChargeDownload(userSlotID, Signed(bytes));
        } catch (const UCreditsManager::not_enough_credits&) {
            throw UNS::not_enough_credits();
        }
    }
    void Credit(std::uint32_t userSlotID, std::uint64_t bytes) override {
        UCreditsManager::Credit(userSlotID, Signed(bytes));
    }
    void RefundAccount(const std::string& accountClass, const std::string& login,
                       std::uint64_t bytes) override {
        UCreditsManager::RefundAccount(accountClass, login, Signed(bytes));
    }

private:
    // The counters are signed; no stream comes near the limit.
    static std::int64_t Signed(std::uint64_t bytes) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
    }
};

void InstallTransferServices() {
    // Transfer threads may still count at exit.
    static CProcessLifetime<CTransferStatisticsService> statistics;
    UNS::InstallTransferStatistics(statistics.Get());
    static CProcessLifetime<CTransferCreditsService> credits;
    UNS::InstallTransferCredits(credits.Get());
    USlotManager::AddDeleteSlotHook(&UDownloadQueueManager::RemoveSlot);
    USlotManager::AddDeleteSlotHook(&UHotline::DropUserTransfers);
}

// Chat lines typed with the command prefix run as text commands, plain
// lines as "say".
void InstallHotlineChatCommands() {
    UHotline::InstallChatCommandRunner([](std::uint32_t slotID, const std::string& text) {
        Cmd::CCommand::StringOutput output("\n");
        UCommandManager::ExecWithDefault(slotID, text, "say", output);
        return output.GetText();
    });
}

}  // namespace

void ComposeServer(const CDirectoryServices& services) {
    UKernel::CProgramHooks& hooks = UKernel::GetProgramHooks();
    hooks.createLogImpl.Add(&UKernel::Win32GUI::CreateLogImpl);
    hooks.startFrontend.Add(&UKernel::Win32GUI::StartFrontend);
    hooks.initManagers.Add([services] { InitManagers(services); });
    // The scripts that run next make their bindings and slots again.
    hooks.prepareInterp.Add(&PrepareTclInterp);
    UTclBindManager::InstallEventBindings();
    RegisterOptionsReaders();
    UACLManager::InstallConnectionScreen();
    UUserlist::InstallUserLookup();
    InstallTransferServices();
    InstallHotlineChatCommands();
    tclserv::InstallScriptCommands();
}

}  // namespace UProgram
