// A stand-in for a window of the desktop application: a loopback listener
// that records each request line and answers as a script says, and its
// info file in a temporary bridge folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik_test {

// One thread accepts, reads and runs the script, so connections are served one after another and a
// second client waits until the first is finished. The mutex guards lines_ and open_, which the
// test's thread also touches; the script runs without the lock.
class FakeWindow {
public:
    // What to send back for one request line; `close` ends the connection
    // after sending, `silent` sends nothing.
    struct Reply {
        std::string text;
        bool close = false;
    };
    using Script = std::function<Reply(const nlohmann::json& request)>;

    // Answers every request with {"id", "jsonrpc", "result": {"ok": true}}.
    static Reply ok_reply(const nlohmann::json& request, nlohmann::json result = {{"ok", true}}) {
        // The request must contain an id, because reading a missing key of a const object is
        // undefined. The newline ends the answer.
        return {nlohmann::json{{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}.dump() + "\n"};
    }

    explicit FakeWindow(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one, and getsockname reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last, when the listener is ready and the members serve() uses are initialised.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeWindow() { stop(); }

    // Stops listening and drops every connection.
    void stop() {
        // The destructor calls this again after an explicit stop(); only the first call does the
        // work.
        if (stopped_.exchange(true)) return;
        ::shutdown(listener_, SHUT_RDWR);
        {
            // Shutting the sockets down wakes a thread blocked in recv. The lock must be released
            // before the join, since serve() needs it to finish.
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int connections() const { return connections_; }

    // Writes the window's info file into the folder.
    static void write_info(const std::filesystem::path& folder, const std::string& file, nlohmann::json info) {
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // return.
        std::ofstream(folder / file) << info.dump();
    }

private:
    void serve() {
        while (!stopped_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++connections_;
            {
                std::lock_guard lock(mutex_);
                open_.push_back(fd);
            }
            // TCP may split a line or join several, so bytes wait here until their newline
            // arrives.
            std::string pending;
            char chunk[4096];
            bool open = true;
            // A connection accepted just after stop() went through open_ is not shut down there;
            // this check ends it.
            while (open && !stopped_) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                pending.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t at; open && (at = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, at);
                    pending.erase(0, at + 1);
                    {
                        std::lock_guard lock(mutex_);
                        lines_.push_back(line);
                    }
                    // With exceptions off, bad JSON gives a discarded value instead of throwing
                    // out of the thread.
                    const Reply reply = script_(nlohmann::json::parse(line, nullptr, false));
                    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE
                    // and end the test program.
                    if (!reply.text.empty()) ::send(fd, reply.text.data(), reply.text.size(), MSG_NOSIGNAL);
                    if (reply.close) open = false;
                }
            }
            ::shutdown(fd, SHUT_RDWR);
            // Closing and forgetting the descriptor under one lock keeps stop() from shutting down
            // a number that has since been reused.
            std::lock_guard lock(mutex_);
            ::close(fd);
            std::erase(open_, fd);
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> open_;
};

}  // namespace vorlik_test
