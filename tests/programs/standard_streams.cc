// Uses all three standard streams and a file of its own, named by its
// argument: opens the file first, then reads standard input to its end and
// writes a line on standard output and one on standard error. Where the
// program was started with a standard descriptor closed, the file must not
// take that descriptor's place, or the lines meant for it land in the file.
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *own = std::fopen(argv[1], "w");
  if (own == nullptr) return 3;
  std::fputs("own file\n", own);
  std::fflush(own);
  int const c = std::getchar();
  std::printf("standard input: %s\n",
              c != EOF ? "a byte" : std::ferror(stdin) ? "unreadable" : "end");
  std::fflush(stdout);
  std::fputs("standard error\n", stderr);
  return std::fclose(own) == 0 ? 0 : 4;
}
