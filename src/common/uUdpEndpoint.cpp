/*
 * Default behaviour for endpoints that override neither call: there is no batch-end handler, and a
 * batch goes out one datagram at a time through Send.
 */
#include "common/uUdpEndpoint.h"

#include <vector>

bool IUdpEndpoint::SetOnBatchEnd(std::function<void(bool)>) {
    return false;
}

size_t IUdpEndpoint::SendBatch(std::span<const TUdpDatagram> datagrams) {
    size_t sent = 0;
    std::vector<uint8_t> joined;
    for (const TUdpDatagram& d : datagrams) {
        if (d.body.empty()) {
            sent += Send(d.ip, d.port, d.head.data(), d.head.size()) ? 1 : 0;
            continue;
        }
        // A datagram with a body is joined into one buffer, reused across the loop, because Send
        // takes one contiguous block.
        joined.assign(d.head.begin(), d.head.end());
        joined.insert(joined.end(), d.body.begin(), d.body.end());
        sent += Send(d.ip, d.port, joined.data(), joined.size()) ? 1 : 0;
    }
    return sent;
}
