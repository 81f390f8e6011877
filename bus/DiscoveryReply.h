// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Finding the bus server on the local network (plain ASCII, no line end):
//
//   probe, clock to 255.255.255.255 UDP 57111:  "ZNSERVER?"
//   reply, server to the probe's sender:       "ZNSERVERPORT:" port ...
//
// The reply's sender address is the bus server; the digits behind the prefix
// are its TCP port. A zero byte ends the reply text early.

constexpr const char* kZNServerSucheAdresse = "255.255.255.255";
constexpr std::uint16_t kZNServerSuchePortNummer = 57111;
// The same port as the socket component takes it, as text.
constexpr const char* kZNServerSuchePort = "57111";
namespace detail {
constexpr std::uint32_t PortAusText(const char* text) {
    std::uint32_t port = 0;
    for (; *text != '\0'; ++text)
        port = port * 10 + static_cast<std::uint32_t>(*text - '0');
    return port;
}
} // namespace detail
static_assert(detail::PortAusText(kZNServerSuchePort) == kZNServerSuchePortNummer);
constexpr const char* kZNServerSucheText = "ZNSERVER?";
constexpr std::string_view kZNServerAntwortKopf = "ZNSERVERPORT:";
// One read takes at most this many bytes; a longer reply is dropped whole.
constexpr int kZNServerAntwortMax = 2047;

// Reads a decimal number: blanks in front are skipped, then an optional sign
// and the digits up to the first character that is no digit. No digit, or a
// number that does not fit into 32 bits, gives 0.
std::int32_t LiesZahl(std::string_view text);

// The port that a reply datagram announces, read from the text behind the
// prefix; nothing when the datagram is no reply (empty, or its text does not
// begin with the prefix, case-sensitive, at its first byte).
std::optional<std::int32_t> ZNServerPortAusAntwort(std::string_view datagramm);
