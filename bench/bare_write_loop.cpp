// Baseline for the converter's speed: writes N records of 41 bytes to
// "cxy.dat" with one write call each, and nothing else. The converter's
// unbuffered run does the same system work plus reading and editing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_write_loop RECORDS\n");
    return 2;
  }
  const long records = std::atol(argv[1]);
  int fd = open("cxy.dat", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  char record[41];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record + 26, "0.5000000", 9);
  record[39] = '\r';
  record[40] = '\n';
  for (long n = 0; n < records; ++n) {
    if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}
