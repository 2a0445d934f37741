#pragma once

// What the suites of faults and hostile input share: the server's
// listeners (Hotline, telnet chat, the Tcl shell), Hotline logins, text
// commands typed as chat lines, and the files of a base folder read as a
// tree.

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace quortest::robuste2e {

using namespace quortest::hotlineclient;
using namespace quortest::hotlinee2e;

struct Ports {
    std::uint16_t hotline = 0, chat = 0, shell = 0;
    static Ports Free() { return {FreeTcpPort(), FreeTcpPort(), FreeTcpPort()}; }
};

// Hotline with its data port, the telnet chat and the Tcl shell on loopback.
inline std::string ServerElements(const Ports& ports) {
    return HotlineServerElements(ports.hotline) +
           "<server protocol=\"telnetchat\" bind-to-ip=\"127.0.0.1\" port=\"" + std::to_string(ports.chat) +
           "\"/>\n<server protocol=\"tclsh\" bind-to-ip=\"127.0.0.1\" port=\"" + std::to_string(ports.shell) +
           "\"/>\n";
}

inline bool WaitForAllListeners(const ServerProcess& server, std::size_t count) {
    for (int tries = 0; tries < 300; ++tries) {
        if (CountOf(Messages(server.LogLines()), "Waiting for requests") >= count) return true;
        Sleep(100);
    }
    return false;
}

// The one-step Hotline login with a name; null when it was refused or the
// server did not answer.
inline Session HotlineLogIn(std::uint16_t port, const std::string& login, const std::string& password,
                            const std::string& name = "Robust") {
    Session session = std::make_unique<Connection>(port);
    Fields fields = LoginFields(login, password);
    fields.push_back({102, name});
    (*session)->Send(kHello + Transaction(107, 1, fields));
    if ((*session)->Receive(8) != kHelloAnswer) return nullptr;
    const Received reply = ReadTransaction(**session);
    if (!reply.complete || reply.error != 0) return nullptr;
    return session;
}

// The reply to the request of this ID, passing notifications and chat.
inline Received ReplyTo(Client& client, std::uint32_t id) {
    for (int n = 0; n < 200; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || ((task.flags & 1) != 0 && task.id == id)) return task;
    }
    return {};
}

inline Received Request(Client& client, std::uint16_t type, const Fields& fields) {
    static std::uint32_t nextID = 1000;
    const std::uint32_t id = ++nextID;
    client.Send(Transaction(type, id, fields));
    return ReplyTo(client, id);
}

constexpr char kHelpLine[] =
    "\rGo check the web site for help or type /commands to get a list of the available commands";

// Types the command line, then /help, whose known answer ends what the
// command brought: the chat text between.
inline std::string Typed(Client& client, const std::string& line) {
    client.Send(Transaction(105, 1, {{101, line}}) + Transaction(105, 2, {{101, "/help"}}));
    std::string text;
    for (int n = 0; n < 200; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete) break;
        if (task.type != 106) continue;
        const std::string chat = task.fields.count(101) != 0 ? task.fields.at(101) : std::string();
        if (chat == kHelpLine) break;
        text += chat;
    }
    return text;
}

// A Hotline file path: the count, then each folder name behind its
// two zero bytes and its one-byte length.
inline std::string HotlinePath(const std::vector<std::string>& folders) {
    std::string bytes = Word16(static_cast<std::uint16_t>(folders.size()));
    for (const std::string& folder : folders)
        bytes += Word16(0) + static_cast<char>(folder.size() & 0xFF) + folder;
    return bytes;
}

// Every file and folder under the folder, by relative path, with the
// file's bytes, or only its size and time of change when `stamps` ("<folder>"
// for a folder).
inline void ReadTree(const std::string& folder, const std::string& relative, bool stamps,
                     std::map<std::string, std::string>& tree) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[path] = "<folder>";
            ReadTree(folder + "\\" + name, path, stamps, tree);
        } else if (stamps) {
            tree[path] = std::to_string(found.nFileSizeLow) + " " + std::to_string(found.ftLastWriteTime.dwLowDateTime) +
                         " " + std::to_string(found.ftLastWriteTime.dwHighDateTime);
        } else {
            tree[path] = ReadFileBytes(folder + "\\" + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

inline std::map<std::string, std::string> Tree(const std::string& folder, bool stamps = false) {
    std::map<std::string, std::string> tree;
    ReadTree(folder, std::string(), stamps, tree);
    return tree;
}

// Writes every entry of a tree under the folder.
inline void WriteTree(const std::string& folder, const std::map<std::string, std::string>& tree) {
    for (const auto& [path, bytes] : tree) {
        if (bytes == "<folder>")
            CreateDirectoryA((folder + "\\" + path).c_str(), nullptr);
        else
            WriteFileBytes(folder + "\\" + path, bytes);
    }
}

}  // namespace quortest::robuste2e
