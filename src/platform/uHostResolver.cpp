/*
 * Turns a host name into one IPv4 address in network byte order. An empty name and an address
 * literal answer at once; any other name goes to QHostInfo, whose answer comes back through a
 * callback tied to this object.
 */
#include "platform/uHostResolver.h"

#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>

namespace {

uint32_t FirstIPv4(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        bool ok = false;
        const quint32 host = a.toIPv4Address(&ok);
        if (ok && host != 0) {
            return htonl(host);
        }
    }
    return 0;
}

} // namespace

TQtHostResolver::TQtHostResolver(QObject* parent)
    : QObject(parent) {
}

void TQtHostResolver::Resolve(const QString& name, TDone done) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        done(0);
        return;
    }
    QHostAddress literal;
    if (literal.setAddress(trimmed)) {
        // An IPv6 literal has no IPv4 form, so it answers 0.
        done(FirstIPv4({literal}));
        return;
    }
    QHostInfo::lookupHost(trimmed, this, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? FirstIPv4(info.addresses()) : 0);
    });
}
