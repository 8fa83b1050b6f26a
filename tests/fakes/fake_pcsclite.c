/* The PC/SC library as a fake. SCardEstablishContext answers the value of
 * $FAKE_PCSC_RESULT (decimal or 0x hex; 0 when unset); built with FAKE_PCSC_NO_ESTABLISH it lacks
 * that symbol. When $FAKE_PCSC_CALLS_LOG names a file, each call appends its name there. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef long LONG;
typedef unsigned long DWORD;
typedef LONG SCARDCONTEXT;

#define FAKE_EXPORT __attribute__((visibility("default")))

static void log_call(const char* name) {
  const char* path = getenv("FAKE_PCSC_CALLS_LOG");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, name, strlen(name)) < 0 || write(fd, "\n", 1) < 0) {
  }
  close(fd);
}

#ifndef FAKE_PCSC_NO_ESTABLISH
FAKE_EXPORT LONG SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                       SCARDCONTEXT* context) {
  (void)scope;
  (void)reserved1;
  (void)reserved2;
  log_call("SCardEstablishContext");
  const char* text = getenv("FAKE_PCSC_RESULT");
  LONG result = text && *text ? (LONG)strtoull(text, NULL, 0) : 0;
  if (context) *context = result == 0 ? 1 : 0;
  return result;
}
#endif

FAKE_EXPORT LONG SCardReleaseContext(SCARDCONTEXT context) {
  (void)context;
  log_call("SCardReleaseContext");
  return 0;
}
