/*
 * Binds a TCP socket to a loopback port chosen by the kernel and keeps it open, without listening,
 * until the destructor closes it.
 */
#include "fakes/backend/RefusedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qm {

RefusedPort::RefusedPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("refused port: bind failed");
    // The bind asked for port 0, so the number actually given is read back and converted from
    // network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort()
{
    ::close(fd_);
}

QString RefusedPort::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

} // namespace qm
