#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace rostavel::bench {

// A TCP relay on loopback that puts a database server "on another host":
// every chunk read from either side is written to the other side only after
// the given delay (in each direction, so a round trip costs twice that),
// chunks kept in order. Each accepted client gets its own connection to the
// target. Runs on threads of its own until destroyed. Throws
// std::runtime_error when it cannot listen.
class LatencyRelay {
public:
    LatencyRelay(int targetPort, std::chrono::microseconds oneWay);
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    int port() const { return m_port; }

    // Chunks the clients have sent since the last call: about one per round
    // trip of a request-answer protocol.
    long takeRequests() { return m_requests.exchange(0); }

private:
    void acceptLoop();

    int m_listen = -1;
    int m_port = 0;
    int m_targetPort;
    std::chrono::microseconds m_delay;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_requests{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_pipes;
    std::vector<int> m_sockets;
};

} // namespace rostavel::bench
