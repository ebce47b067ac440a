/*
 * Each function passes its arguments straight to the system call, so tests can wrap these names.
 */
#include "SystemCallSeams.h"

extern "C" {

int ipc_epoll_ctl(int epoll, int operation, int fd, struct epoll_event* event) {
  return epoll_ctl(epoll, operation, fd, event);
}

int ipc_accept4(int listener, struct sockaddr* address, socklen_t* length, int flags) {
  return accept4(listener, address, length, flags);
}
}
