// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/SocketAddress.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The handshake of one connection attempt: a race of non-blocking connects,
// one per address, in the order given. The next address starts when the one
// started before it has had the delay (250 ms) without an answer, or at once
// when an address fails, as one refused or unreachable does at once: a dead
// address costs the delay, not the whole time limit. The first connection
// that is fit to keep wins, and every other socket of the race is closed at
// once. A single address is one connect, as if there were no race.
//
// The time limit holds for the race as a whole, from its start: each connect
// gets what is left of it as its own limit (TCP_USER_TIMEOUT), so that all
// of them give up together, and no address starts once it is spent.
//
// The race's outcome, exactly once, from the message loop:
// - 0: a connection (TakeSocket()); Peer() is the address that won.
// - 10054: a server that reset its connection right after the accept. The
//   server was reached, so this is the outcome at once, whatever the others.
// - Every address failed: 10060 when any of them got no answer in time (the
//   limit ran out), with Peer() the first of those, which waited longest;
//   else the failure of the address that failed last, and Peer() that
//   address (for a single address, its own failure). Silence is what kept
//   the attempt waiting, so it is reported over another address's refusal or
//   missing route; and no failure is an outcome while another address still
//   waits, as that one may still answer.
// - A connection that met itself is a refusal (10061) of its address; the
//   race goes on.
// - The socket cannot be made: the race ends with the text of the error,
//   raised by Start() for its first address, else through `failed`.
class AddressRace {
public:
    static constexpr std::chrono::milliseconds kDelay{250};

    struct Handlers {
        std::function<void(int code)> outcome;
        std::function<void(const std::string& text)> failed;
    };

    explicit AddressRace(Handlers handlers);
    AddressRace(const AddressRace&) = delete;
    AddressRace& operator=(const AddressRace&) = delete;

    // The whole race's; zero leaves each connect to the system (minutes).
    void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
    void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }

    // Starts the race; what cannot be started is raised as ESocketException,
    // and nothing of the race stays open.
    void Start(std::vector<SocketAddress> addresses);
    // Ends the race without an outcome and closes every socket of it.
    void Cancel();
    void Forget();

    // The winner's socket, after the outcome.
    UniqueFd TakeSocket() { return std::move(fd_); }
    // While racing: the address started last. After the outcome: the winner,
    // or the address whose failure is the outcome.
    const SocketAddress& Peer() const { return peer_; }
    // The addresses started, in the order they started.
    const std::vector<SocketAddress>& Started() const { return started_; }

private:
    // One address's connect.
    struct Handshake {
        UniqueFd fd;
        // Declared after the socket, so that it goes first.
        std::unique_ptr<QSocketNotifier> writable;
        bool waiting = true;
    };
    struct Failure {
        int code = 0;
        std::size_t index = 0;
    };

    void StartNext();
    // From the message loop: false when the next address could not be
    // started, the race has ended with the text, and nothing may be touched.
    bool StartNextOrFail();
    void Connect(std::size_t index, std::chrono::milliseconds limit);
    [[noreturn]] void FailSetup(const char* function, int errnoValue);
    void QueueAnswer(std::size_t index, int code);
    void OnWritable(std::size_t index);
    void Answered(std::size_t index, int code);
    bool AnyWaiting() const;
    int CheckConnection(int fd) const;
    // Closes everything and raises the outcome; touches nothing afterwards.
    void End(std::size_t index, int code);

    Handlers handlers_;
    std::chrono::milliseconds timeLimit_{0};
    std::chrono::milliseconds delay_{kDelay};
    // Counts races, so that an answer queued for one that has ended in the
    // meantime does nothing.
    std::uint64_t race_ = 0;
    std::vector<SocketAddress> addresses_;
    std::vector<Handshake> handshakes_; // of the addresses started, by index
    std::vector<SocketAddress> started_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::optional<Failure> last_;
    std::optional<Failure> timedOut_;
    UniqueFd fd_;
    SocketAddress peer_;
    QObject context_;
    QTimer next_;
};
