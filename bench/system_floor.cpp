// The system work of a buffered conversion with no formatting at all: read
// the field file into fresh anonymous memory in 128 KiB pieces, cut the old
// "cxy.dat" where the held output will land (its start), write the table's
// bytes in pieces of 193 records of 41 bytes (what a buffer of 8192 bytes holds
// short of two record buffers) and close. No converter can be faster than
// this on the same files; it bounds the buffered benchmark from below.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: system_floor FIELD-FILE RECORDS\n");
    return 2;
  }
  const long records = std::atol(argv[2]);
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  const off_t size = lseek(in, 0, SEEK_END);
  lseek(in, 0, SEEK_SET);
  char* field =
      static_cast<char*>(mmap(nullptr, static_cast<size_t>(size) + 1, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (field == MAP_FAILED) return 1;
  for (off_t got = 0; got < size;) {
    ssize_t n = read(in, field + got, 131072);
    if (n <= 0) return 1;
    got += n;
  }
  close(in);

  int out = open("cxy.dat", O_RDWR | O_CREAT, 0666);
  if (out < 0 || ftruncate(out, 0) != 0) return 1;
  constexpr long kPiece = 193;
  static char piece[kPiece * 41];
  std::memset(piece, ' ', sizeof piece);
  for (long done = 0; done < records;) {
    const long n = records - done < kPiece ? records - done : kPiece;
    if (write(out, piece, static_cast<size_t>(n * 41)) != n * 41) return 1;
    done += n;
  }
  munmap(field, static_cast<size_t>(size) + 1);
  return close(out) == 0 ? 0 : 1;
}
