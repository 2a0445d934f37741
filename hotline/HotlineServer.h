#pragma once

// The Hotline client listener: the server kind "hotline" starts one per
// server element; it reads the element's banner once and starts one peer
// thread per accepted connection.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "kernel/net/ServerManager.h"
#include "kernel/object/Broadcaster.h"
#include "platform/win32/Thread.h"

namespace UHotline {
struct CListenerShare;
}

class CHotlineServer : public CThread, public CListener {
public:
    static constexpr std::uint16_t kDefaultPort = 5500;
    static constexpr std::size_t kMaxBannerSize = 262140;

    explicit CHotlineServer(const std::map<std::string, std::string>& options);

    void Run() override;
    // Message 5 of the listening base: an accepted connection.
    void ListenToMessage(int message, void* parameter) override;

    const std::string& GetBannerURL() const;
    const std::string& GetBannerFileName() const;
    const std::string& GetBannerBytes() const;

    // The banner of the options: with "banner-url" and a readable
    // "banner-file" all three texts, with "banner-url" alone the URL, else
    // none. Problems leave no banner at all.
    void LoadBanner();

private:
    std::string Option(const std::string& name) const;
    // Fills in the banner's texts; problems leave them empty.
    void ReadBanner(UHotline::CListenerShare& share) const;

    const std::map<std::string, std::string> options_;
    // The options and the banner as LoadBanner left them, which every
    // connection shares (Run loads them before the first is accepted).
    std::shared_ptr<const UHotline::CListenerShare> listenerShare_;
};

namespace hotline {

// The server kind "hotline"; it holds no state.
class CServer : public UServerManager::CServer {
public:
    void Start(const std::map<std::string, std::string>& attributes) override;
};

// Registers "hotline", then "hotlinedata", with the protocol registry.
void RegisterServerKinds();

}  // namespace hotline
