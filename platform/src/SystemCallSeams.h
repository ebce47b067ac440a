// The two system calls whose failures the serving loop's tests play out:
// changing an epoll set and accepting a connection. They are the
// platform's own functions, defined in a file of their own, so that a
// test's linker can replace them (--wrap) by a name the platform owns,
// however the C library names its functions on a given system. Each does
// what the system call does and nothing else.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>

extern "C" {

// epoll_ctl(2).
int ipc_epoll_ctl(int epoll, int operation, int fd, struct epoll_event* event);
// accept4(2).
int ipc_accept4(int listener, struct sockaddr* address, socklen_t* length, int flags);
}
