#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

// Resolves a host name to its first IPv4 address (network byte order, as inet_addr gives it)
// without blocking the user-interface thread; 0 when it cannot be resolved.
class IHostResolver {
public:
    using TDone = std::function<void(uint32_t ip)>;
    virtual ~IHostResolver() = default;
    // `done` runs once on the user-interface thread; at once for a dotted address or an empty
    // name, later for a name.
    virtual void Resolve(const QString& name, TDone done) = 0;
};

// Through the system's resolver (QHostInfo). Answers that arrive after this object is gone are
// dropped.
class TQtHostResolver final : public QObject, public IHostResolver {
    Q_OBJECT

public:
    explicit TQtHostResolver(QObject* parent = nullptr);
    void Resolve(const QString& name, TDone done) override;
};
