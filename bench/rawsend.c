/* The floor for the benchmark: one delivery written straight onto a loopback
 * socket, the same four requests byte for byte as ostrelay sends them, over
 * one connection, the file's bytes moved by sendfile without being read into
 * this process.
 *
 *   rawsend PORT METADATA INPUT KEY
 *
 * Talks to 127.0.0.1:PORT only. Exits 0 when the flush is answered with 200.
 * The job reply is expected in the compact form the benchmark sink gives
 * ({"FileUploadUrl":"http://127.0.0.1:PORT/...","Sas":"..."}). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

/* The one connection that carries all four requests, in strict turn: each reply is read before the
   next request is sent. */
static int sock = -1;
/* Every call of read_response overwrites this buffer, so whatever is needed from a reply must be
   copied out before the next one is read. */
static char reply[(1 << 16) + 1]; /* room for a closing NUL */
static size_t reply_len;          /* bytes in reply[] */
static size_t reply_body;         /* offset of the current reply's body */

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("rawsend: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

/* Loops because send may take only part of the data. A nonzero more says that further bytes follow
   at once: MSG_MORE then holds back a partial segment, so that a request head and its body can
   share one. */
static void send_all(const char* data, size_t len, int more) {
  while (len > 0) {
    ssize_t n = send(sock, data, len, more ? MSG_MORE : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("send: %s", strerror(errno));
    }
    data += n;
    len -= (size_t)n;
  }
}

static void send_file(int fd, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    /* sendfile advances offset itself, so the loop needs no count of its own and a call cut short
       resumes at the right place. */
    ssize_t n = sendfile(sock, fd, &offset, (size_t)(size - offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      die("sendfile: %s", strerror(errno));
    }
    /* Zero means the file ended before the size announced in Content-Length; without this exit the
       loop would never finish. */
    if (n == 0) die("sendfile: file shrank");
  }
}

/* Reads one response with a Content-Length; returns its status. Its body is
 * at reply + reply_body, reply_len - reply_body bytes. */
static int read_response(void) {
  reply_len = 0;
  char* end = NULL;
  /* The search is bounded by reply_len, so bytes left from an earlier reply are not looked at. It
     starts again from the front after each recv, which also finds a blank line split between two
     reads. */
  while (!(end = memmem(reply, reply_len, "\r\n\r\n", 4))) {
    if (reply_len == sizeof reply - 1) die("response head too long");
    ssize_t n = recv(sock, reply + reply_len, sizeof reply - 1 - reply_len, 0);
    if (n <= 0) die("connection ended before the response");
    reply_len += (size_t)n;
    /* The NUL lets sscanf and strcasestr treat the buffer as a string. */
    reply[reply_len] = '\0';
  }
  reply_body = (size_t)(end - reply) + 4;
  int status = 0;
  if (sscanf(reply, "HTTP/1.1 %d", &status) != 1) die("bad status line");
  size_t length = 0;
  /* The leading line break ties the match to the start of a header line, and the test against end
     rejects a match in the body. 17 is the length of the pattern: 2 for the line break, 14 for the
     name, 1 for the colon. Without the field the body counts as empty. */
  char* field = strcasestr(reply, "\r\nContent-Length:");
  if (field && field < end) length = strtoul(field + 17, NULL, 10);
  /* Part of the body may have come with the head. With the body at offset 100, a length of 50 and
     120 bytes read, 30 are still to come, and recv is asked for no more than those. */
  while (reply_len < reply_body + length) {
    if (reply_body + length > sizeof reply - 1) die("response body too long");
    ssize_t n = recv(sock, reply + reply_len, reply_body + length - reply_len, 0);
    if (n <= 0) die("connection ended inside the response");
    reply_len += (size_t)n;
  }
  reply[reply_len] = '\0';
  return status;
}

/* The JSON string value of "key" in the current reply body, copied to out. */
static void json_text(const char* key, char* out, size_t cap) {
  char pattern[64];
  /* The pattern has no space around the colon, so it matches compact JSON only. */
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  char* start = strstr(reply + reply_body, pattern);
  if (!start) die("job reply lacks %s", key);
  start += strlen(pattern);
  char* stop = strchr(start, '"');
  /* A value as long as cap is refused too, since the closing NUL needs a byte. */
  if (!stop || (size_t)(stop - start) >= cap) die("bad %s", key);
  memcpy(out, start, (size_t)(stop - start));
  out[stop - start] = '\0';
}

/* Reads a whole file into a buffer that the caller owns; the data is not NUL-terminated, so it
   must be used with the length. The extra byte keeps the allocation above zero for an empty file. */
static char* slurp(const char* path, size_t* len) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("open %s: %s", path, strerror(errno));
  char* data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n <= 0) die("read %s", path);
    got += (size_t)n;
  }
  close(fd);
  *len = got;
  return data;
}

/* Sends the job request, then creates, fills and flushes the upload at the address from the job
   reply. The head buffer is reused for each request, which works because send_all returns only
   when all its bytes are handed to the kernel. */
int main(int argc, char** argv) {
  if (argc != 5) die("usage: rawsend PORT METADATA INPUT KEY");
  const int port = atoi(argv[1]);
  const char* key = argv[4];
  char host[32];
  snprintf(host, sizeof host, "127.0.0.1:%d", port);

  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  /* Turns off Nagle's algorithm, so a small request does not wait for an earlier one to be
     acknowledged. */
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, (struct sockaddr*)&addr, sizeof addr) != 0) die("connect: %s", strerror(errno));

  char head[8192];
  size_t meta_len;
  char* meta = slurp(argv[2], &meta_len);
  int n = snprintf(head, sizeof head,
                   "POST /api/job/create HTTP/1.1\r\nHost: %s\r\nUser-Agent: ostrelay/0.1.0\r\n"
                   "Content-Length: %zu\r\nAuthorization: %s\r\nX-Postcode: AB1 2CD\r\n"
                   "X-Vqt-Uk-Customer-Id: CUST-42\r\nX-Vqt-Uk-Segment-Id: SEG-7\r\n"
                   "Accept-Encoding: gzip\r\n\r\n",
                   host, meta_len, key);
  send_all(head, (size_t)n, 1);
  send_all(meta, meta_len, 0);
  if (read_response() != 200) die("job request refused");
  char url[2048], sas[2048];
  json_text("FileUploadUrl", url, sizeof url);
  json_text("Sas", sas, sizeof sas);
  const char* path = strchr(url + strlen("http://"), '/');
  if (strncmp(url, "http://", 7) != 0 || !path) die("unexpected upload address");

  int fd = open(argv[3], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("open %s: %s", argv[3], strerror(errno));

  n = snprintf(head, sizeof head,
               "PUT %s?%s&resource=file HTTP/1.1\r\nHost: %s\r\nUser-Agent: ostrelay/0.1.0\r\n"
               "Content-Length: 0\r\nAccept-Encoding: gzip\r\n\r\n",
               path, sas, host);
  send_all(head, (size_t)n, 0);
  /* The status is not used, but the reply has to be taken off the connection, or the next read
     would find it in place of its own. */
  read_response();

  /* An empty file gets no Content-Length line at all. */
  char length[48] = "";
  if (st.st_size > 0)
    snprintf(length, sizeof length, "Content-Length: %lld\r\n", (long long)st.st_size);
  n = snprintf(head, sizeof head,
               "PATCH %s?%s&action=append&position=0 HTTP/1.1\r\nHost: %s\r\n"
               "User-Agent: ostrelay/0.1.0\r\n%sContent-Type: application/octet-stream\r\n"
               "Accept-Encoding: gzip\r\n\r\n",
               path, sas, host, length);
  /* MSG_MORE only when file bytes follow; for an empty file the head is the whole request and must
     leave at once. */
  send_all(head, (size_t)n, st.st_size > 0);
  send_file(fd, st.st_size);
  read_response();

  /* The flush position is the total length appended: a file of 1000 bytes is appended at 0 and
     flushed at 1000. */
  n = snprintf(head, sizeof head,
               "PATCH %s?%s&action=flush&position=%lld&close=true HTTP/1.1\r\nHost: %s\r\n"
               "User-Agent: ostrelay/0.1.0\r\nContent-Length: 0\r\nAccept-Encoding: gzip\r\n\r\n",
               path, sas, (long long)st.st_size, host);
  send_all(head, (size_t)n, 0);
  const int status = read_response();
  if (status != 200) die("flush answered with %d", status);
  return 0;
}
