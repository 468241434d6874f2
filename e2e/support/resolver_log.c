// A preloaded library that writes every host name a process asks the resolver for, one a line,
// to the file KV_RESOLVER_LOG names, then resolves it as usual: end-to-end tests read it to show
// that a program looked nothing up. It covers the C library's look-ups, which libcurl's
// threaded resolver uses.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Note(const char* name) {
  const char* path = getenv("KV_RESOLVER_LOG");
  if (path == NULL || name == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[512];
  size_t n = strnlen(name, sizeof line - 2);
  memcpy(line, name, n);
  line[n] = '\n';
  (void)!write(fd, line, n + 1);  // one write: lines of several threads stay whole
  close(fd);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  static int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  if (real == NULL) real = (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
  Note(node);
  return real(node, service, hints, res);
}

struct hostent* gethostbyname(const char* name) {
  static struct hostent* (*real)(const char*);
  if (real == NULL) real = (struct hostent * (*)(const char*)) dlsym(RTLD_NEXT, "gethostbyname");
  Note(name);
  return real(name);
}

int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t len, struct hostent** result, int* err) {
  static int (*real)(const char*, struct hostent*, char*, size_t, struct hostent**, int*);
  if (real == NULL) {
    real = (int (*)(const char*, struct hostent*, char*, size_t, struct hostent**, int*))dlsym(RTLD_NEXT, "gethostbyname_r");
  }
  Note(name);
  return real(name, ret, buf, len, result, err);
}
