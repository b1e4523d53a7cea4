// Every relay message parser on one received datagram.
#include "mirolt/uDataTranserProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace mirolt;

// Runs each relay parser on the same received bytes and adds up fields of whatever parses, so that
// every parsed result is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly-sized copy, so that a read past the datagram is seen.
    auto copy = std::make_unique<uint8_t[]>(size);
    // An empty input skips the copy, yet every parser still runs on a zero-length span.
    if (size > 0) {
        std::memcpy(copy.get(), data, size);
    }
    const std::span<const uint8_t> in(copy.get(), size);
    size_t sum = 0;
    // Takes a raw pointer and length rather than the span the other parsers get.
    if (RelayMessageNumber(copy.get(), size)) {
        sum += 1;
    }
    if (const auto m = ParseRelayConnectAnswer(in)) {
        for (uint8_t b : m->extra) {
            sum += b;
        }
    }
    if (const auto m = ParseRelaySenderAccept(in)) {
        sum += m->status;
    }
    if (const auto m = ParseRelayData(in)) {
        for (uint8_t b : m->piece) {
            sum += b;
        }
    }
    if (const auto m = ParseRelayResend(in)) {
        sum += *m;
    }
    if (const auto m = ParseRelayRecvSession(in)) {
        for (uint8_t b : m->extra) {
            sum += b;
        }
    }
    if (const auto m = ParseRelayRecvConnected(in)) {
        sum += m->dataPort;
    }
    sum += ParseRelayReconnect(in) ? 1 : 0;
    if (const auto m = ParseRelayProbeEcho(in)) {
        sum += *m;
    }
    // The volatile store keeps the sum, so the reads of parsed fields are not dropped as unused.
    volatile size_t sink = sum;
    (void)sink;
    return 0;
}
