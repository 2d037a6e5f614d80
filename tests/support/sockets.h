// The few socket calls the test servers make, over BSD sockets or Winsock.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Without the cryptography header, whose macros clash with OpenSSL's names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>

namespace vantry::test {

#ifdef _WIN32
using SocketFd = SOCKET;
inline constexpr SocketFd kNoSocket = INVALID_SOCKET;
inline int PollSockets(pollfd* fds, size_t n, int timeoutMs) { return WSAPoll(fds, ULONG(n), timeoutMs); }
inline void CloseSocket(SocketFd s) { closesocket(s); }
inline void ShutdownSocket(SocketFd s) { shutdown(s, SD_BOTH); }
inline constexpr int kNoSignal = 0;
#else
using SocketFd = int;
inline constexpr SocketFd kNoSocket = -1;
inline int PollSockets(pollfd* fds, size_t n, int timeoutMs) { return poll(fds, nfds_t(n), timeoutMs); }
inline void CloseSocket(SocketFd s) { ::close(s); }
inline void ShutdownSocket(SocketFd s) { shutdown(s, SHUT_RDWR); }
inline constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

// Starts the socket library once per process (Winsock); nothing elsewhere.
void InitSockets();

// recv and send of up to n bytes; the count, 0 at the end of the stream, below 0 on failure.
inline long RecvSome(SocketFd s, char* buffer, size_t n) { return long(recv(s, buffer, int(n), 0)); }
inline long SendSome(SocketFd s, const char* data, size_t n) { return long(send(s, data, int(n), kNoSignal)); }

inline bool SendAll(SocketFd s, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    long n = SendSome(s, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace vantry::test
