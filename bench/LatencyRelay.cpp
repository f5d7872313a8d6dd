/*
 * Delays TCP traffic between local clients and a local port without lowering its throughput on
 * purpose. An acceptor thread pairs each client with a new connection to the target and starts two
 * pipe threads, one for each direction. A pipe reads chunks into a queue with their due times, and
 * its own writer thread sends them when due. A shared stop flag, looked at between short polls,
 * ends the threads, and the destructor joins them before it closes the sockets.
 */
#include "bench/LatencyRelay.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rostavel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// One direction: a reader that stamps each chunk with its due time, and a
// writer that sends it then. Ends when either side closes.
void pipeDirection(int from, int to, std::chrono::microseconds delay, const std::atomic<bool>& stop,
                   std::atomic<long>* chunks) {
    // The due time is fixed on reading, so delays overlap instead of adding up: with 5 ms, chunks
    // read at 0 and 1 ms leave at 5 and 6 ms.
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Chunk> queue;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;

    // The writer returns to the queue until it is drained, then shuts down its sending side, so
    // the receiver gets all data before the end of the stream.
    std::thread writer([&] {
        for (;;) {
            Chunk chunk;
            {
                // The lock is held only while taking a chunk. Sleeping under it would block the
                // reader, and later chunks would be stamped too late.
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return ended || !queue.empty(); });
                if (queue.empty())
                    break;
                chunk = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            for (size_t sent = 0; sent < chunk.bytes.size();) {
                const ssize_t n =
                    ::send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                // Shutting down the source wakes the reader, which would otherwise go on queueing
                // chunks that nobody sends.
                if (n <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += size_t(n);
            }
        }
        ::shutdown(to, SHUT_WR);
    });

    char buffer[65536];
    while (!stop) {
        pollfd p{from, POLLIN, 0};
        // The time limit lets the loop see the stop flag within about 200 ms on a silent
        // connection.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        if (chunks)
            ++*chunks;
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back({Clock::now() + delay, std::string(buffer, size_t(n))});
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        changed.notify_one();
    }
    // The writer uses this function's locals by reference, so it must finish before they go.
    writer.join();
}

int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Otherwise small chunks could wait for the acknowledgement of earlier ones, adding to the
// configured delay.
void noDelay(int s) {
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

// The bind address leaves the port at 0, so the system picks a free one and getsockname reads it
// back. The acceptor starts last, when the socket listens and m_port is set.
LatencyRelay::LatencyRelay(int targetPort, std::chrono::microseconds oneWay)
    : m_targetPort(targetPort), m_delay(oneWay) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error(std::string("latency relay: ") + std::strerror(errno));
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first because it fills m_sockets and m_pipes. Shutting the sockets down
// then wakes blocked pipes, and closing waits until no pipe can still use a descriptor.
LatencyRelay::~LatencyRelay() {
    m_stop = true;
    m_acceptor.join();
    for (int s : m_sockets)
        ::shutdown(s, SHUT_RDWR);
    for (std::thread& t : m_pipes)
        t.join();
    for (int s : m_sockets)
        ::close(s);
    ::close(m_listen);
}

void LatencyRelay::acceptLoop() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = connectTo(m_targetPort);
        if (server < 0) {
            ::close(client);
            continue;
        }
        noDelay(client);
        noDelay(server);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        // Only the client-to-target pipe gets the counter, so answers are not counted as requests.
        m_pipes.emplace_back(pipeDirection, client, server, m_delay, std::cref(m_stop),
                             &m_requests);
        m_pipes.emplace_back(pipeDirection, server, client, m_delay, std::cref(m_stop), nullptr);
    }
}

} // namespace rostavel::bench
