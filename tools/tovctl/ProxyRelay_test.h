/*
 * A loopback HTTP proxy for tests. The constructor binds a port the kernel picks and starts an
 * acceptor thread, and each accepted connection is handled on its own worker thread. A worker
 * records the request line and Proxy-Authorization under lock_, then either answers 407 or
 * forwards one rewritten request to a loopback origin and copies back the answer. The destructor
 * shuts the listener down to end accept, then joins the acceptor and afterwards the workers.
 */
#pragma once

// A small HTTP proxy on loopback for tests: it logs every request it is asked to relay (the
// request line and the Proxy-Authorization header) and relays it to its origin with
// "Connection: close", then the answer back. It may also refuse: every request then gets
// 407. Each connection carries one request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovctl::testing {

class ProxyRelay {
public:
    struct Seen {
        std::string requestLine;   // "GET http://127.0.0.1:1234/catalogue?... HTTP/1.1"
        std::string authorization;  // the Proxy-Authorization value, empty when none
    };

    // No port is set in address, so bind takes a free one, and getsockname reads it back into
    // address.
    explicit ProxyRelay(bool refuse = false) : refuse_(refuse) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On any setup failure no thread starts and Port() stays 0.
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ProxyRelay() {
        // shutdown makes the blocked accept4 fail, which ends Accept.
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes accept
        if (acceptor_.joinable()) acceptor_.join();
        // Workers are joined only after the acceptor, since only the acceptor appends to workers_.
        for (std::thread& worker : workers_) worker.join();
        if (listener_ >= 0) close(listener_);
    }
    ProxyRelay(const ProxyRelay&) = delete;
    ProxyRelay& operator=(const ProxyRelay&) = delete;

    int Port() const { return port_; }
    std::vector<Seen> Requests() const {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    void Accept() {
        while (true) {
            // Any accept failure, including the one caused by shutdown, ends the loop.
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            workers_.emplace_back([this, client] { Relay(client); });
        }
    }

    static bool SendAll(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the
            // test process.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Scans each line after a CRLF, so the request line is never matched. The name matches
    // case-insensitively and must be followed directly by ':'. The value starts after any spaces
    // and ends at the line break: "proxy-authorization: Basic abc" gives "Basic abc". Empty when
    // the header is absent.
    static std::string Header(const std::string& head, const std::string& name) {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
                head.compare(at + name.size(), 1, ":") == 0) {
                const size_t start = head.find_first_not_of(' ', at + name.size() + 1);
                return head.substr(start, head.find("\r\n", start) - start);
            }
        }
        return {};
    }

    void Relay(int client) {
        std::string head;
        char buffer[16384];
        // Reads until the blank line that ends the headers, and ignores any body bytes. A closed
        // or failed connection is dropped unrecorded.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(client);
                return;
            }
            head.append(buffer, static_cast<size_t>(n));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard guard(lock_);
            // Recorded before the refusal check, so refused requests are logged too.
            seen_.push_back({line, Header(head, "Proxy-Authorization")});
        }
        // "GET http://127.0.0.1:PORT/path HTTP/1.1"
        const size_t method = line.find(' ');
        const size_t version = line.rfind(' ');
        const std::string target = line.substr(method + 1, version - method - 1);
        const size_t hostStart = target.find("://") + 3;
        const size_t pathStart = target.find('/', hostStart);
        const std::string hostPort = target.substr(hostStart, pathStart - hostStart);
        const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
        if (refuse_ || target.rfind("http://127.0.0.1:", 0) != 0) {
            SendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
            close(client);
            return;
        }
        const int origin = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Rewritten to origin form, e.g. "GET /a?b HTTP/1.1", with Host and "Connection:
            // close", so the origin closes after its answer and the copy loop below ends. Only
            // Range is carried over from the client's headers.
            std::string request = line.substr(0, method + 1) + target.substr(pathStart) +
                                  line.substr(version) + "\r\nHost: " + hostPort +
                                  "\r\nConnection: close\r\n";
            const std::string range = Header(head, "Range");
            if (!range.empty()) request += "Range: " + range + "\r\n";
            SendAll(origin, request + "\r\n");
            ssize_t n = 0;
            // Copies the answer until the origin closes or sending to the client fails.
            while ((n = recv(origin, buffer, sizeof buffer, 0)) > 0) {
                if (!SendAll(client, std::string(buffer, static_cast<size_t>(n)))) break;
            }
        }
        // The origin socket is closed even when connect failed; the client then just sees its
        // connection close without an answer.
        close(origin);
        close(client);
    }

    const bool refuse_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
};

}  // namespace tovctl::testing
